// What the interface says about Outbox entries: a plain-words status for each state and the actions
// that state allows.
import type { OutboxEntry } from '../../api/types'
import { formatClock } from '../../lib/format'

/** Still to go: queued, sending or failed. Sent and cancelled entries are finished. */
export function isActive(entry: OutboxEntry): boolean {
  const state = entry.status.state
  return state === 'queued' || state === 'sending' || state === 'failed'
}

export type OutboxTone = 'warn' | 'info' | 'error' | 'ok'

export interface OutboxCopy {
  tone: OutboxTone
  pill: string
  title: string
  text: string
  /** The back end's own message, shown small. */
  detail: string | null
  /** 0 to 100 while sending with a known progress. */
  progress: number | null
  canSendNow: boolean
  sendLabel: string
  canEdit: boolean
  canCancel: boolean
}

const WAITING = { canSendNow: true, sendLabel: 'Send now', canEdit: true, canCancel: true }
const FINISHED = { detail: null, progress: null, canSendNow: false, sendLabel: 'Send now', canEdit: false, canCancel: false }

/** The short and long forms of when the next attempt runs. */
function retryTime(next: number, now: number, zone?: string): { short: string; long: string } {
  const secs = Math.max(0, Math.round(next - now))
  if (secs < 60) return { short: `in ${secs} s`, long: `in ${secs} seconds` }
  const at = `at ${formatClock(next, zone)}`
  return { short: at, long: at }
}

function percent(progress: number | null): number | null {
  if (progress === null || !Number.isFinite(progress)) return null
  return Math.min(100, Math.max(0, Math.round(progress * 100)))
}

export function outboxCopy(entry: OutboxEntry, accountLabel: string, now: number, zone?: string): OutboxCopy {
  const status = entry.status
  switch (status.state) {
    case 'queued': {
      if (status.maybe_sent) {
        return {
          tone: 'warn',
          pill: 'Checking',
          title: 'Checking whether this was sent',
          text: 'Tovik Mail stopped while sending this message. It is checking your Sent folder first, so the message is never sent twice.',
          detail: null,
          progress: null,
          ...WAITING,
          canSendNow: false,
        }
      }
      if (entry.attempts > 0 && status.next_attempt_at > now) {
        const time = retryTime(status.next_attempt_at, now, zone)
        return {
          tone: 'warn',
          pill: `Retrying ${time.short}`,
          title: 'Waiting for a better connection',
          text: `The last attempt did not go through. Tovik Mail will try again ${time.long}. The message is safe on this device.`,
          detail: null,
          progress: null,
          ...WAITING,
        }
      }
      return {
        tone: 'warn',
        pill: 'Waiting to send',
        title: 'Waiting to send',
        text: 'This message is saved on this device and sends as soon as the connection allows.',
        detail: null,
        progress: null,
        ...WAITING,
      }
    }
    case 'sending': {
      const p = percent(entry.progress)
      return {
        tone: 'info',
        pill: p === null ? 'Sending' : `Sending ${p}%`,
        title: p === null ? 'Sending' : `Sending, ${p}% uploaded`,
        text: `Sending through the ${accountLabel} account. You can keep working; this happens in the background.`,
        ...FINISHED,
        progress: p,
      }
    }
    case 'failed': {
      const failed = { tone: 'error' as const, detail: status.message, progress: null, ...WAITING }
      switch (status.reason) {
        case 'too_large':
          return {
            ...failed,
            pill: 'Too large to send',
            title: 'Couldn’t send: the message is too large',
            text: `The ${accountLabel} mail server does not accept a message this size. Remove an attachment or share it as a link, then send again.`,
            canSendNow: false,
          }
        case 'rejected':
          return {
            ...failed,
            pill: 'Rejected',
            title: 'The server refused this message',
            text: 'Check the addresses, then edit and send again.',
          }
        case 'unconfirmed':
          return {
            ...failed,
            pill: 'May have been sent',
            title: 'This message may already have been sent',
            text: 'Tovik Mail couldn’t confirm whether it went out. Check your Sent folder on the web or ask the recipient. Send it again only if it didn’t arrive.',
            sendLabel: 'Send again',
          }
        default:
          return {
            ...failed,
            pill: 'Couldn’t send',
            title: 'Couldn’t send after several tries',
            text: 'The connection kept failing. Try again when you are back online.',
          }
      }
    }
    case 'sent':
      return { tone: 'ok', pill: 'Sent', title: 'Sent', text: 'The server accepted this message.', ...FINISHED }
    case 'cancelled':
      return { tone: 'ok', pill: 'Cancelled', title: 'Cancelled', text: 'This message will not be sent.', ...FINISHED }
  }
}
