// What the mailbox screens derive from their records: a sender's initials and badge colour, the
// views and their titles, the selection, the optimistic changes and the empty-list texts.
import type { Account, Focus, Folder, FolderRole, MessageListItem, ReadFilter } from '../../api/types'
import type { IconName } from '../../ui/Icon'

/** Each gives at least 4.5:1 contrast with white initials. */
export const AVATAR_COLOURS = ['#2450C8', '#0F7B6C', '#8A3FB0', '#B5471B', '#4B5563', '#1E6B3A', '#A1356B'] as const

const WORD_BREAKS = /[\s._-]+/u
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u

/** Up to two initials of a display name or of an address's local part; "?" when none remain. */
export function initials(name: string): string {
  const at = name.indexOf('@')
  const words = (at >= 0 ? name.slice(0, at) : name).split(WORD_BREAKS).filter((w) => LETTER_OR_DIGIT.test(w))
  const letters = words
    .slice(0, 2)
    .map((w) => String.fromCodePoint(w.codePointAt(0) ?? 0))
    .join('')
    .toLocaleUpperCase()
  return letters || '?'
}

export function avatarColour(seed: string): string {
  let hash = 0
  for (const character of seed.toLocaleLowerCase()) {
    hash = (hash * 31 + (character.codePointAt(0) ?? 0)) % 4294967296
  }
  return AVATAR_COLOURS[hash % AVATAR_COLOURS.length]
}

// ---- Views, roles and what the list shows -------------------------------------------------------


export type MailView =
  | { kind: 'unified'; role: UnifiedRole }
  | { kind: 'folder'; accountId: string; folderId: string }
  | { kind: 'outbox' }

export const UNIFIED_ROLES = ['inbox', 'drafts', 'sent'] as const
export type UnifiedRole = (typeof UNIFIED_ROLES)[number]

export const INBOX_VIEW: MailView = { kind: 'unified', role: 'inbox' }

export function sameView(a: MailView, b: MailView): boolean {
  if (a.kind === 'unified' && b.kind === 'unified') return a.role === b.role
  if (a.kind === 'folder' && b.kind === 'folder') return a.accountId === b.accountId && a.folderId === b.folderId
  return a.kind === 'outbox' && b.kind === 'outbox'
}

export const ROLE_ORDER: readonly FolderRole[] = [
  'inbox',
  'drafts',
  'sent',
  'archive',
  'flagged',
  'all',
  'junk',
  'trash',
  'other',
]

export const ROLE_TITLES: Readonly<Record<FolderRole, string>> = {
  inbox: 'Inbox',
  drafts: 'Drafts',
  sent: 'Sent',
  archive: 'Archive',
  flagged: 'Flagged',
  all: 'All mail',
  junk: 'Spam',
  trash: 'Trash',
  other: 'Folder',
}

export const ROLE_ICONS: Readonly<Record<FolderRole, IconName>> = {
  inbox: 'inbox',
  drafts: 'drafts',
  sent: 'sent',
  archive: 'archive',
  flagged: 'flag',
  all: 'all',
  junk: 'junk',
  trash: 'trash',
  other: 'folder',
}

export const FILTERS: readonly { value: ReadFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'unread', label: 'Unread' },
  { value: 'flagged', label: 'Flagged' },
]

export const PAGE_SIZE = 50
export const MAX_LIMIT = 200
export const PREFETCH_PX = 400

export function folderLabel(folder: Folder): string {
  return folder.role === 'other' ? folder.name : ROLE_TITLES[folder.role]
}

export function roleRank(role: FolderRole | undefined): number {
  const rank = ROLE_ORDER.indexOf(role ?? 'other')
  return rank < 0 ? ROLE_ORDER.length : rank
}

const baseLetters = new Intl.Collator(undefined, { sensitivity: 'base' })

export function compareBase(a: string, b: string): number {
  return baseLetters.compare(a, b)
}

export function sortFolders(folders: readonly Folder[]): Folder[] {
  return [...folders].sort((a, b) => roleRank(a.role) - roleRank(b.role) || compareBase(a.name, b.name))
}

/** The contract's list query without paging, plus the conversation switch the shell adds. */
export interface PageQuery {
  accountId: string | null
  folderId: string | null
  role: FolderRole | null
  filter: ReadFilter
  search: string | null
  focus?: Focus | null
  threads?: boolean
}

export function viewQuery(view: MailView, filter: ReadFilter, search: string): PageQuery | null {
  const text = search.trim()
  const wanted = text === '' ? null : text
  if (view.kind === 'outbox') return null
  if (view.kind === 'unified') return { accountId: null, folderId: null, role: view.role, filter, search: wanted }
  return { accountId: view.accountId, folderId: view.folderId, role: null, filter, search: wanted }
}

export interface ViewInfo {
  title: string
  subtitle: string
  role: FolderRole | null
}

export function viewInfo(view: MailView, accounts: readonly Account[], folders: readonly Folder[]): ViewInfo {
  if (view.kind === 'outbox') return { title: 'Outbox', subtitle: 'All accounts', role: null }
  if (view.kind === 'unified') return { title: ROLE_TITLES[view.role], subtitle: 'All accounts', role: view.role }
  const folder = folders.find((f) => f.id === view.folderId && f.accountId === view.accountId)
  const account = accounts.find((a) => a.id === view.accountId)
  return { title: folder ? folderLabel(folder) : 'Folder', subtitle: account?.displayName ?? '', role: folder?.role ?? null }
}

export interface UnifiedCounts {
  inboxUnread: number
  drafts: number
}

export function unifiedCounts(folders: readonly Folder[]): UnifiedCounts {
  let inboxUnread = 0
  let drafts = 0
  for (const f of folders) {
    if (f.role === 'inbox') inboxUnread += f.unread
    if (f.role === 'drafts') drafts += f.total
  }
  return { inboxUnread, drafts }
}

export function resolveSelection(items: readonly MessageListItem[], selectedId: string | null): string | null {
  if (selectedId !== null && items.some((i) => i.id === selectedId)) return selectedId
  return items[0]?.id ?? null
}

export function neighbourAfterRemoval(items: readonly MessageListItem[], removedId: string): string | null {
  const at = items.findIndex((i) => i.id === removedId)
  if (at < 0) return null
  return items[at + 1]?.id ?? items[at - 1]?.id ?? null
}

export function withPinned(items: MessageListItem[], pinned: MessageListItem | null): MessageListItem[] {
  if (!pinned || items.some((i) => i.id === pinned.id)) return items
  const date = pinned.date ?? 0
  const at = items.findIndex((i) => (i.date ?? 0) < date)
  return at < 0 ? [...items, pinned] : [...items.slice(0, at), pinned, ...items.slice(at)]
}

/** An optimistic change to one row, shown until the back end's next page holds it. */
export interface Override {
  unread?: boolean
  flagged?: boolean
  removed?: boolean
  version: number
  settled: boolean
}

export function applyOverrides(
  items: readonly MessageListItem[],
  overrides: ReadonlyMap<string, Override>,
  version: number,
): MessageListItem[] {
  const shown: MessageListItem[] = []
  for (const item of items) {
    const o = overrides.get(item.id)
    if (!o || (o.settled && version > o.version)) {
      shown.push(item)
      continue
    }
    if (o.removed) continue
    shown.push({ ...item, unread: o.unread ?? item.unread, flagged: o.flagged ?? item.flagged })
  }
  return shown
}

export interface EmptyCopy {
  title: string
  text: string
}

const QUIET_EMPTY: EmptyCopy = { title: 'Nothing here yet', text: 'Messages in this folder will show up here.' }

const EMPTY_COPY: Partial<Record<FolderRole | 'outbox', EmptyCopy>> = {
  outbox: { title: 'Outbox is empty', text: 'Everything you wrote has been sent.' },
  archive: { title: 'Archive is empty', text: 'Archived mail stays searchable here.' },
  junk: { title: 'No spam', text: 'Suspicious mail lands here.' },
  trash: { title: 'Trash is empty', text: 'Deleted mail stays here until you empty it.' },
  drafts: { title: 'No drafts', text: 'Messages you save without sending are kept here.' },
  inbox: { title: 'All caught up', text: 'New messages will show up here.' },
}

export function emptyCopy(role: FolderRole | 'outbox' | null, filtered: boolean): EmptyCopy {
  if (filtered) return { title: 'Nothing here', text: 'No messages match this search or filter.' }
  return (role && EMPTY_COPY[role]) || QUIET_EMPTY
}

/** A folder's label with the labels of the folders around it, outermost first. */
export function fullName(folder: Folder, folders: readonly Folder[]): string {
  const delimiter = folder.delimiter
  if (!delimiter) return folder.name
  const names: string[] = []
  let prefix = folder.path
  for (;;) {
    const found = folders.find((f) => f.accountId === folder.accountId && f.path === prefix)
    const cut = prefix.lastIndexOf(delimiter)
    names.unshift(found ? found.name : cut >= 0 ? prefix.slice(cut + delimiter.length) : prefix)
    if (cut <= 0) break
    prefix = prefix.slice(0, cut)
  }
  return names.join(' / ')
}
