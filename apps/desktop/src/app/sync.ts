// What the top bar's pill and the status bar say about every account's synchronisation.
import type { Account, SyncStatus } from '../api/types'
import { formatClock } from '../lib/format'

export interface SyncSummary {
  /** Short text for the top bar, or null when all is well. */
  pill: string | null
  tone: 'ok' | 'info' | 'warn' | 'error'
  status: string
  lastSync: string | null
}

export function syncSummary(
  statuses: Iterable<SyncStatus>,
  accounts: readonly Account[],
  zone?: string,
): SyncSummary {
  const byId = new Map(accounts.map((a) => [a.id, a]))
  const known = [...statuses].filter((s) => byId.has(s.accountId))
  const address = (s: SyncStatus) => byId.get(s.accountId)?.email || 'an account'
  let latest: number | null = null
  for (const s of known) if (s.lastSyncedAt !== null && (latest === null || s.lastSyncedAt > latest)) latest = s.lastSyncedAt
  const lastSync = latest === null ? null : `Last synced ${formatClock(latest, zone)}`

  const failed = known.find((s) => s.state === 'error')
  if (failed) {
    const status = failed.message
      ? `Could not sync ${address(failed)}: ${failed.message}`
      : `Could not sync ${address(failed)}.`
    return { pill: 'Sync problem', tone: 'error', status, lastSync }
  }
  if (known.some((s) => s.state === 'syncing')) {
    return { pill: 'Syncing', tone: 'info', status: 'Checking for new mail.', lastSync }
  }
  const offline = known.filter((s) => s.state === 'offline')
  if (offline.length > 0 && offline.length === accounts.length) {
    return {
      pill: 'Offline',
      tone: 'warn',
      status: 'Offline. Working from mail saved on this device; new mail waits in the Outbox.',
      lastSync,
    }
  }
  if (offline.length > 0) {
    return { pill: 'Partly offline', tone: 'warn', status: `Cannot reach ${offline.map(address).join(', ')}.`, lastSync }
  }
  return { pill: null, tone: 'ok', status: 'Up to date.', lastSync }
}
