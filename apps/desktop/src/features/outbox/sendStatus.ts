// The outcome of one message just sent, followed through the outbox's live updates until it went out,
// failed or left the outbox.
import { useCallback, useRef, useState } from 'react'
import type { MailApi, OutboxEntry, OutboxState } from '../../api/types'
import { useMailEvent } from '../../lib/useEvent'

export type SendStatus =
  | { kind: 'scheduled'; id: string; secs: number }
  | { kind: 'sending' }
  | { kind: 'sent' }
  | { kind: 'waiting' }
  | { kind: 'failed'; message: string }

export const CANCELLED_MESSAGE = 'Sending was cancelled.'

export function sendStatusOf(entry: OutboxEntry): SendStatus {
  const status = entry.status
  switch (status.state) {
    case 'sent':
      return { kind: 'sent' }
    case 'failed':
      return { kind: 'failed', message: status.message }
    case 'cancelled':
      return { kind: 'failed', message: CANCELLED_MESSAGE }
    case 'sending':
      return { kind: 'sending' }
    case 'queued':
      if (entry.attempts > 0 || status.maybe_sent) return { kind: 'waiting' }
      if (status.next_attempt_at > entry.createdAt) {
        return { kind: 'scheduled', id: entry.id, secs: status.next_attempt_at - entry.createdAt }
      }
      return { kind: 'sending' }
  }
}

const finished = (status: SendStatus) => status.kind === 'sent' || status.kind === 'failed'

export interface SendTracker {
  status: SendStatus | null
  track(entry: OutboxEntry): void
  clear(): void
}

export function useSendStatus(api: MailApi): SendTracker {
  const [status, setStatus] = useState<SendStatus | null>(null)
  /** The followed entry's id and its last noted state; null while nothing is followed. */
  const followed = useRef<{ id: string; state: OutboxState['state'] } | null>(null)

  const track = useCallback((entry: OutboxEntry) => {
    const next = sendStatusOf(entry)
    setStatus(next)
    followed.current = finished(next) ? null : { id: entry.id, state: entry.status.state }
  }, [])

  const clear = useCallback(() => {
    followed.current = null
    setStatus(null)
  }, [])

  useMailEvent(api, 'mail://outbox-changed', ({ entries }) => {
    const noted = followed.current
    if (!noted) return
    const entry = entries.find((e) => e.id === noted.id)
    if (!entry) {
      followed.current = null
      setStatus(noted.state === 'sending' || noted.state === 'sent' ? { kind: 'sent' } : null)
      return
    }
    const next = sendStatusOf(entry)
    setStatus(next)
    followed.current = finished(next) ? null : { id: entry.id, state: entry.status.state }
  })

  return { status, track, clear }
}
