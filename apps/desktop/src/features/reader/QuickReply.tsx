// The reply box under a message: the typed text goes out as a reply to the sender, with the
// account's reply signature and the quoted message, through the same checks as compose.
import { useEffect, useRef, useState } from 'react'
import { errorTitle, toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, MessageDetail } from '../../api/types'
import { Icon } from '../../ui/Icon'
import { replyDraft, withSignature } from '../compose/seed'
import { useSendStatus, type SendStatus } from '../outbox/sendStatus'

/** How long "Reply sent." and the waiting line stay. */
export const STATUS_FADE_MS = 4000

export interface QuickReplyProps {
  message: MessageDetail
  account: Account
  sheet?: { onClose: () => void; onFullEditor: () => void }
}

function statusLine(status: SendStatus): string {
  switch (status.kind) {
    case 'scheduled':
    case 'sending':
      return 'Sending your reply…'
    case 'sent':
      return 'Reply sent.'
    case 'waiting':
      return 'No connection right now. Your reply will send by itself when you are back online.'
    case 'failed':
      return `Reply not sent: ${status.message} It is in the Outbox.`
  }
}

export function QuickReply({ message, account, sheet }: QuickReplyProps) {
  const api = useMailApi()
  const send = useSendStatus(api)
  const [text, setText] = useState('')
  const [busy, setBusy] = useState(false)
  const [focused, setFocused] = useState(false)
  const [error, setError] = useState<string | null>(null)
  /** Held in a ref as well, so a second press before the next render finds the send running. */
  const running = useRef(false)
  const sentText = useRef('')
  const box = useRef<HTMLTextAreaElement>(null)
  const sender = message.from ? message.from.name || message.from.address : ''
  const firstName = sender.split(' ')[0] || 'sender'
  const status = send.status

  useEffect(() => {
    if (sheet) box.current?.focus()
  }, [sheet])

  useEffect(() => {
    if (status?.kind !== 'sent' && status?.kind !== 'waiting') return
    const timer = setTimeout(send.clear, STATUS_FADE_MS)
    return () => clearTimeout(timer)
  }, [status, send.clear])

  const submit = async () => {
    if (running.current || text.trim() === '') return
    running.current = true
    const seeded = replyDraft(message, account, false)
    setBusy(true)
    setError(null)
    send.clear()
    try {
      const signature = await api.getSignature(account.id, true).catch(() => null)
      const draft = { ...seeded, bodyText: text.trim() + withSignature(seeded.bodyText, signature?.text) }
      await api.checkDraft(draft)
      const entry = await api.sendMessage(draft)
      sentText.current = text
      setText('')
      send.track(entry)
    } catch (e) {
      const failure = toAppError(e)
      setError(`${errorTitle(failure.kind)}: ${failure.message}`)
    } finally {
      running.current = false
      setBusy(false)
    }
  }

  const undo = async (id: string) => {
    send.clear()
    try {
      await api.outboxCancel(id)
      setText(sentText.current)
      box.current?.focus()
    } catch (e) {
      const failure = toAppError(e)
      setError(`${errorTitle(failure.kind)}: ${failure.message}`)
    }
  }

  const tall = focused || text !== '' || sheet !== undefined
  return (
    <form
      className={sheet ? 'quick-reply quick-reply--sheet' : 'quick-reply'}
      onSubmit={(event) => {
        event.preventDefault()
        void submit()
      }}
    >
      {sheet && (
        <div className="quick-reply__top">
          <span>
            To <strong>{sender || 'sender'}</strong>
          </span>
          <button type="button" className="btn btn--small btn--ghost" onClick={sheet.onFullEditor}>
            Full editor
          </button>
          <button type="button" className="icon-btn" aria-label="Close reply" onClick={sheet.onClose}>
            <Icon name="close" size={16} />
          </button>
        </div>
      )}
      <div className="quick-reply__row">
        <textarea
          ref={box}
          className="field quick-reply__box"
          rows={tall ? 4 : 1}
          value={text}
          placeholder={`Reply to ${firstName}`}
          aria-label={`Quick reply to ${firstName}`}
          onChange={(event) => setText(event.target.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onKeyDown={(event) => {
            // Keys typed here are text, never the mail screen's shortcuts.
            event.stopPropagation()
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault()
              void submit()
            }
          }}
        />
        <button type="submit" className="btn btn--primary" disabled={busy || text.trim() === ''}>
          <Icon name="sent" size={16} />
          Send
        </button>
      </div>
      {status && (
        <p className={status.kind === 'failed' ? 'quick-reply__status quick-reply__status--error' : 'quick-reply__status'} role={status.kind === 'failed' ? 'alert' : 'status'}>
          {statusLine(status)}
          {status.kind === 'scheduled' && (
            <button type="button" className="link-btn" onClick={() => void undo(status.id)}>
              Undo
            </button>
          )}
        </p>
      )}
      {error && (
        <p className="quick-reply__status quick-reply__status--error" role="alert">
          {error}
        </p>
      )}
    </form>
  )
}
