// The earlier messages of the open message's conversation, folded to one line each; unfolding one
// loads it (remote pictures off) and folding forgets it again.
import { useState } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { MessageDetail, MessageListItem } from '../../api/types'
import { formatListTime, formatLongDate, nowSeconds } from '../../lib/format'
import { useLoad } from '../../lib/useLoad'
import { Avatar } from '../../ui/Avatar'
import type { MailTheme } from './emailDocument'
import { PlainText } from './PlainText'
import { SandboxedHtml } from './SandboxedHtml'

type Unfolded = { status: 'loading' } | { status: 'ready'; message: MessageDetail } | { status: 'error'; message: string }

export function ThreadHistory({ messageId, theme, onLink }: { messageId: string; theme: MailTheme; onLink: (url: string) => void }) {
  const api = useMailApi()
  const thread = useLoad(`thread:${messageId}`, 0, () => api.getThread(messageId))
  const [open, setOpen] = useState<ReadonlyMap<string, Unfolded>>(new Map())
  if (thread.status !== 'ready') return null
  const at = thread.value.findIndex((m) => m.id === messageId)
  const earlier = at > 0 ? thread.value.slice(0, at) : []
  if (earlier.length === 0) return null

  const toggle = (item: MessageListItem) => {
    if (open.has(item.id)) {
      setOpen((m) => {
        const next = new Map(m)
        next.delete(item.id)
        return next
      })
      return
    }
    const settle = (value: Unfolded) =>
      setOpen((m) => (m.has(item.id) ? new Map(m).set(item.id, value) : m))
    setOpen((m) => new Map(m).set(item.id, { status: 'loading' }))
    api.getMessage(item.id, false).then(
      (message) => settle({ status: 'ready', message }),
      (error: unknown) => settle({ status: 'error', message: toAppError(error).message }),
    )
  }

  const now = nowSeconds()
  return (
    <section className="thread" aria-label={`Earlier in this conversation, ${earlier.length} ${earlier.length === 1 ? 'message' : 'messages'}`}>
      {earlier.map((item) => {
        const unfolded = open.get(item.id)
        const who = item.from ? item.from.name || item.from.address : 'Unknown sender'
        return (
          <div key={item.id} className="thread__item">
            <button type="button" className="thread__head" aria-expanded={unfolded !== undefined} onClick={() => toggle(item)}>
              <Avatar name={item.from?.name ?? ''} address={item.from?.address ?? who} size={28} />
              <span className="thread__who">{who}</span>
              {!unfolded && <span className="thread__preview">{item.preview}</span>}
              <time className="thread__time" title={formatLongDate(item.date)}>
                {formatListTime(item.date, now)}
              </time>
            </button>
            {unfolded?.status === 'loading' && <p className="thread__loading">Loading…</p>}
            {unfolded?.status === 'error' && (
              <p className="thread__error" role="alert">
                {unfolded.message}
              </p>
            )}
            {unfolded?.status === 'ready' &&
              (unfolded.message.html !== null ? (
                <SandboxedHtml html={unfolded.message.html} title={`Message: ${unfolded.message.subject}`} theme={theme} fitContent />
              ) : (
                <PlainText text={unfolded.message.text ?? ''} onLink={onLink} />
              ))}
          </div>
        )
      })}
    </section>
  )
}
