// The development back end answers lists from its index exactly as a scan over every message does,
// across a seeded random sequence of changes.
import { describe, expect, it } from 'vitest'
import type { FolderRole, ListMessagesRequest } from '../types'
import { bulkMessages, seededRandom } from './mockBulk'
import { SAMPLE_MESSAGES, SAMPLE_NOW } from './mockData'
import { createMockMailApi, type MockMailApi } from './mockMailApi'

const QUERIES: Array<Omit<ListMessagesRequest, 'offset' | 'limit'>> = []
for (const role of ['inbox', 'sent', 'trash', null] as Array<FolderRole | null>) {
  for (const filter of ['all', 'unread', 'flagged'] as const) {
    for (const threads of [false, true]) {
      QUERIES.push({ accountId: null, folderId: null, role, filter, search: null, threads })
    }
  }
}
QUERIES.push(
  { accountId: 'acc-work', folderId: 'acc-work:INBOX', role: null, filter: 'all', search: 'budget', threads: true },
  { accountId: null, folderId: null, role: 'inbox', filter: 'all', search: null, focus: 'other', threads: true },
  { accountId: null, folderId: null, role: 'inbox', filter: 'unread', search: null, focus: 'focused', threads: false },
  { accountId: 'acc-home', folderId: null, role: null, filter: 'all', search: 'a', threads: false },
)

/** Ids whose threads and details are compared: sample mail, conversation members, and gone ones. */
const ASKED = ['m1', 'm2', 'm4', 'bulk7-0', 'bulk7-1', 'bulk7-2', 'bulk7-57', 'bulk7-200', 'bulk7-399', 'no-such']

async function answers(api: MockMailApi) {
  const failed = (e: unknown) => String((e as Error).message)
  const threads = await Promise.all(ASKED.map((id) => api.getThread(id).catch(failed)))
  const details = await Promise.all(ASKED.map((id) => api.getMessage(id, false).catch(failed)))
  const lists = []
  for (const q of QUERIES) {
    lists.push(await api.listMessages({ ...q, offset: 0, limit: 200 }))
    lists.push(await api.listMessages({ ...q, offset: 37, limit: 11 }))
  }
  const folders = await Promise.all(['acc-work', 'acc-home'].map((id) => api.listFolders(id)))
  return { lists, folders, threads, details }
}

describe('the indexed development back end', () => {
  it('answers as the scan does after every change of a seeded random sequence', async () => {
    const messages = [...SAMPLE_MESSAGES, ...bulkMessages({ count: 400, seed: 7, newest: SAMPLE_NOW })]
    const fast = createMockMailApi({ messages, now: SAMPLE_NOW })
    const scan = createMockMailApi({ messages, now: SAMPLE_NOW, indexed: false })
    const random = seededRandom(42)
    const ids = messages.map((m) => m.id)
    const pickIds = () => Array.from({ length: 1 + Math.floor(random() * 5) }, () => ids[Math.floor(random() * ids.length)]!)
    const roles: FolderRole[] = ['archive', 'trash', 'inbox', 'junk', 'sent']
    expect(await answers(fast)).toEqual(await answers(scan))
    for (let step = 0; step < 30; step++) {
      const choice = Math.floor(random() * 5)
      const chosen = pickIds()
      const role = roles[Math.floor(random() * roles.length)]!
      const seen = random() < 0.5
      const address = `${['newsletter', 'ana', 'priya'][step % 3]}@people.example`
      const run = (api: MockMailApi) => {
        if (choice === 0) return api.setFlags(chosen, { seen, flagged: step % 2 === 0 })
        if (choice === 1) return api.moveMessages(chosen, { role })
        if (choice === 2) return api.deleteForever(chosen).catch(() => undefined)
        if (choice === 3) return api.setFocusRule(address, step % 2 ? 'other' : 'focused', false)
        return api.createFolder('acc-work', `Made ${step}`, null)
      }
      await run(fast)
      await run(scan)
      expect(await answers(fast)).toEqual(await answers(scan))
    }
  }, 30_000)
})
