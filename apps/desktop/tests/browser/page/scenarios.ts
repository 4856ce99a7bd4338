// Named set-ups of the development back end for the browser tests. Every scenario runs on the sample
// data's fixed clock unless the test page is given another instant.
import type { MockOptions } from '../../../src/api/mock/mockMailApi'
import type { UpdateInfo } from '../../../src/api/types'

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
}
