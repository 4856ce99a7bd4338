// The list loader's row counts and late answers, and the pull distances.
import { act, renderHook } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import type { ListMessagesRequest, MailApi, MessageListItem, MessagePage } from '../../api/types'
import { appError } from '../../api/errors'
import type { PageQuery } from './selectors'
import { reloadLimit, useMessagePage } from './useMessagePage'
import { pullDistance, pullState, PULL_THRESHOLD } from './usePullToRefresh'

function rows(from: number, count: number): MessageListItem[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `m${from + i}`,
    accountId: 'a',
    folderId: 'f',
    from: null,
    to: [],
    subject: '',
    preview: '',
    date: 1000 - from - i,
    unread: false,
    flagged: false,
    answered: false,
    hasAttachments: false,
  }))
}

/** An api whose list answers wait until the test settles them, in any order. */
function pendingApi() {
  const calls: Array<{ request: ListMessagesRequest; resolve: (p: MessagePage) => void; reject: (e: unknown) => void }> = []
  const api = {
    listMessages: (request: ListMessagesRequest) =>
      new Promise<MessagePage>((resolve, reject) => calls.push({ request, resolve, reject })),
  } as unknown as MailApi
  return { api, calls }
}

const INBOX: PageQuery = { accountId: null, folderId: null, role: 'inbox', filter: 'all', search: null }
const SENT: PageQuery = { ...INBOX, role: 'sent' }

describe('reload limits', () => {
  it.each([
    [0, 50],
    [20, 50],
    [130, 130],
    [200, 200],
    [260, 200],
  ])('%i rows shown reload %i', (shown, limit) => {
    expect(reloadLimit(shown)).toBe(limit)
  })
})

describe('useMessagePage', () => {
  it('reloads as many rows as shown, at most 200, and offers the rest', async () => {
    const { api, calls } = pendingApi()
    const { result, rerender } = renderHook(({ revision }) => useMessagePage(api, INBOX, revision), {
      initialProps: { revision: 0 },
    })
    expect(result.current.status).toBe('loading')
    await act(async () => calls.at(-1)!.resolve({ items: rows(0, 50), total: 300 }))
    for (let page = 1; page < 6; page++) {
      act(() => result.current.loadMore())
      const asked = calls.at(-1)!
      expect(asked.request).toMatchObject({ offset: page * 50, limit: 50 })
      await act(async () => asked.resolve({ items: rows(page * 50, 50), total: 300 }))
    }
    expect(result.current.items).toHaveLength(300)
    rerender({ revision: 1 })
    expect(calls.at(-1)!.request).toMatchObject({ offset: 0, limit: 200 })
    await act(async () => calls.at(-1)!.resolve({ items: rows(0, 200), total: 300 }))
    expect(result.current.items).toHaveLength(200)
    expect(result.current.hasMore).toBe(true)
  })

  it('drops a late answer for an old query and a load-more overtaken by a reload', async () => {
    const { api, calls } = pendingApi()
    const { result, rerender } = renderHook(({ query, revision }) => useMessagePage(api, query, revision), {
      initialProps: { query: INBOX, revision: 0 },
    })
    const inbox = calls.at(-1)!
    rerender({ query: SENT, revision: 0 })
    const sent = calls.at(-1)!
    await act(async () => sent.resolve({ items: rows(500, 50), total: 120 }))
    await act(async () => inbox.resolve({ items: rows(0, 50), total: 51 }))
    expect(result.current.items[0].id).toBe('m500')
    expect(result.current.total).toBe(120)

    act(() => result.current.loadMore())
    const more = calls.at(-1)!
    rerender({ query: SENT, revision: 1 })
    const reload = calls.at(-1)!
    expect(reload.request.limit).toBe(50)
    await act(async () => more.resolve({ items: rows(550, 50), total: 120 }))
    expect(result.current.items).toHaveLength(50)
    await act(async () => reload.resolve({ items: rows(700, 50), total: 120 }))
    expect(result.current.items[0].id).toBe('m700')
  })

  it('keeps the rows on a failed reload and shows the error state on a failed first load', async () => {
    const { api, calls } = pendingApi()
    const { result, rerender } = renderHook(({ query, revision }) => useMessagePage(api, query, revision), {
      initialProps: { query: INBOX, revision: 0 },
    })
    await act(async () => calls.at(-1)!.resolve({ items: rows(0, 3), total: 3 }))
    rerender({ query: INBOX, revision: 1 })
    await act(async () => calls.at(-1)!.reject(appError('connect', 'No connection.')))
    expect(result.current).toMatchObject({ status: 'ready', total: 3, error: { message: 'No connection.' } })
    expect(result.current.items).toHaveLength(3)
    rerender({ query: SENT, revision: 1 })
    await act(async () => calls.at(-1)!.reject(appError('connect', 'No connection.')))
    expect(result.current).toMatchObject({ status: 'error', items: [], total: 0 })
  })

  it('loads nothing without a query', () => {
    const { api, calls } = pendingApi()
    const { result } = renderHook(() => useMessagePage(api, null, 0))
    act(() => result.current.loadMore())
    expect(calls).toHaveLength(0)
    expect(result.current.status).toBe('loading')
  })
})

describe('pull distances', () => {
  it.each([
    [-20, 0, 'idle'],
    [0, 0, 'idle'],
    [100, 50, 'pulling'],
    [127, 63.5, 'pulling'],
    [128, 64, 'armed'],
    [400, 96, 'armed'],
  ])('a travel of %i px pulls %d px (%s)', (dy, px, state) => {
    expect(pullDistance(dy)).toBe(px)
    expect(pullState(pullDistance(dy), false)).toBe(state)
  })

  it('is refreshing while the refresh runs, whatever the height', () => {
    expect(pullState(PULL_THRESHOLD, true)).toBe('refreshing')
  })
})
