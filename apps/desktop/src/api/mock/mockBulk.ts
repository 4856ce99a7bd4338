// Many generated messages for the development back end, from a seed, so a large mailbox can be tried
// and measured: mostly one Inbox, in conversations of one to four, with a few written from Sent.
import { mockMessage, type MockMessage } from './mockData'

/** A small seeded generator (mulberry32): the same seed gives the same mailbox. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0
  return () => {
    state = (state + 0x6d2b79f5) >>> 0
    let t = state
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const FIRST = ['Ana', 'Jonas', 'Priya', 'Luka', 'Sofia', 'Omar', 'Mei', 'Tariq', 'Elin', 'Noor', 'Kofi', 'Ines']
const LAST = ['Berg', 'Raman', 'Kovač', 'Lindqvist', 'Haddad', 'Chen', 'Mensah', 'Ortiz', 'Novak', 'Sato']
const TOPICS = ['harbour plan', 'invoice', 'site visit', 'lunch', 'release notes', 'contract', 'photos', 'budget']
const BULK = ['newsletter', 'noreply', 'alerts']

export interface BulkOptions {
  count: number
  seed?: number
  accountId?: string
  /** The newest message's date; the rest go back about a minute apart. */
  newest: number
}

export function bulkMessages({ count, seed = 1, accountId = 'acc-work', newest }: BulkOptions): MockMessage[] {
  const random = seededRandom(seed)
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T
  const out: MockMessage[] = []
  let date = newest
  let thread = 0
  while (out.length < count) {
    const size = 1 + Math.floor(random() * 4)
    const root = `bulk-${seed}-${thread++}@example.org`
    const topic = pick(TOPICS)
    for (let i = 0; i < size && out.length < count; i++) {
      const bulk = random() < 0.2
      const name = bulk ? null : `${pick(FIRST)} ${pick(LAST)}`
      const address = bulk ? `${pick(BULK)}@news.example` : `${name!.split(' ')[0]!.toLowerCase()}@people.example`
      const sent = random() < 0.03
      const n = out.length
      out.push(
        mockMessage({
          id: `bulk${seed}-${n}`,
          accountId,
          folderId: `${accountId}:${sent ? 'Sent' : 'INBOX'}`,
          from: sent ? { name: 'Mira Kovač', address: 'mira@fjordline.example' } : { name, address },
          to: sent ? [{ name, address }] : [{ name: 'Mira Kovač', address: 'mira@fjordline.example' }],
          subject: `${i === 0 ? '' : 'Re: '}${topic} ${thread}`,
          text: `Message ${n} about the ${topic}. ${random().toString(36).slice(2)}`,
          date,
          unread: random() < 0.3,
          flagged: random() < 0.05,
          messageIdHeader: `<${i === 0 ? root : `r${n}.${root}`}>`,
          references: i === 0 ? [] : [`<${root}>`],
        }),
      )
      date -= 30 + Math.floor(random() * 60)
    }
  }
  return out
}
