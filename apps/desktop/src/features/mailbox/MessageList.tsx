// The message list: its head (title, count, Focused Inbox tabs, filters) and a windowed body. Only the
// rows near the visible part are in the page; every row has a fixed height (a day heading adds its
// own), so positions are sums and a list of thousands scrolls as lightly as one of fifty.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import type { Account, AppError, Focus, FolderRole, MessageListItem, ReadFilter } from '../../api/types'
import { dayGroup, formatListTime } from '../../lib/format'
import { Avatar } from '../../ui/Avatar'
import { Icon } from '../../ui/Icon'
import { LoadFailed } from '../../ui/LoadFailed'
import { emptyCopy, FILTERS, PREFETCH_PX } from './selectors'
import { usePullToRefresh } from './usePullToRefresh'

/** Heights in pixels; the style sheet gives rows and headings exactly these. */
export const ROW_HEIGHT = 76
export const HEADING_HEIGHT = 32
/** Rows kept in the page beyond each edge of the view, in pixels. */
const OVERSCAN_PX = 600
/** The window of rows moves in steps of this many pixels of scrolling, well within the overscan, so
 * the view stays covered while most scroll events change nothing in the page. */
const STEP_PX = 200
const FALLBACK_VIEW_PX = 800

export interface MessageListProps {
  title: string
  subtitle: string
  role: FolderRole | null
  status: 'loading' | 'ready' | 'error'
  items: MessageListItem[]
  total: number
  error: AppError | null
  filtered: boolean
  filter: ReadFilter
  selectedId: string | null
  accounts: readonly Account[]
  now: number
  hasMore: boolean
  loadingMore: boolean
  onFilter: (filter: ReadFilter) => void
  focus?: Focus | null
  onFocus: (focus: Focus) => void
  onSelect: (id: string) => void
  onLoadMore: () => void
  onRetry: () => void
  onRefresh?: () => Promise<unknown>
}

export function whoText(item: MessageListItem, outgoing: boolean): string {
  if (!outgoing) return item.from?.name || item.from?.address || 'Unknown sender'
  if (item.to.length === 0) return 'No recipients'
  const names = item.to.slice(0, 2).map((r) => r.name || r.address)
  const more = item.to.length > 2 ? ` +${item.to.length - 2}` : ''
  return `To ${names.join(', ')}${more}`
}

interface Layout {
  tops: number[]
  headings: (string | null)[]
  groups: string[]
  height: number
}

/**
 * The positions of `items`, reusing those of the first `kept` entries of `before` (laid out for the
 * same items and clock): appending a page costs the new rows only.
 */
function layout(items: readonly MessageListItem[], now: number, before: Layout | null, kept: number): Layout {
  const from = before ? kept : 0
  const tops = before ? before.tops.slice(0, from) : []
  const headings = before ? before.headings.slice(0, from) : []
  const groups = before ? before.groups.slice(0, from) : []
  let y = from === 0 || !before ? 0 : from < before.tops.length ? before.tops[from] : before.height
  let last: string | null = from === 0 ? null : groups[from - 1]
  for (let i = from; i < items.length; i++) {
    const group = dayGroup(items[i].date, now)
    const heading = group !== last ? group : null
    last = group
    tops.push(y)
    headings.push(heading)
    groups.push(group)
    y += ROW_HEIGHT + (heading === null ? 0 : HEADING_HEIGHT)
  }
  return { tops, headings, groups, height: y }
}

/** The layout of `items`, redone only from the first row that differs from the last call's. */
function useRowLayout(items: readonly MessageListItem[], now: number): Layout {
  const cache = useRef<{ items: readonly MessageListItem[]; now: number; layout: Layout } | null>(null)
  const before = cache.current
  if (before && before.items === items && before.now === now) return before.layout
  let kept = 0
  if (before && before.now === now) {
    const n = Math.min(before.items.length, items.length)
    while (kept < n && before.items[kept] === items[kept]) kept++
  }
  const next = layout(items, now, before && before.now === now ? before.layout : null, kept)
  cache.current = { items, now, layout: next }
  return next
}

/**
 * `now` held for as long as its local day lasts: the rows' times and day headings depend only on the
 * day, so a clock that ticks every second neither redoes the layout nor redraws the rows.
 */
function useDayNow(now: number): number {
  const held = useRef({ day: '', now })
  const day = new Date(now * 1000).toDateString()
  if (held.current.day !== day) held.current = { day, now }
  return held.current.now
}

/** The first index whose entry ends below y. */
function firstBelow(tops: readonly number[], y: number): number {
  let lo = 0
  let hi = tops.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (tops[mid] + ROW_HEIGHT <= y) lo = mid + 1
    else hi = mid
  }
  return lo
}

const Row = memo(function Row({
  item,
  outgoing,
  selected,
  accounts,
  now,
  onSelect,
}: {
  item: MessageListItem
  outgoing: boolean
  selected: boolean
  accounts: readonly Account[]
  now: number
  onSelect: (id: string) => void
}) {
  const person = outgoing ? item.to[0] : item.from
  const account = accounts.length > 1 ? accounts.find((a) => a.id === item.accountId) : undefined
  const count = item.threadCount ?? 1
  let className = 'message-row'
  if (item.unread) className += ' message-row--unread'
  if (selected) className += ' message-row--selected'
  return (
    <button
      type="button"
      className={className}
      data-message-id={item.id}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelect(item.id)}
    >
      <Avatar name={person?.name ?? ''} address={person?.address ?? ''} />
      <span className="message-row__body">
        <span className="message-row__top">
          {item.unread && <span className="message-row__unread" role="img" aria-label="Unread" />}
          <span className="message-row__who">{whoText(item, outgoing)}</span>
          {count > 1 && (
            <span className="message-row__count" aria-label={`${count} messages in this conversation`}>
              {count}
            </span>
          )}
          {item.answered && (
            <span className="message-row__mark" role="img" aria-label="Replied">
              <Icon name="answered" size={14} />
            </span>
          )}
          {item.hasAttachments && (
            <span className="message-row__mark" role="img" aria-label="Has attachments">
              <Icon name="paperclip" size={14} />
            </span>
          )}
          {item.flagged && (
            <span className="message-row__mark message-row__mark--flag" role="img" aria-label="Flagged">
              <Icon name="flag" size={14} filled />
            </span>
          )}
          <span className="message-row__time">
            {account && (
              <span
                className="message-row__account"
                role="img"
                aria-label={account.email}
                style={{ background: account.color }}
              />
            )}
            {formatListTime(item.date, now)}
          </span>
        </span>
        <span className="message-row__subject">{item.subject || '(no subject)'}</span>
        <span className="message-row__preview">{item.preview}</span>
      </span>
    </button>
  )
})

export function MessageList(props: MessageListProps) {
  const { title, subtitle, role, status, items, total, error, filtered, filter, selectedId, accounts } = props
  const { hasMore, loadingMore, focus, onLoadMore, onSelect } = props
  const body = useRef<HTMLDivElement>(null)
  const end = useRef<HTMLDivElement>(null)
  const [step, setStep] = useState(0)
  const [viewHeight, setViewHeight] = useState(FALLBACK_VIEW_PX)
  const pull = usePullToRefresh(body, props.onRefresh)
  const outgoing = role === 'sent' || role === 'drafts'
  const now = useDayNow(props.now)
  const rows = useRowLayout(items, now)
  // Rows keep one press handler, so a row whose item did not change is not drawn again.
  const latestSelect = useRef(onSelect)
  useLayoutEffect(() => {
    latestSelect.current = onSelect
  })
  const select = useCallback((id: string) => latestSelect.current(id), [])

  useLayoutEffect(() => {
    const box = body.current
    if (!box) return
    const measure = () => setViewHeight(box.clientHeight || FALLBACK_VIEW_PX)
    measure()
    const onScroll = () => setStep(Math.floor(box.scrollTop / STEP_PX))
    box.addEventListener('scroll', onScroll, { passive: true })
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure)
    observer?.observe(box)
    return () => {
      box.removeEventListener('scroll', onScroll)
      observer?.disconnect()
    }
  }, [])

  // Scrolls the selected row into view with the least movement, also when it is not in the page.
  useLayoutEffect(() => {
    const box = body.current
    if (!box || selectedId === null) return
    const index = items.findIndex((i) => i.id === selectedId)
    if (index < 0) return
    const list = box.querySelector<HTMLElement>('.message-list__rows')
    const offset = list ? list.offsetTop : 0
    const top = offset + rows.tops[index]
    const bottom = offset + rows.tops[index] + ROW_HEIGHT + (rows.headings[index] === null ? 0 : HEADING_HEIGHT)
    if (top < box.scrollTop) box.scrollTop = top
    else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight
    // Only the selection moves the view; new rows arriving leave it where the user put it.
  }, [selectedId])

  const watching = status === 'ready' && hasMore && !loadingMore
  const latestLoadMore = useRef(onLoadMore)
  useLayoutEffect(() => {
    latestLoadMore.current = onLoadMore
  })
  useEffect(() => {
    const box = body.current
    const marker = end.current
    if (!watching || !box || !marker || typeof IntersectionObserver === 'undefined') return
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) latestLoadMore.current()
      },
      { root: box, rootMargin: `0px 0px ${PREFETCH_PX}px 0px` },
    )
    observer.observe(marker)
    return () => observer.disconnect()
  }, [watching, items.length])

  const top = step * STEP_PX
  const first = Math.max(0, firstBelow(rows.tops, top - OVERSCAN_PX))
  const last = Math.min(items.length, firstBelow(rows.tops, top + STEP_PX + viewHeight + OVERSCAN_PX) + 1)
  const copy = emptyCopy(role, filtered)
  const left = total - items.length

  return (
    <section className="message-list" aria-label={title}>
      <header className="message-list__head">
        <div className="message-list__titles">
          <h1 className="list-title">{title}</h1>
          <span className="message-list__subtitle">
            {status === 'ready' && `${total} ${total === 1 ? 'message' : 'messages'}, `}
            {subtitle}
          </span>
        </div>
        {focus && (
          <div className="tabs" role="tablist" aria-label="Focused Inbox">
            {(['focused', 'other'] as const).map((half) => (
              <button
                key={half}
                type="button"
                role="tab"
                className="tabs__tab"
                aria-selected={focus === half}
                onClick={() => props.onFocus(half)}
              >
                {half === 'focused' ? 'Focused' : 'Other'}
              </button>
            ))}
          </div>
        )}
        <div className="filters" role="group" aria-label="Show">
          {FILTERS.map((f) => (
            <button
              key={f.value}
              type="button"
              className="filters__pill"
              aria-pressed={filter === f.value}
              onClick={() => props.onFilter(f.value)}
            >
              {f.label}
            </button>
          ))}
        </div>
      </header>
      <div className="message-list__body" ref={body}>
        {props.onRefresh && (
          <div
            className={`pull-refresh__indicator pull-refresh__indicator--${pull.state}`}
            aria-live="polite"
            style={{ height: pull.distance }}
          >
            {pull.state !== 'idle' &&
              (pull.state === 'refreshing' ? (
                <>
                  <span className="spinner" aria-hidden="true" /> Checking for new mail
                </>
              ) : (
                <>
                  <span className={pull.state === 'armed' ? 'pull-refresh__arrow pull-refresh__arrow--up' : 'pull-refresh__arrow'}>
                    <Icon name="back" size={18} />
                  </span>
                  {pull.state === 'armed' ? 'Release to check for new mail' : 'Pull to check for new mail'}
                </>
              ))}
          </div>
        )}
        {status === 'loading' && (
          <div className="message-list__placeholders" aria-busy="true" aria-label="Loading messages" role="status">
            {[0, 1, 2, 3, 4].map((i) => (
              <div key={i} className="message-list__placeholder">
                <span className="placeholder message-list__placeholder-avatar" />
                <span className="message-list__placeholder-lines">
                  <span className="placeholder message-list__placeholder-line" />
                  <span className="placeholder message-list__placeholder-line message-list__placeholder-line--short" />
                </span>
              </div>
            ))}
          </div>
        )}
        {status === 'error' && (
          <LoadFailed title={`Could not load ${title}`} message={error?.message} onRetry={props.onRetry} />
        )}
        {status === 'ready' && items.length === 0 && (
          <div className="message-list__empty">
            <Icon name="inbox" size={40} />
            <p className="message-list__empty-title">{copy.title}</p>
            <p>{copy.text}</p>
          </div>
        )}
        {status === 'ready' && items.length > 0 && (
          <ul className="message-list__rows" aria-label={`${title} messages`} style={{ height: rows.height }}>
            {items.slice(first, last).map((item, offset) => {
              const index = first + offset
              const heading = rows.headings[index]
              return (
                <li
                  key={item.id}
                  className="message-list__entry"
                  style={{ transform: `translateY(${rows.tops[index]}px)` }}
                  aria-setsize={hasMore ? total : items.length}
                  aria-posinset={index + 1}
                >
                  {heading !== null && <h2 className="message-list__day">{heading}</h2>}
                  <Row
                    item={item}
                    outgoing={outgoing}
                    selected={item.id === selectedId}
                    accounts={accounts}
                    now={now}
                    onSelect={select}
                  />
                </li>
              )
            })}
          </ul>
        )}
        {status === 'ready' && hasMore && (
          <div className="message-list__end" ref={end}>
            <button type="button" className="btn btn--small" disabled={loadingMore} onClick={onLoadMore}>
              {loadingMore ? 'Loading' : `Load more (${left} left)`}
            </button>
          </div>
        )}
        {status === 'ready' && error && items.length > 0 && (
          <p className="message-list__alert" role="alert">
            {error.message}
          </p>
        )}
      </div>
    </section>
  )
}
