// The Outbox view: the messages still to go, each with a plain-words status, and for the chosen one
// its delivery status and the actions its state allows. The list changes only through the outbox
// events the back end sends after each action.
import { useState } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AppError, Draft, OutboxEntry } from '../../api/types'
import { formatListTime } from '../../lib/format'
import { Avatar } from '../../ui/Avatar'
import { Icon } from '../../ui/Icon'
import { LoadFailed } from '../../ui/LoadFailed'
import { formatMailboxes } from '../compose/seed'
import { emptyCopy } from '../mailbox/selectors'
import { isActive, outboxCopy } from './outboxCopy'
import './outbox.css'

export interface OutboxViewProps {
  /** null while the list is still loading, or when its first load failed. */
  entries: readonly OutboxEntry[] | null
  /** Why the first load failed, shown in place of the list with "Try again". */
  loadError?: AppError | null
  onRetry?: () => void
  accounts: readonly Account[]
  now: number
  onEdit: (draft: Draft) => void
}

const waitingLine = (n: number) => `${n} ${n === 1 ? 'message' : 'messages'} waiting`

function accountLabel(entry: OutboxEntry, accounts: readonly Account[]): string {
  return accounts.find((a) => a.id === entry.accountId)?.displayName || 'this'
}

export function OutboxView({ entries, loadError, onRetry, accounts, now, onEdit }: OutboxViewProps) {
  const active = (entries ?? []).filter(isActive).sort((a, b) => b.createdAt - a.createdAt)
  const [chosenId, setChosenId] = useState<string | null>(null)
  const chosen = active.find((e) => e.id === chosenId) ?? active[0] ?? null
  const empty = emptyCopy('outbox', false)

  return (
    <>
      <section className="message-list outbox" aria-labelledby="outbox-title">
        <header className="message-list__head">
          <div className="message-list__titles">
            <h1 id="outbox-title" className="list-title">
              Outbox
            </h1>
            {entries !== null && <p className="message-list__subtitle">{waitingLine(active.length)}</p>}
          </div>
        </header>
        <p className="outbox__note">
          <Icon name="clock" size={16} />
          Messages here are saved on this device and send automatically when the connection is good.
        </p>
        {entries === null && loadError ? (
          <LoadFailed title="Could not load the Outbox" message={loadError.message} onRetry={() => onRetry?.()} />
        ) : entries === null ? (
          <div className="message-list__placeholder" role="status" aria-busy="true" aria-label="Loading messages">
            <span className="placeholder message-list__placeholder-avatar" />
            <span className="message-list__placeholder-lines">
              <span className="placeholder message-list__placeholder-line" />
              <span className="placeholder message-list__placeholder-line message-list__placeholder-line--short" />
            </span>
          </div>
        ) : active.length === 0 ? (
          <div className="outbox__empty">
            <Icon name="outbox" size={40} />
            <p className="outbox__empty-title">{empty.title}</p>
            <p>{empty.text}</p>
          </div>
        ) : (
          <ul className="outbox__rows" aria-label="Outbox messages">
            {active.map((entry) => {
              const copy = outboxCopy(entry, accountLabel(entry, accounts), now)
              const first = entry.to[0]
              const current = entry.id === chosen?.id
              return (
                <li key={entry.id}>
                  <button
                    type="button"
                    className={current ? 'message-row message-row--selected outbox__row' : 'message-row outbox__row'}
                    aria-current={current ? 'true' : undefined}
                    onClick={() => setChosenId(entry.id)}
                  >
                    <Avatar name={first?.name ?? ''} address={first?.address ?? ''} />
                    <span className="message-row__body">
                      <span className="message-row__top">
                        <span className="message-row__who">To {entry.to.map((r) => r.name || r.address).join(', ')}</span>
                        <span className="message-row__time">{formatListTime(entry.createdAt, now)}</span>
                      </span>
                      <span className="message-row__subject">{entry.subject || '(no subject)'}</span>
                      <span className="message-row__preview">{entry.preview}</span>
                      <span className={`outbox__pill outbox__pill--${copy.tone}`}>{copy.pill}</span>
                    </span>
                  </button>
                </li>
              )
            })}
          </ul>
        )}
      </section>
      <section className="reader outbox__detail" aria-label="Outbox message">
        {chosen ? (
          // Keyed by entry, so a refusal shown for one message is gone when another is chosen.
          <EntryDetail key={chosen.id} entry={chosen} accounts={accounts} now={now} onEdit={onEdit} />
        ) : (
          <div className="reader__none">
            <Icon name="mail" size={48} />
            <p>No message selected</p>
          </div>
        )}
      </section>
    </>
  )
}

function EntryDetail({ entry, accounts, now, onEdit }: { entry: OutboxEntry; accounts: readonly Account[]; now: number; onEdit: (draft: Draft) => void }) {
  const api = useMailApi()
  const [running, setRunning] = useState(false)
  const [failure, setFailure] = useState<string | null>(null)
  const copy = outboxCopy(entry, accountLabel(entry, accounts), now)
  const failed = entry.status.state === 'failed'

  const act = (work: () => Promise<unknown>) => {
    if (running) return
    setRunning(true)
    setFailure(null)
    work().then(
      () => setRunning(false),
      (error: unknown) => {
        setRunning(false)
        setFailure(toAppError(error).message)
      },
    )
  }

  return (
    <div className="outbox__entry">
      <div className={`outbox__banner outbox__banner--${copy.tone}`} role="region" aria-label="Delivery status">
        <Icon name={copy.tone === 'warn' ? 'clock' : 'alert'} size={20} />
        <div className="outbox__banner-texts">
          <p className="outbox__banner-title">{copy.title}</p>
          <p>{copy.text}</p>
          {copy.detail && <p className="outbox__detail-text">{copy.detail}</p>}
          {copy.progress !== null && (
            <progress className="outbox__progress" max={100} value={copy.progress} aria-label="Upload progress" />
          )}
          {(copy.canSendNow || copy.canEdit || copy.canCancel) && (
            <div className="outbox__actions">
              {copy.canSendNow && (
                <button
                  type="button"
                  className="btn btn--primary btn--small"
                  disabled={running}
                  onClick={() => act(() => api.outboxSendNow(entry.id))}
                >
                  {copy.sendLabel}
                </button>
              )}
              {copy.canEdit && (
                <button
                  type="button"
                  className="btn btn--small"
                  disabled={running}
                  onClick={() => act(() => api.outboxEdit(entry.id).then(onEdit))}
                >
                  Edit message
                </button>
              )}
              {copy.canCancel && (
                <button
                  type="button"
                  className={failed ? 'link-btn link-btn--danger' : 'link-btn'}
                  disabled={running}
                  onClick={() => act(() => api.outboxCancel(entry.id))}
                >
                  {failed ? 'Delete message' : 'Cancel sending'}
                </button>
              )}
            </div>
          )}
        </div>
      </div>
      {failure && (
        <p className="outbox__failure" role="alert">
          {failure}
        </p>
      )}
      <h2 className="outbox__subject">{entry.subject || '(no subject)'}</h2>
      <p className="outbox__meta">To {formatMailboxes(entry.to)}</p>
      <p className="outbox__meta">
        {`Queued ${formatListTime(entry.createdAt, now)}, ${entry.attempts} ${entry.attempts === 1 ? 'attempt' : 'attempts'}`}
      </p>
      <p className="outbox__body">{entry.preview}</p>
    </div>
  )
}
