import { describe, expect, it } from 'vitest'
import { AVATAR_COLOURS, avatarColour, initials } from './selectors'

describe('initials', () => {
  it.each([
    ['Mira Kovač', 'MK'],
    ['mira', 'M'],
    ['ana.maria_lopez-diaz', 'AM'],
    ['jonas.berg@fjordline.example', 'JB'],
    ['  émile   zola  ', 'ÉZ'],
    ['Øyvind', 'Ø'],
    ['李 小龙', '李小'],
    ['𝓐lpha beta', '𝓐B'],
    ['--- ***', '?'],
    ['', '?'],
    ['@example.org', '?'],
    ['.. 42 x', '4X'],
  ])('%j gives %j', (name, expected) => {
    expect(initials(name)).toBe(expected)
  })
})

describe('avatarColour', () => {
  it('hashes the lower-cased code points into the palette', () => {
    // "a" is 97: entry 97 mod 7 = 6.
    expect(avatarColour('a')).toBe(AVATAR_COLOURS[6])
    // "ab": 97 × 31 + 98 = 3105, mod 7 = 4.
    expect(avatarColour('AB')).toBe(AVATAR_COLOURS[4])
    expect(avatarColour('')).toBe(AVATAR_COLOURS[0])
  })

  it('stays within 32 bits for long seeds and is stable', () => {
    const seed = 'a-very-long-address-that-overflows-the-hash@example.org'.repeat(20)
    expect(AVATAR_COLOURS).toContain(avatarColour(seed))
    expect(avatarColour(seed)).toBe(avatarColour(seed.toUpperCase()))
  })
})

import type { Folder, MessageListItem } from '../../api/types'
import {
  applyOverrides,
  emptyCopy,
  fullName,
  INBOX_VIEW,
  neighbourAfterRemoval,
  resolveSelection,
  sortFolders,
  unifiedCounts,
  viewInfo,
  viewQuery,
  withPinned,
  type Override,
} from './selectors'

function folder(fields: Partial<Folder> & Pick<Folder, 'path'>): Folder {
  return {
    id: `a1:${fields.path}`,
    accountId: 'a1',
    name: fields.path,
    role: 'other',
    unread: 0,
    total: 0,
    delimiter: '/',
    ...fields,
  }
}

function row(id: string, date: number | null, fields: Partial<MessageListItem> = {}): MessageListItem {
  return {
    id,
    accountId: 'a1',
    folderId: 'a1:INBOX',
    from: null,
    to: [],
    subject: id,
    preview: '',
    date,
    unread: true,
    flagged: false,
    answered: false,
    hasAttachments: false,
    ...fields,
  }
}

describe('views and counts', () => {
  it('sorts folders by role, then by base letters', () => {
    const sorted = sortFolders([
      folder({ path: 'zeta' }),
      folder({ path: 'Trash', role: 'trash' }),
      folder({ path: 'Émile' }),
      folder({ path: 'alpha' }),
      folder({ path: 'INBOX', role: 'inbox' }),
    ])
    expect(sorted.map((f) => f.path)).toEqual(['INBOX', 'Trash', 'alpha', 'Émile', 'zeta'])
  })

  it('builds queries and titles for every kind of view', () => {
    expect(viewQuery({ kind: 'outbox' }, 'all', 'x')).toBeNull()
    expect(viewQuery(INBOX_VIEW, 'unread', '   ')).toEqual({
      accountId: null,
      folderId: null,
      role: 'inbox',
      filter: 'unread',
      search: null,
    })
    expect(viewQuery({ kind: 'folder', accountId: 'a1', folderId: 'f' }, 'all', ' plan ')).toEqual({
      accountId: 'a1',
      folderId: 'f',
      role: null,
      filter: 'all',
      search: 'plan',
    })
    const accounts = [{ id: 'a1', displayName: 'Work' }] as never
    const folders = [folder({ path: 'Projects' }), folder({ path: 'Junk', role: 'junk' })]
    expect(viewInfo({ kind: 'folder', accountId: 'a1', folderId: 'a1:Junk' }, accounts, folders)).toEqual({
      title: 'Spam',
      subtitle: 'Work',
      role: 'junk',
    })
    expect(viewInfo({ kind: 'folder', accountId: 'a9', folderId: 'gone' }, accounts, folders)).toEqual({
      title: 'Folder',
      subtitle: '',
      role: null,
    })
    expect(viewInfo({ kind: 'outbox' }, accounts, folders)).toEqual({ title: 'Outbox', subtitle: 'All accounts', role: null })
  })

  it('adds Inbox unread and Drafts totals over every account', () => {
    const counts = unifiedCounts([
      folder({ path: 'INBOX', role: 'inbox', unread: 3, total: 10 }),
      folder({ path: 'INBOX', accountId: 'a2', role: 'inbox', unread: 4, total: 9 }),
      folder({ path: 'Drafts', role: 'drafts', unread: 1, total: 2 }),
      folder({ path: 'Drafts', accountId: 'a2', role: 'drafts', unread: 0, total: 5 }),
      folder({ path: 'Other', unread: 50, total: 50 }),
    ])
    expect(counts).toEqual({ inboxUnread: 7, drafts: 7 })
  })

  it.each([
    [false, 'inbox', 'All caught up'],
    [true, 'inbox', 'Nothing here'],
    [true, 'outbox', 'Nothing here'],
    [false, 'outbox', 'Outbox is empty'],
    [false, 'junk', 'No spam'],
    [false, 'sent', 'Nothing here yet'],
    [false, null, 'Nothing here yet'],
  ] as const)('empty copy filtered=%s role=%s is %j', (filtered, role, title) => {
    expect(emptyCopy(role, filtered).title).toBe(title)
  })
})

describe('selection and pinning', () => {
  const items = [row('a', 30), row('b', 20), row('c', 10)]

  it.each([
    ['b', 'b'],
    ['gone', 'a'],
    [null, 'a'],
  ])('selecting %j shows %j', (selected, shown) => {
    expect(resolveSelection(items, selected)).toBe(shown)
  })

  it('picks the next row, the previous for the last, none for the only one', () => {
    expect(resolveSelection([], 'a')).toBeNull()
    expect(neighbourAfterRemoval(items, 'a')).toBe('b')
    expect(neighbourAfterRemoval(items, 'c')).toBe('b')
    expect(neighbourAfterRemoval([row('a', 1)], 'a')).toBeNull()
    expect(neighbourAfterRemoval(items, 'gone')).toBeNull()
  })

  it.each([
    [25, ['a', 'p', 'b', 'c']],
    [40, ['p', 'a', 'b', 'c']],
    [5, ['a', 'b', 'c', 'p']],
    [null, ['a', 'b', 'c', 'p']],
  ])('a pinned row of date %j goes in date order', (date, order) => {
    expect(withPinned(items, row('p', date)).map((i) => i.id)).toEqual(order)
  })

  it('keeps the list as it is when the pinned row is there or none', () => {
    expect(withPinned(items, row('b', 99))).toBe(items)
    expect(withPinned(items, null)).toBe(items)
  })
})

describe('applyOverrides', () => {
  const items = [row('a', 3), row('b', 2), row('c', 1)]
  const cases: Array<[string, Map<string, Override>, number, string[]]> = [
    ['an unsettled removal hides the row', new Map([['b', { removed: true, version: 4, settled: false }]]), 9, ['a:u', 'c:u']],
    [
      'a settled change shows until a newer page',
      new Map([['a', { unread: false, flagged: true, version: 5, settled: true }]]),
      5,
      ['a:rf', 'b:u', 'c:u'],
    ],
    [
      'a newer page drops a settled change',
      new Map([['a', { unread: false, version: 5, settled: true }]]),
      6,
      ['a:u', 'b:u', 'c:u'],
    ],
    ['an unsettled change outlives newer pages', new Map([['c', { unread: false, version: 1, settled: false }]]), 8, ['a:u', 'b:u', 'c:r']],
  ]
  it.each(cases)('%s', (_name, overrides, version, shown) => {
    const out = applyOverrides(items, overrides, version)
    expect(out.map((i) => `${i.id}:${i.unread ? 'u' : 'r'}${i.flagged ? 'f' : ''}`)).toEqual(shown)
  })
})

describe('fullName', () => {
  const folders = [
    folder({ path: 'Clients/Acme/2026', name: '2026' }),
    folder({ path: 'Clients/Acme', name: 'Acme Ltd' }),
    folder({ path: '/Lead/x', name: 'x' }),
    folder({ path: 'Flat', name: 'Flat name', delimiter: null }),
  ]
  it.each([
    [0, 'Clients / Acme Ltd / 2026'],
    [1, 'Clients / Acme Ltd'],
    [2, 'Lead / x'],
    [3, 'Flat name'],
  ])('folder %i reads %j', (index, label) => {
    expect(fullName(folders[index], folders)).toBe(label)
  })
})
