import { describe, expect, it } from 'vitest'
import type { Account, SyncState, SyncStatus } from '../api/types'
import { syncSummary } from './sync'

const accounts = [
  { id: 'a', email: 'a@example.org' },
  { id: 'b', email: 'b@example.org' },
] as Account[]

function status(accountId: string, state: SyncState, fields: Partial<SyncStatus> = {}): SyncStatus {
  return { accountId, state, lastSyncedAt: null, message: null, ...fields }
}

describe('syncSummary', () => {
  it.each<[string, SyncStatus[], string | null, string, string]>([
    ['nothing heard', [], null, 'ok', 'Up to date.'],
    ['one offline, one silent', [status('a', 'offline')], 'Partly offline', 'warn', 'Cannot reach a@example.org.'],
    [
      'both offline',
      [status('a', 'offline'), status('b', 'offline')],
      'Offline',
      'warn',
      'Offline. Working from mail saved on this device; new mail waits in the Outbox.',
    ],
    ['an error beats syncing', [status('a', 'syncing'), status('b', 'error', { message: 'Login refused.' })], 'Sync problem', 'error', 'Could not sync b@example.org: Login refused.'],
    ['an error without message', [status('a', 'error')], 'Sync problem', 'error', 'Could not sync a@example.org.'],
    ['syncing beats offline', [status('a', 'offline'), status('b', 'syncing')], 'Syncing', 'info', 'Checking for new mail.'],
    ['unknown accounts do not count', [status('zz', 'error')], null, 'ok', 'Up to date.'],
  ])('%s', (_name, statuses, pill, tone, text) => {
    expect(syncSummary(statuses, accounts, 'UTC')).toMatchObject({ pill, tone, status: text })
  })

  it('names the latest sync time in the zone', () => {
    const summary = syncSummary(
      [status('a', 'idle', { lastSyncedAt: 3600 }), status('b', 'idle', { lastSyncedAt: 7260 })],
      accounts,
      'UTC',
    )
    expect(summary.lastSync).toBe('Last synced 02:01')
    expect(syncSummary([status('a', 'error')], [{ id: 'a', email: '' } as Account]).status).toBe('Could not sync an account.')
  })
})
