// What the interface says about Outbox entries.
import type { OutboxEntry } from '../../api/types'

/** Still to go: queued, sending or failed. Sent and cancelled entries are finished. */
export function isActive(entry: OutboxEntry): boolean {
  const state = entry.status.state
  return state === 'queued' || state === 'sending' || state === 'failed'
}
