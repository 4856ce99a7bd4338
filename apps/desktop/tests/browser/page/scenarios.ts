// Named set-ups of the development back end for the browser tests. Every scenario runs on the sample
// data's fixed clock unless the test page is given another instant.
import type { MockOptions } from '../../../src/api/mock/mockMailApi'
import { SAMPLE_MESSAGES } from '../../../src/api/mock/mockData'
import type { UpdateInfo } from '../../../src/api/types'
import { busyMonth, INVITATION_MESSAGES } from './invitations'

const UPDATE: UpdateInfo = {
  version: '0.4.0',
  notes: 'Faster search and a calmer message list.',
  how: 'install',
  page: 'https://tovik.example/download',
}

export const SCENARIOS: Readonly<Record<string, MockOptions>> = {
  /** The sample accounts, mail, outbox and settings. */
  sample: {},
  /** A first start: no account yet. */
  empty: { accounts: [], messages: [], outbox: [] },
  /** The sample data with a newer version the program can install itself. */
  'update-install': { update: UPDATE },
  /** The sample data with a newer version to download from its page. */
  'update-download': { update: { ...UPDATE, how: 'download' } },
  /** The sample mail with messages carrying an invitation, a cancellation and an answer. */
  invitations: { messages: [...SAMPLE_MESSAGES, ...INVITATION_MESSAGES] },
  /** Calendars that belong to no account: nothing to add events to. */
  'calendar-readonly': {
    calendars: [{ id: 'cal-shared', accountId: 'acc-gone', name: 'Shared', color: null }],
    events: [],
  },
  /** 2,000 events across November 2026 and its neighbours, one of them 400 days long, for the benchmark. */
  'calendar-busy': { events: busyMonth(2000) },
  /** One account's calendar synchronisation failed, another's had nothing to say. */
  'calendar-unsynced': {
    calendarStatus: [
      { accountId: 'acc-work', state: 'error', message: 'The calendar server did not answer.' },
      { accountId: 'acc-home', state: 'unavailable', message: null },
      { accountId: 'acc-gone', state: 'error', message: 'Signed out.' },
    ],
  },
}
