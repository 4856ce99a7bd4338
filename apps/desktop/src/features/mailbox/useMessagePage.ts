// The rows of one list query, page by page. A reload asks for as many rows as are shown (up to the
// back end's 200), so a change does not throw the list back to its top; only the newest reload's
// answer counts, and a further page is dropped when a reload started after it.
import { useCallback, useEffect, useRef, useState } from 'react'
import { toAppError } from '../../api/errors'
import type { AppError, MailApi, MessageListItem } from '../../api/types'
import { MAX_LIMIT, PAGE_SIZE, type PageQuery } from './selectors'

export interface MessagePageState {
  status: 'loading' | 'ready' | 'error'
  items: MessageListItem[]
  total: number
  /** Grows by one whenever a page or an error arrives. */
  version: number
  loadingMore: boolean
  error: AppError | null
  hasMore: boolean
  loadMore: () => void
}

interface PageData {
  key: string
  items: MessageListItem[]
  total: number
  error: AppError | null
}

/** The reload's row count: as many as are shown for this same query, 50 to 200. */
export function reloadLimit(shown: number): number {
  return Math.min(MAX_LIMIT, Math.max(PAGE_SIZE, shown))
}

function plain(error: unknown): AppError {
  const { kind, message } = toAppError(error)
  return { kind, message }
}

export function useMessagePage(api: MailApi, query: PageQuery | null, revision: number): MessagePageState {
  const key = query ? JSON.stringify(query) : ''
  const [data, setData] = useState<PageData | null>(null)
  const [version, setVersion] = useState(0)
  const [loadingMore, setLoadingMore] = useState(false)
  const requests = useRef(0)
  const latest = useRef({ data, query, key, loadingMore })
  latest.current = { data, query, key, loadingMore }

  useEffect(() => {
    const asked = latest.current.query
    if (!asked) return
    const mine = ++requests.current
    const shown = latest.current.data?.key === key ? latest.current.data.items.length : 0
    api.listMessages({ ...asked, offset: 0, limit: reloadLimit(shown) }).then(
      (page) => {
        if (mine !== requests.current) return
        setData({ key, items: page.items, total: page.total, error: null })
        setVersion((v) => v + 1)
      },
      (error: unknown) => {
        if (mine !== requests.current) return
        setData((before) =>
          before && before.key === key
            ? { ...before, error: plain(error) }
            : { key, items: [], total: 0, error: plain(error) },
        )
        setVersion((v) => v + 1)
      },
    )
  }, [api, key, revision])

  const loadMore = useCallback(() => {
    const { data: now, query: asked, key: currentKey, loadingMore: running } = latest.current
    if (!asked || !now || now.key !== currentKey || running || now.items.length >= now.total) return
    const mine = requests.current
    latest.current.loadingMore = true
    setLoadingMore(true)
    api.listMessages({ ...asked, offset: now.items.length, limit: PAGE_SIZE }).then(
      (page) => {
        setLoadingMore(false)
        if (mine !== requests.current) return
        setData((before) => {
          if (!before || before.key !== currentKey) return before
          const ids = new Set(before.items.map((i) => i.id))
          const fresh = page.items.filter((i) => !ids.has(i.id))
          return { ...before, items: [...before.items, ...fresh], total: page.total, error: null }
        })
        setVersion((v) => v + 1)
      },
      (error: unknown) => {
        setLoadingMore(false)
        if (mine !== requests.current) return
        setData((before) => (before && before.key === currentKey ? { ...before, error: plain(error) } : before))
        setVersion((v) => v + 1)
      },
    )
  }, [api])

  const current = data && data.key === key ? data : null
  const items = current?.items ?? []
  const error = current?.error ?? null
  const status = !current ? 'loading' : error && items.length === 0 ? 'error' : 'ready'
  return {
    status,
    items,
    total: current?.total ?? 0,
    version,
    loadingMore,
    error,
    hasMore: current !== null && items.length < current.total,
    loadMore,
  }
}
