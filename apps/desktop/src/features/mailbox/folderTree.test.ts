import { beforeEach, describe, expect, it } from 'vitest'
import backendFolders from '../../api/fixtures/list_folders.json'
import type { Folder, FolderRole } from '../../api/types'
import { buildFolderTree, COLLAPSED_STORAGE_KEY, decodeImapUtf7, readCollapsed, writeCollapsed, type FolderNode } from './folderTree'

function folder(path: string, fields: Partial<Folder> = {}): Folder {
  return { id: path, accountId: 'a1', path, name: path.split(/[/.]/).pop() ?? path, role: 'other', unread: 0, total: 0, delimiter: '/', ...fields }
}

/** label, "*" for a container, then the children in brackets. */
function shape(nodes: FolderNode[]): string {
  return nodes.map((n) => `${n.label}${n.folder ? '' : '*'}${n.children.length ? `[${shape(n.children)}]` : ''}`).join(' ')
}

describe('decodeImapUtf7', () => {
  it.each([
    ['&-', '&'],
    ['Entw&APw-rfe', 'Entwürfe'],
    ['R&AOk-sum&AOk-s', 'Résumés'],
    ['Tom &- Jerry', 'Tom & Jerry'],
    ['&ZeVnLIqe-', '日本語'],
    ['A & B', 'A & B'],
    ['&AOk', '&AOk'],
    ['bad &A!-', 'bad &A!-'],
    ['short &A-', 'short &A-'],
    ['plain', 'plain'],
    ['', ''],
  ])('%j reads %j', (raw, shown) => {
    expect(decodeImapUtf7(raw)).toBe(shown)
  })
})

describe('buildFolderTree', () => {
  it.each<[string, Folder[], string]>([
    ['no delimiter never nests', [folder('A/B', { delimiter: null, name: 'A/B' }), folder('INBOX', { role: 'inbox', delimiter: undefined })], 'Inbox A/B'],
    ['a parent after its child fills the container', [folder('Clients/Orders'), folder('Clients')], 'Clients[Orders]'],
    ['an unlisted parent is a container', [folder('A/B')], 'A*[B]'],
    ['roles first, then letters', [folder('zed'), folder('Trash', { role: 'trash' }), folder('Éclair'), folder('INBOX', { role: 'inbox' })], 'Inbox Trash Éclair zed'],
    ['dots as delimiter and encoded segments', [folder('Fam&AOk-lia.Trips', { delimiter: '.', name: 'Trips' })], 'Famélia*[Trips]'],
    ['empty segments drop', [folder('/x//y/', { name: 'y' })], 'x*[y]'],
  ])('%s', (_name, folders, expected) => {
    expect(shape(buildFolderTree('a1', folders))).toBe(expected)
  })

  // The desktop back end's answer to list_folders, checked against the back end by its own test.
  it('nests the folders as the desktop back end lists them', () => {
    // JSON reads "role" as any text; every other key must be the contract's as it stands.
    const listed: Folder[] = backendFolders.map((f) => ({ ...f, role: f.role as FolderRole }))
    expect(shape(buildFolderTree('a1', listed))).toBe('Inbox Flat/Name Receipts[2026]')
  })

  it('keys nodes by the account and the raw path', () => {
    const [top] = buildFolderTree('a1', [folder('R&AOk-s/Sub')])
    expect(top.key).toBe('a1:R&AOk-s')
    expect(top.children[0].key).toBe('a1:R&AOk-s/Sub')
  })
})

describe('collapsed folders in storage', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["b", 3, "a"]', ['b', 'a']],
  ])('stored %j reads %j', (stored, keys) => {
    if (stored !== null) localStorage.setItem(COLLAPSED_STORAGE_KEY, stored)
    expect([...readCollapsed()]).toEqual(keys)
  })

  it('writes the set sorted by code unit', () => {
    writeCollapsed(new Set(['b', 'B', 'a']))
    expect(localStorage.getItem(COLLAPSED_STORAGE_KEY)).toBe('["B","a","b"]')
  })
})
