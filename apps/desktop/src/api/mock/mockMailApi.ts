// The development back end: the whole `MailApi` in memory, so the interface runs in a plain browser.
// It answers every command from sample data, changes that data as the real commands would, sends the
// events before each answer, and can be told to fail the next call of any command. Nothing is stored.
// Calls the contract's errors, the sample data and calendar, and the compose recipient parser.
import { parseRecipients } from '../../features/compose/recipients'
import { appError, toAppError } from '../errors'
import type {
  Account,
  AddressBookStatus,
  AppError,
  AppErrorKind,
  AuthKind,
  CalendarInfo,
  CalendarStatus,
  Contact,
  ContactInput,
  Draft,
  DraftAttachment,
  DraftCheck,
  Focus,
  Folder,
  InvitationView,
  ListMessagesRequest,
  MailApi,
  MailCommand,
  MailEventName,
  MailEvents,
  Mailto,
  MessageDetail,
  MessageListItem,
  NamedSignature,
  OutboxEntry,
  OutOfOffice,
  ServerConfig,
  Settings,
  Signature,
  SignatureImage,
  SignatureSet,
  UpdateInfo,
} from '../types'
import { mockOccurrences, mockSave, SAMPLE_CALENDARS, SAMPLE_EVENTS, type MockEvent } from './mockCalendar'
import {
  ACCOUNT_COLORS,
  DEFAULT_SIZE_LIMIT_BYTES,
  HEADER_ALLOWANCE_BYTES,
  mockMessage,
  OAUTH_PLACEHOLDER_ADDRESS,
  previewPdfBytes,
  previewPngBytes,
  previewTextBytes,
  roleFolders,
  SAMPLE_ACCOUNTS,
  SAMPLE_FOLDERS,
  SAMPLE_MESSAGES,
  SAMPLE_NOW,
  SAMPLE_OUTBOX,
  SAMPLE_PICKED,
  SAMPLE_SETTINGS,
  SERVER_SUGGESTIONS,
  SIGNATURE_IMAGE,
  type MockFolder,
  type MockMessage,
} from './mockData'

export type { MockEvent } from './mockCalendar'
export type { MockMessage } from './mockData'

export interface MockOptions {
  accounts?: Account[]
  messages?: MockMessage[]
  outbox?: OutboxEntry[]
  settings?: Settings
  /** The clock in Unix seconds: a fixed instant, or a function read on every use. */
  now?: number | (() => number)
  /** Google and Microsoft sign-in work. */
  oauthConfigured?: boolean
  /** What the attach dialog returns. */
  picked?: DraftAttachment[]
  /** The newer version `checkForUpdate` reports. */
  update?: UpdateInfo | null
  /** One signature per account id. */
  signatures?: Record<string, Signature>
  /** Whole signature sets per account id; they win over `signatures`. */
  signatureSets?: Record<string, SignatureSet>
  contacts?: Contact[]
  /** The picture the signature picture dialog gives; null: the user cancels the dialog. */
  signaturePicture?: SignatureImage | null
  calendars?: CalendarInfo[]
  events?: MockEvent[]
  /** Automatic replies per account id. */
  outOfOffice?: Record<string, OutOfOffice>
  /** What a calendar synchronisation answers. */
  calendarStatus?: CalendarStatus[]
  /** What a contacts synchronisation answers. */
  books?: AddressBookStatus[]
  /** A sent message goes on to sending and sent by itself. */
  simulateDelivery?: boolean
  /**
   * Answer lists from an index kept current on every change (the default), or by scanning every
   * message on each call; both give the same answers, the scan serves as the index's yardstick.
   */
  indexed?: boolean
}

export interface PrintedPage {
  html: string
  title: string
}

export interface MockMailApi extends MailApi {
  /** Delivers a push event to the subscribed handlers, as the desktop back end would. */
  emit<E extends MailEventName>(event: E, payload: MailEvents[E]): void
  /** The next call of that command rejects with that error, once. */
  failNext(command: MailCommand, error: AppError): void
  /** Links passed to `openExternal`. */
  readonly opened: readonly string[]
  /** File names passed to `openAttachment`. */
  readonly openedFiles: readonly string[]
  /** Pages passed to `printHtml`. */
  readonly printed: readonly PrintedPage[]
  /** `takeMailto` answers this link once, as if the program had been started with it. */
  launchWith(url: string): void
}

const DAY = 86400
const MAX_LIST_LIMIT = 200
const MAX_EVENT_SPAN_SECS = 400 * DAY
const MAX_SUGGESTIONS = 8
const PREVIEW_CHARS = 160
const SIGNATURE_MAX_WIDTH = 600
const SIGNATURE_MIN_WIDTH = 40
/** Simulated delivery: the entry turns "sending" this long after its undo delay ran out… */
const DELIVERY_START_MS = 400
/** …and "sent" this long after that. */
const DELIVERY_SENDING_MS = 1200

const OAUTH_SERVERS: { imap: ServerConfig; smtp: ServerConfig } = {
  imap: { host: 'imap.gmail.com', port: 993, security: 'tls' },
  smtp: { host: 'smtp.gmail.com', port: 465, security: 'tls' },
}

const ANSWER_WORDS = { accepted: 'Accepted', tentative: 'Tentative', declined: 'Declined' } as const

/** Local parts of senders that are machines rather than people. */
const BULK_PREFIXES = ['noreply', 'no-reply', 'donotreply', 'notification', 'newsletter', 'marketing']
const BULK_MAILBOXES = ['news', 'alert', 'alerts', 'updates']

const CONTACT_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

function copy<T>(value: T): T {
  return value === undefined ? value : structuredClone(value)
}

function refuse(kind: AppErrorKind, message: string): never {
  throw appError(kind, message)
}

function previewOf(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, PREVIEW_CHARS)
}

/** Size of n bytes once Base64-encoded in lines of 76 characters with CR LF between them. */
export function encodedSize(bytes: number): number {
  const encoded = 4 * Math.ceil(bytes / 3)
  return encoded + Math.max(0, 2 * (Math.ceil(encoded / 76) - 1))
}

export function stripScripts(html: string): string {
  return html.replace(/<script\b[\s\S]*?<\/script\s*>/gi, '').replace(/<script\b[^>]*>/gi, '')
}

const ENTITIES: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
}

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole
    }
    return ENTITIES[name.toLowerCase()] ?? whole
  })
}

/** The plain text of signature HTML: a line per line break and per block, trimmed, no empty lines. */
export function signatureText(html: string): string {
  const marked = stripScripts(html)
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(div|p)\s*>/gi, '$&\n')
  return decodeEntities(marked.replace(/<[^>]*>/g, ''))
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join('\n')
}

function decodeLinkPart(text: string): string {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

/** A mailto: link read into the compose fields; null for any other text. A "+" stays a plus sign. */
export function parseMailtoLink(url: string): Mailto | null {
  if (!/^mailto:/i.test(url)) return null
  const rest = url.slice('mailto:'.length)
  const mark = rest.indexOf('?')
  const to = [decodeLinkPart(mark >= 0 ? rest.slice(0, mark) : rest)]
  const cc: string[] = []
  const bcc: string[] = []
  let subject = ''
  let body = ''
  for (const part of mark >= 0 ? rest.slice(mark + 1).split('&') : []) {
    const eq = part.indexOf('=')
    const key = decodeLinkPart(eq >= 0 ? part.slice(0, eq) : part).toLowerCase()
    const value = eq >= 0 ? decodeLinkPart(part.slice(eq + 1)) : ''
    if (key === 'to') to.push(value)
    else if (key === 'cc') cc.push(value)
    else if (key === 'bcc') bcc.push(value)
    else if (key === 'subject') subject = value
    else if (key === 'body') body = value
  }
  const join = (list: string[]) => list.filter((entry) => entry !== '').join(', ')
  return { to: join(to), cc: join(cc), bcc: join(bcc), subject, body }
}

function withoutBrackets(messageId: string): string {
  return messageId.trim().replace(/^<(.*)>$/, '$1').toLowerCase()
}

function conversationKey(m: MockMessage): string {
  return (m.references[0] ?? m.inReplyTo ?? m.messageIdHeader ?? m.id).toLowerCase()
}

function listItem(m: MockMessage): MessageListItem {
  const {
    cc: _cc,
    replyTo: _replyTo,
    html: _html,
    text: _text,
    blockedRemoteImages: _blocked,
    attachments: _attachments,
    messageIdHeader: _messageIdHeader,
    inReplyTo: _inReplyTo,
    references: _references,
    invitation: _invitation,
    remoteHtml: _remoteHtml,
    threadIds: _threadIds,
    ...item
  } = m
  return { ...item, threadCount: 1 }
}

function emptySet(): SignatureSet {
  return { items: [], defaultNew: null, defaultReply: null }
}

function defaultOutOfOffice(accountId: string): OutOfOffice {
  return {
    accountId,
    available: true,
    message: null,
    active: false,
    settings: { enabled: false, subject: 'Out of office', message: '', start: null, end: null, days: 1 },
  }
}

export function createMockMailApi(options: MockOptions = {}): MockMailApi {
  const clock = options.now
  const now = (): number => (typeof clock === 'function' ? clock() : (clock ?? SAMPLE_NOW))

  let accounts: Account[] = copy(options.accounts ?? SAMPLE_ACCOUNTS)
  const known = new Set(accounts.map((a) => a.id))
  let folders: MockFolder[] = copy(SAMPLE_FOLDERS).filter((f) => known.has(f.accountId))
  let messages: MockMessage[] = copy(options.messages ?? SAMPLE_MESSAGES).filter((m) => known.has(m.accountId))
  let outbox: OutboxEntry[] = copy(options.outbox ?? SAMPLE_OUTBOX).filter((e) => known.has(e.accountId))
  let settings: Settings = copy(options.settings ?? SAMPLE_SETTINGS)
  let contacts: Contact[] = copy(options.contacts ?? [])
  const calendars: CalendarInfo[] = copy(options.calendars ?? SAMPLE_CALENDARS)
  let events: MockEvent[] = copy(options.events ?? SAMPLE_EVENTS)
  const oauthConfigured = options.oauthConfigured ?? false
  const picked = copy(options.picked ?? SAMPLE_PICKED)
  const update = copy(options.update ?? null)
  const calendarStatus = copy(options.calendarStatus)
  const books = copy(options.books)
  const simulateDelivery = options.simulateDelivery ?? false
  const signaturePicture = options.signaturePicture === undefined ? { ...SIGNATURE_IMAGE } : copy(options.signaturePicture)

  const signatureSets = new Map<string, SignatureSet>()
  for (const [accountId, signature] of Object.entries(copy(options.signatures ?? {}))) {
    signatureSets.set(accountId, {
      items: [{ id: 'main', name: 'Signature', ...signature }],
      defaultNew: 'main',
      defaultReply: 'main',
    })
  }
  for (const [accountId, set] of Object.entries(copy(options.signatureSets ?? {}))) {
    signatureSets.set(accountId, set)
  }
  const outOfOffice = new Map(Object.entries(copy(options.outOfOffice ?? {})))

  /** The draft behind each outbox entry, for taking it back. */
  const draftsByEntry = new Map<string, Draft>()
  /** Attachments of drafts saved in this run, by message id. */
  const savedAttachments = new Map<string, DraftAttachment[]>()
  /** Focus rules by lower-case address, or by "@" and the domain. */
  const focusRules = new Map<string, Focus>()
  const handlers = new Map<MailEventName, Set<(payload: unknown) => void>>()
  const failures = new Map<MailCommand, AppError>()
  const opened: string[] = []
  const openedFiles: string[] = []
  const printed: PrintedPage[] = []
  let launchLink: string | null = null
  let sequence = 0

  const nextId = (prefix: string) => `${prefix}${++sequence}`

  // ---- calling convention -----------------------------------------------------------------------

  /** Runs a command's work at once; its answer, a copy, arrives on a later step than its events. */
  /** `fresh`: the work builds its answer anew, sharing nothing with what is stored, so no copy is made. */
  function run<T>(command: MailCommand, work: () => T, fresh = false): Promise<T> {
    const failure = failures.get(command)
    if (failure) {
      failures.delete(command)
      return Promise.reject(toAppError(failure))
    }
    try {
      const answer = fresh ? work() : copy(work())
      return Promise.resolve(answer)
    } catch (error) {
      return Promise.reject(toAppError(error))
    } finally {
      changedBy(command)
    }
  }

  function emit<E extends MailEventName>(event: E, payload: MailEvents[E]): void {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler(copy(payload))
      } catch (error) {
        // A screen's faulty handler must not fail the command that sent the event; let it surface.
        setTimeout(() => {
          throw error
        })
      }
    }
  }

  function on<E extends MailEventName>(event: E, handler: (payload: MailEvents[E]) => void): () => void {
    const wrapped = (payload: unknown) => handler(payload as MailEvents[E])
    let set = handlers.get(event)
    if (!set) handlers.set(event, (set = new Set()))
    set.add(wrapped)
    return () => {
      set.delete(wrapped)
    }
  }

  const outboxChanged = () => emit('mail://outbox-changed', { entries: outbox })

  // ---- lookups ----------------------------------------------------------------------------------

  const accountOf = (id: string) => accounts.find((a) => a.id === id)
  const folderOf = (id: string) => folders.find((f) => f.id === id)
  const roleOf = (m: MockMessage) => folderOf(m.folderId)?.role
  const messageOf = (id: string) => messages.find((m) => m.id === id)

  // ---- the index --------------------------------------------------------------------------------
  // At 100,000 messages a scan per call is too slow for an interface that pages while scrolling, so
  // lists are answered from the messages in date order, per folder and per role, from each message's
  // conversation key and search text, and from the set of addresses written to from Sent. After a
  // command that changed the mail the index is rebuilt on the next read; a flag change or a focus rule
  // keeps its order and only drops the remembered answers.

  /** Commands that change nothing the lists show. */
  const READS = new Set<MailCommand>([
    'listMessages',
    'listFolders',
    'getThread',
    'getMessage',
    'listAccounts',
    'listOutbox',
    'getSettings',
    'suggestRecipients',
    'previewBody',
    'checkForUpdate',
    'takeMailto',
    'parseMailto',
    'syncNow',
    'openExternal',
    'messageSource',
    'previewAttachment',
    'checkDraft',
    'listContacts',
    'getContact',
    'listCalendars',
    'listEvents',
    'getEvent',
    'getSignature',
    'listSignatures',
    'getOutOfOffice',
  ])
  /** Commands that change what rows show or which half they fall in, but no order or membership. */
  const KEEPS_ORDER = new Set<MailCommand>(['setFlags', 'setFocusRule'])
  const indexed = options.indexed ?? true
  /** Grows with every change of the mail; the remembered answers are of one generation. */
  let generation = 0
  /** Grows with every change of membership, folders or moves; the index is of one structure. */
  let structure = 0

  function changedBy(command: MailCommand) {
    if (READS.has(command)) return
    const countsCurrent = countMemo.generation === generation
    generation++
    if (!KEEPS_ORDER.has(command)) {
      structure++
      return
    }
    // A flag change keeps the folder counts it adjusted as it went; a focus rule changes none.
    if (countsCurrent) countMemo.generation = generation
    // Rows take their flags when a page is cut, so only answers that filter by flags or by the
    // Focused Inbox half can have changed.
    const kept = new Map<string, MockMessage[][]>()
    for (const [key, rows] of pageMemo.byQuery) {
      const [, , , filter, , focus] = JSON.parse(key) as unknown[]
      if (command === 'setFlags' ? filter === 'all' : focus === null) kept.set(key, rows)
    }
    pageMemo = { generation, byQuery: kept }
  }

  interface Index {
    structure: number
    byDate: MockMessage[]
    byFolder: Map<string, MockMessage[]>
    byRole: Map<string, MockMessage[]>
    roles: Map<string, string | undefined>
    sentTo: Set<string>
    groups: WeakMap<MockMessage[], MockMessage[][]>
    byId: Map<string, MockMessage>
    /** Every message by its conversation key, newest first; made on the first thread asked for. */
    conversations: Map<string, MockMessage[]> | null
  }
  let index: Index | null = null
  const conversationKeys = new WeakMap<MockMessage, { accountId: string; key: string }>()
  const searchTexts = new WeakMap<MockMessage, string>()
  let focusMemo = { generation: -1, byAddress: new Map<string, Focus>() }
  let pageMemo = { generation: -1, byQuery: new Map<string, MockMessage[][]>() }
  let countMemo = { generation: -1, byFolder: new Map<string, { unread: number; total: number }>() }

  function currentIndex(): Index {
    if (index && index.structure === structure) return index
    // Array sort is stable, so messages of one date keep the order the scan would give them.
    const byDate = [...messages].sort((a, b) => (b.date ?? 0) - (a.date ?? 0))
    const roles = new Map(folders.map((f) => [f.id, f.role as string | undefined]))
    const byFolder = new Map<string, MockMessage[]>()
    const byRole = new Map<string, MockMessage[]>()
    const sentTo = new Set<string>()
    // The first of a repeated id wins, as a scan of the messages would find it.
    const byId = new Map<string, MockMessage>()
    for (const m of messages) if (!byId.has(m.id)) byId.set(m.id, m)
    for (const m of byDate) {
      const role = roles.get(m.folderId)
      let inFolder = byFolder.get(m.folderId)
      if (!inFolder) byFolder.set(m.folderId, (inFolder = []))
      inFolder.push(m)
      if (role !== undefined) {
        let inRole = byRole.get(role)
        if (!inRole) byRole.set(role, (inRole = []))
        inRole.push(m)
      }
      if (role === 'sent') for (const r of [...m.to, ...m.cc]) sentTo.add(r.address.toLowerCase())
    }
    index = { structure, byDate, byFolder, byRole, roles, sentTo, groups: new WeakMap(), byId, conversations: null }
    return index
  }

  function keyOf(m: MockMessage): string {
    // Moves may change a message's account, so the key is kept with the account it was made for.
    let kept = conversationKeys.get(m)
    if (kept === undefined || kept.accountId !== m.accountId) {
      kept = { accountId: m.accountId, key: `${m.accountId}\n${conversationKey(m)}` }
      conversationKeys.set(m, kept)
    }
    return kept.key
  }

  function textOf(m: MockMessage): string {
    let text = searchTexts.get(m)
    if (text === undefined) searchTexts.set(m, (text = searchText(m)))
    return text
  }

  function writtenTo(lower: string): boolean {
    if (!indexed) {
      return messages.some(
        (m) => roleOf(m) === 'sent' && [...m.to, ...m.cc].some((r) => r.address.toLowerCase() === lower),
      )
    }
    return currentIndex().sentTo.has(lower)
  }

  function memoFocus(address: string): Focus {
    if (!indexed) return focusOf(address)
    if (focusMemo.generation !== generation) focusMemo = { generation, byAddress: new Map() }
    let found = focusMemo.byAddress.get(address)
    if (found === undefined) focusMemo.byAddress.set(address, (found = focusOf(address)))
    return found
  }
  /** The conversations of one of the index's lists, newest first, kept with the index. */
  function groupsOf(list: MockMessage[]): MockMessage[][] {
    const at = currentIndex()
    let found = at.groups.get(list)
    if (!found) {
      const groups = new Map<string, MockMessage[]>()
      for (const m of list) {
        const key = keyOf(m)
        const group = groups.get(key)
        if (group) group.push(m)
        else groups.set(key, [m])
      }
      found = [...groups.values()]
      at.groups.set(list, found)
    }
    return found
  }

  function conversationOf(m: MockMessage): MockMessage[] {
    const at = currentIndex()
    if (!at.conversations) {
      at.conversations = new Map()
      for (const each of at.byDate) {
        const key = keyOf(each)
        const members = at.conversations.get(key)
        if (members) members.push(each)
        else at.conversations.set(key, [each])
      }
    }
    return at.conversations.get(keyOf(m)) ?? [m]
  }

  /** A folder's unread and total counts, kept until the mail changes. */
  function countsOf(folderId: string): { unread: number; total: number } {
    if (countMemo.generation !== generation) countMemo = { generation, byFolder: new Map() }
    let counts = countMemo.byFolder.get(folderId)
    if (!counts) {
      const inside = currentIndex().byFolder.get(folderId) ?? []
      let unread = 0
      for (const m of inside) if (m.unread) unread++
      countMemo.byFolder.set(folderId, (counts = { unread, total: inside.length }))
    }
    return counts
  }

  // Built while the interface starts rather than on its first list, thread, count or search.
  if (indexed) {
    groupsOf(currentIndex().byRole.get('inbox') ?? [])
    const newest = currentIndex().byDate[0]
    if (newest) conversationOf(newest)
    for (const f of folders) countsOf(f.id)
    for (const m of messages) textOf(m)
  }


  /** A message by id in a command that changes nothing, so the index is current throughout. */
  const readMessage = (id: string) =>
    (indexed ? currentIndex().byId.get(id) : undefined) ?? existingMessage(id)

  const existingMessage = (id: string, missing = 'That message is no longer available.') =>
    messageOf(id) ?? refuse('not_found', missing)

  function attachmentOf(messageId: string, index: number, missingMessage: string) {
    const m = existingMessage(messageId, missingMessage)
    return m.attachments.find((a) => a.index === index) ?? refuse('not_found', 'That attachment is no longer available.')
  }

  const existingAccount = (id: string, missing = 'That account no longer exists.') =>
    accountOf(id) ?? refuse('not_found', missing)

  const existingFolder = (id: string) => folderOf(id) ?? refuse('not_found', 'That folder no longer exists.')

  const existingEntry = (id: string) =>
    outbox.find((e) => e.id === id) ?? refuse('not_found', 'That message is no longer in the Outbox.')

  const visibleCalendars = () => calendars.filter((c) => accountOf(c.accountId) !== undefined)

  function focusOf(address: string): Focus {
    const lower = address.toLowerCase()
    const at = lower.lastIndexOf('@')
    const rule = focusRules.get(lower) ?? (at >= 0 ? focusRules.get(lower.slice(at)) : undefined)
    if (rule) return rule
    if (writtenTo(lower)) return 'focused'
    const local = at >= 0 ? lower.slice(0, at) : lower
    if (BULK_PREFIXES.some((p) => local.startsWith(p)) || BULK_MAILBOXES.includes(local)) return 'other'
    return 'focused'
  }

  function searchText(m: MockMessage): string {
    return [
      m.subject,
      m.preview,
      m.text ?? '',
      m.from?.name ?? '',
      m.from?.address ?? '',
      ...m.to.map((r) => r.address),
      ...m.cc.map((r) => r.address),
    ]
      .join('\n')
      .toLowerCase()
  }

  function isOwnFolder(f: MockFolder) {
    if (f.role !== 'other') refuse('invalid', `${f.name} is a built-in folder, so it can't be renamed or deleted.`)
  }

  const isBelow = (f: MockFolder, parent: MockFolder) =>
    f.accountId === parent.accountId && !!parent.delimiter && f.path.startsWith(parent.path + parent.delimiter)

  /** Every row of a list query in date order, each the messages it stands for, newest first. */
  function listRows(query: Omit<ListMessagesRequest, 'threads'>, threads: boolean): MockMessage[][] {
    const search = (query.search ?? '').trim().toLowerCase()
    const memoKey = JSON.stringify([
      query.accountId ?? null,
      query.folderId ?? null,
      query.role ?? null,
      query.filter,
      search,
      query.focus ?? null,
      threads,
    ])
    if (indexed) {
      if (pageMemo.generation !== generation) pageMemo = { generation, byQuery: new Map() }
      const remembered = pageMemo.byQuery.get(memoKey)
      if (remembered) return remembered
    }
    const at = indexed ? currentIndex() : null
    const candidates = at
      ? query.folderId
        ? (at.byFolder.get(query.folderId) ?? [])
        : query.role
          ? (at.byRole.get(query.role) ?? [])
          : at.byDate
      : messages
    const role = at ? (m: MockMessage) => at.roles.get(m.folderId) : roleOf
    const focus = indexed ? memoFocus : focusOf
    const text = indexed ? textOf : searchText
    const matching = () => candidates.filter((m) => {
      const r = role(m)
      if (query.accountId && m.accountId !== query.accountId) return false
      if (query.folderId && m.folderId !== query.folderId) return false
      if (query.role && r !== query.role) return false
      if (query.filter === 'unread' && !m.unread) return false
      if (query.filter === 'flagged' && !m.flagged) return false
      if (query.focus && r === 'inbox' && focus(m.from?.address ?? '') !== query.focus) return false
      return search === '' || text(m).includes(search)
    })
    let rows: MockMessage[][]
    if (at && threads && query.filter === 'all' && search === '' && !query.focus && (query.folderId || query.role)) {
      // Every message of the folder or role matches, so its conversations are the index's own and
      // nothing needs filtering.
      const all = groupsOf(candidates)
      rows = query.accountId ? all.filter((g) => g[0]!.accountId === query.accountId) : all
    } else {
      const matches = matching()
      if (!at) matches.sort((a, b) => (b.date ?? 0) - (a.date ?? 0))
      rows = threads ? groupedRows(matches) : matches.map((m) => [m])
    }
    if (indexed) pageMemo.byQuery.set(memoKey, rows)
    return rows
  }

  /** Matching messages in date order grouped into their conversations, in the order of their newest. */
  function groupedRows(matches: MockMessage[]): MockMessage[][] {
    const groups = new Map<string, MockMessage[]>()
    for (const m of matches) {
      const key = indexed ? keyOf(m) : `${m.accountId}\n${conversationKey(m)}`
      const group = groups.get(key)
      if (group) group.push(m)
      else groups.set(key, [m])
    }
    return [...groups.values()]
  }

  // ---- accounts ---------------------------------------------------------------------------------

  function isAdded(email: string) {
    const wanted = email.trim().toLowerCase()
    return accounts.some((a) => a.email.trim().toLowerCase() === wanted)
  }

  function addNew(email: string, displayName: string, auth: AuthKind, imap: ServerConfig, smtp: ServerConfig) {
    const account: Account = {
      id: nextId('acc'),
      email,
      displayName: displayName.trim() || email,
      auth,
      color: ACCOUNT_COLORS[accounts.length % ACCOUNT_COLORS.length] ?? ACCOUNT_COLORS[0],
      imap,
      smtp,
      sizeLimitBytes: DEFAULT_SIZE_LIMIT_BYTES,
      createdAt: now(),
    }
    accounts.push(account)
    folders.push(...roleFolders(account.id, '/'))
    emit('mail://accounts-changed', {})
    return account
  }

  // ---- compose and outbox -----------------------------------------------------------------------

  function checkDraft(draft: Draft): { check: DraftCheck; to: string[] } {
    const account = existingAccount(draft.accountId)
    const parsed = [draft.to, draft.cc, draft.bcc].map(parseRecipients)
    const unusable = parsed.flatMap((p) => p.invalid)
    if (unusable.length > 0) refuse('invalid', `Not a valid address: ${unusable.join(', ')}`)
    if (parsed.every((p) => p.valid.length === 0)) refuse('invalid', 'Add at least one recipient.')
    const bodyBytes = new TextEncoder().encode(draft.bodyText).length
    const estimatedBytes =
      encodedSize(bodyBytes) +
      HEADER_ALLOWANCE_BYTES +
      draft.attachments.reduce((sum, a) => sum + encodedSize(a.size), 0)
    const limitBytes = account.sizeLimitBytes ?? DEFAULT_SIZE_LIMIT_BYTES
    if (estimatedBytes > limitBytes) {
      refuse('too_large', `message is about ${estimatedBytes} bytes once encoded; the server accepts ${limitBytes}`)
    }
    return { check: { estimatedBytes, limitBytes }, to: parsed[0]?.valid ?? [] }
  }

  /** Removes the saved copy in Drafts that a draft replaces; answers it when there was one. */
  function removeSavedDraft(draft: Draft): MockMessage | undefined {
    if (!draft.draftMessageId) return undefined
    const wanted = withoutBrackets(draft.draftMessageId)
    const saved = messages.find(
      (m) =>
        m.accountId === draft.accountId &&
        roleOf(m) === 'drafts' &&
        m.messageIdHeader !== null &&
        withoutBrackets(m.messageIdHeader) === wanted,
    )
    if (saved) {
      messages = messages.filter((m) => m !== saved)
      savedAttachments.delete(saved.id)
    }
    return saved
  }

  function deliverLater(entryId: string, undoSecs: number) {
    setTimeout(
      () => {
        const entry = outbox.find((e) => e.id === entryId)
        if (!entry) return
        entry.status = { state: 'sending', started_at: now() }
        outboxChanged()
        setTimeout(() => {
          const sending = outbox.find((e) => e.id === entryId)
          if (!sending) return
          sending.status = { state: 'sent', at: now() }
          outboxChanged()
          outbox = outbox.filter((e) => e !== sending)
          draftsByEntry.delete(entryId)
          outboxChanged()
        }, DELIVERY_SENDING_MS)
      },
      DELIVERY_START_MS + undoSecs * 1000,
    )
  }

  // ---- invitations and signatures ---------------------------------------------------------------

  function invitationOf(messageId: string): InvitationView {
    const m = existingMessage(messageId)
    return m.invitation ?? refuse('invalid', 'This message has no invitation.')
  }

  function signatureSet(accountId: string): SignatureSet {
    let set = signatureSets.get(accountId)
    if (!set) signatureSets.set(accountId, (set = emptySet()))
    return set
  }

  const signatureIn = (set: SignatureSet, id: string) => set.items.find((s) => s.id === id)

  const existingSignature = (set: SignatureSet, id: string) =>
    signatureIn(set, id) ?? refuse('not_found', 'That signature no longer exists.')

  const displayNameOf = (accountId: string) => accountOf(accountId)?.displayName ?? ''

  const api: MockMailApi = {
    // ---- accounts ----
    suggestServers: (email) =>
      run('suggestServers', () => {
        const domain = (email.split('@')[1] ?? '').toLowerCase()
        return SERVER_SUGGESTIONS[domain] ?? null
      }),

    addAccount: (input) =>
      run('addAccount', () => {
        if (parseRecipients(input.email).valid.length === 0) refuse('invalid', 'Enter a valid email address.')
        if (input.imap.host.trim().toLowerCase().endsWith('.invalid')) {
          refuse('connect', `Could not connect to ${input.imap.host}.`)
        }
        if (input.password === 'badpw') refuse('auth', 'The server rejected the username or password.')
        if (isAdded(input.email)) refuse('invalid', 'That account is already added.')
        return addNew(input.email, input.displayName, 'password', input.imap, input.smtp)
      }),

    addOAuthAccount: (input) =>
      run('addOAuthAccount', () => {
        if (!oauthConfigured) {
          const provider = input.provider === 'google' ? 'Google' : 'Microsoft'
          refuse('config', `${provider} sign-in is not configured in this build yet.`)
        }
        const email = input.email.trim() || OAUTH_PLACEHOLDER_ADDRESS[input.provider]
        if (isAdded(email)) refuse('invalid', 'That account is already added.')
        return addNew(email, input.displayName, input.provider, OAUTH_SERVERS.imap, OAUTH_SERVERS.smtp)
      }),

    updateAccount: (id, patch) =>
      run('updateAccount', () => {
        const account = existingAccount(id)
        if (patch.password === 'badpw') refuse('auth', 'The server rejected the new password.')
        if (typeof patch.displayName === 'string') account.displayName = patch.displayName
        emit('mail://accounts-changed', {})
        return account
      }),

    removeAccount: (id) =>
      run('removeAccount', () => {
        existingAccount(id)
        accounts = accounts.filter((a) => a.id !== id)
        folders = folders.filter((f) => f.accountId !== id)
        messages = messages.filter((m) => m.accountId !== id)
        for (const entry of outbox) if (entry.accountId === id) draftsByEntry.delete(entry.id)
        outbox = outbox.filter((e) => e.accountId !== id)
        emit('mail://accounts-changed', {})
        outboxChanged()
      }),

    listAccounts: () => run('listAccounts', () => accounts),

    // ---- mail ----
    suggestRecipients: (query) =>
      run('suggestRecipients', () => {
        const wanted = query.trim().toLowerCase()
        if (wanted === '') return []
        const own = new Set(accounts.map((a) => a.email.toLowerCase()))
        const seen = new Set<string>()
        const found = []
        for (const m of messages) {
          for (const person of [m.from, ...m.to, ...m.cc]) {
            if (!person) continue
            const address = person.address.toLowerCase()
            if (own.has(address) || seen.has(address)) continue
            const name = (person.name ?? '').toLowerCase()
            if (address.startsWith(wanted) || name.startsWith(wanted) || name.includes(` ${wanted}`)) {
              seen.add(address)
              found.push({ name: person.name, address: person.address })
              if (found.length === MAX_SUGGESTIONS) return found
            }
          }
        }
        return found
      }),

    listFolders: (accountId) =>
      run('listFolders', () =>
        folders
          .filter((f) => f.accountId === accountId)
          .map((f): Folder => {
            if (indexed) return { ...f, ...countsOf(f.id) }
            const inside = messages.filter((m) => m.folderId === f.id)
            return { ...f, unread: inside.filter((m) => m.unread).length, total: inside.length }
          }),
      ),

    listMessages: ({ threads = false, ...query }) =>
      run('listMessages', () => {
        const { offset, limit } = query
        if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIST_LIMIT) {
          refuse('invalid', 'limit must be 1 to 200')
        }
        const rows = listRows(query, threads)
        const items = rows.slice(offset, offset + limit).map((members): MessageListItem => {
          const newest = members[0] as MockMessage
          if (!threads) return listItem(newest)
          return {
            ...listItem(newest),
            unread: members.some((m) => m.unread),
            threadCount: members.length,
            threadIds: members.map((m) => m.id),
          }
        })
        return { items, total: rows.length }
      }),

    getThread: (id) =>
      run('getThread', () => {
        const asked = readMessage(id)
        const key = conversationKey(asked)
        const members = indexed
          ? conversationOf(asked)
          : messages.filter((m) => m.accountId === asked.accountId && conversationKey(m) === key)
        return members
          .filter((m) => m === asked || (roleOf(m) !== 'trash' && roleOf(m) !== 'junk'))
          .sort((a, b) => (a.date ?? 0) - (b.date ?? 0))
          .map(listItem)
      }),

    previewBody: (body) =>
      run('previewBody', () => {
        const escaped = body.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        const html = escaped.replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>').replace(/\r?\n/g, '<br>')
        return `<!doctype html><html><head><meta charset="utf-8"></head><body>${html}</body></html>`
      }),

    setFocusRule: (sender, focus, wholeDomain) =>
      run('setFocusRule', () => {
        const address = sender.trim().toLowerCase()
        const at = address.lastIndexOf('@')
        if (at <= 0) refuse('invalid', "That isn't an email address.")
        const key = wholeDomain ? address.slice(at) : address
        if (focus === null) focusRules.delete(key)
        else focusRules.set(key, focus)
      }),

    getMessage: (id, allowRemote) =>
      run('getMessage', (): MessageDetail => {
        const { remoteHtml, ...detail } = readMessage(id)
        const remoteAllowed = allowRemote || settings.remoteImages === 'allow'
        if (remoteAllowed && remoteHtml !== undefined) return { ...detail, html: remoteHtml, blockedRemoteImages: 0 }
        return detail
      }),

    setFlags: (ids, change) =>
      run('setFlags', () => {
        const apply = (m: MockMessage) => {
          if (change.seen !== undefined && m.unread === change.seen) {
            m.unread = !change.seen
            const counts = countMemo.generation === generation ? countMemo.byFolder.get(m.folderId) : undefined
            if (counts) counts.unread += m.unread ? 1 : -1
          }
          if (change.flagged !== undefined) m.flagged = change.flagged
        }
        if (!indexed) {
          for (const m of messages) if (ids.includes(m.id)) apply(m)
          return
        }
        const byId = currentIndex().byId
        for (const id of new Set(ids)) {
          const m = byId.get(id)
          if (m) apply(m)
        }
      }),

    moveMessages: (ids, target) =>
      run('moveMessages', () => {
        const moves = messages
          .filter((m) => ids.includes(m.id))
          .map((m) => {
            const destination =
              'folderId' in target
                ? folderOf(target.folderId)
                : folders.find((f) => f.accountId === m.accountId && f.role === target.role)
            return { m, destination: destination ?? refuse('not_found', 'That folder does not exist.') }
          })
        for (const { m, destination } of moves) {
          m.folderId = destination.id
          m.accountId = destination.accountId
        }
      }),

    deleteForever: (ids) =>
      run('deleteForever', () => {
        const doomed = messages.filter((m) => ids.includes(m.id))
        if (doomed.some((m) => roleOf(m) !== 'trash' && roleOf(m) !== 'junk')) {
          refuse('invalid', 'Only messages in Trash or Spam can be deleted forever.')
        }
        messages = messages.filter((m) => !doomed.includes(m))
      }),

    syncNow: (accountId = null) =>
      run('syncNow', () => {
        for (const account of accounts) {
          if (accountId !== null && account.id !== accountId) continue
          emit('mail://sync-status', { accountId: account.id, state: 'syncing', lastSyncedAt: null, message: null })
          emit('mail://sync-status', { accountId: account.id, state: 'idle', lastSyncedAt: now(), message: null })
        }
      }),

    openExternal: (url) =>
      run('openExternal', () => {
        if (!/^(https?|mailto):/i.test(url)) refuse('invalid', 'Only web and email links can be opened.')
        opened.push(url)
      }),

    // ---- folders ----
    createFolder: (accountId, name, parentId) =>
      run('createFolder', () => {
        existingAccount(accountId)
        const clean = name.trim().replace(/\s+/g, ' ')
        if (clean === '') refuse('invalid', 'Type a name for the folder.')
        const parent = parentId === null ? null : existingFolder(parentId)
        const delimiter = parent?.delimiter ?? '/'
        if (clean.includes(delimiter)) refuse('invalid', `Folder names can't contain "${delimiter}" on this server.`)
        const path = parent ? `${parent.path}${delimiter}${clean}` : clean
        const taken = folders.some((f) => f.accountId === accountId && f.path.toLowerCase() === path.toLowerCase())
        if (taken) refuse('invalid', "There's already a folder with that name here.")
        folders.push({ id: `${accountId}:${path}`, accountId, path, name: clean, role: 'other', delimiter })
        emit('mail://changed', { accountId, folderIds: [] })
      }),

    renameFolder: (folderId, name) =>
      run('renameFolder', () => {
        const folder = existingFolder(folderId)
        isOwnFolder(folder)
        const clean = name.trim()
        if (clean === '') refuse('invalid', 'Type a name for the folder.')
        const delimiter = folder.delimiter ?? ''
        const cut = delimiter ? folder.path.lastIndexOf(delimiter) : -1
        const oldPath = folder.path
        const newPath = cut >= 0 ? folder.path.slice(0, cut + delimiter.length) + clean : clean
        for (const f of folders) {
          if (isBelow(f, folder)) f.path = newPath + f.path.slice(oldPath.length)
        }
        folder.path = newPath
        folder.name = clean
        emit('mail://changed', { accountId: folder.accountId, folderIds: [] })
      }),

    deleteFolder: (folderId) =>
      run('deleteFolder', () => {
        const folder = existingFolder(folderId)
        isOwnFolder(folder)
        if (folders.some((f) => isBelow(f, folder))) {
          refuse('invalid', `${folder.name} has folders inside it. Delete or move those first.`)
        }
        folders = folders.filter((f) => f !== folder)
        messages = messages.filter((m) => m.folderId !== folder.id)
        emit('mail://changed', { accountId: folder.accountId, folderIds: [] })
      }),

    // ---- mailto ----
    takeMailto: () =>
      run('takeMailto', () => {
        const link = launchLink
        launchLink = null
        return link === null ? null : parseMailtoLink(link)
      }),

    parseMailto: (url) => run('parseMailto', () => parseMailtoLink(url)),

    // ---- attachments ----
    saveAttachment: (messageId, index) =>
      run('saveAttachment', () => {
        const attachment = attachmentOf(messageId, index, 'That message is no longer available.')
        return `/home/you/Downloads/${attachment.fileName}`
      }),

    previewAttachment: (messageId, index) =>
      run('previewAttachment', () => {
        const attachment = attachmentOf(messageId, index, 'That attachment is no longer available.')
        switch (attachment.preview) {
          case 'image':
            return previewPngBytes()
          case 'pdf':
            return previewPdfBytes()
          case 'text':
            return previewTextBytes()
          default:
            return refuse('invalid', `${attachment.fileName} can't be shown here. Open it in another app or save it.`)
        }
      }),

    openAttachment: (messageId, index) =>
      run('openAttachment', () => {
        openedFiles.push(attachmentOf(messageId, index, 'That message is no longer available.').fileName)
      }),

    pickAttachments: () => run('pickAttachments', () => picked),

    // ---- message tools ----
    saveMessage: (messageId) =>
      run('saveMessage', () => {
        const m = existingMessage(messageId)
        return `/home/you/Downloads/${m.subject.trim() || 'message'}.eml`
      }),

    messageSource: (messageId) =>
      run('messageSource', () => {
        const m = existingMessage(messageId)
        const lines = [`From: ${m.from?.address ?? ''}`, `Subject: ${m.subject}`, '', ...(m.text ?? '').split(/\r?\n/)]
        return lines.join('\r\n')
      }),

    printHtml: (html, title) =>
      run('printHtml', () => {
        printed.push({ html, title })
      }),

    // ---- outbox ----
    checkDraft: (draft) => run('checkDraft', () => checkDraft(draft).check),

    sendMessage: (draft) =>
      run('sendMessage', () => {
        const { to } = checkDraft(draft)
        const at = now()
        const undoSecs = settings.undoSendSecs
        const entry: OutboxEntry = {
          id: nextId('q'),
          accountId: draft.accountId,
          to: to.map((address) => ({ name: null, address })),
          subject: draft.subject,
          preview: previewOf(draft.bodyText),
          createdAt: at,
          attempts: 0,
          status: { state: 'queued', next_attempt_at: at + undoSecs, maybe_sent: false },
          progress: null,
        }
        outbox.push(entry)
        draftsByEntry.set(entry.id, { ...copy(draft), draftMessageId: null })
        const replaced = removeSavedDraft(draft)
        if (replaced) emit('mail://changed', { accountId: replaced.accountId, folderIds: [replaced.folderId] })
        if (draft.replyToMessageId) {
          const answered = messageOf(draft.replyToMessageId)
          if (answered) answered.answered = true
        }
        outboxChanged()
        if (simulateDelivery) deliverLater(entry.id, undoSecs)
        return entry
      }),

    saveDraft: (draft) =>
      run('saveDraft', () => {
        const account = existingAccount(draft.accountId)
        const draftsFolder =
          folders.find((f) => f.accountId === account.id && f.role === 'drafts') ??
          refuse('not_found', 'This account has no Drafts folder.')
        removeSavedDraft(draft)
        const id = nextId('saved')
        const messageIdHeader = `${id}@drafts.example`
        const references = [...draft.references]
        if (draft.inReplyTo && !references.includes(draft.inReplyTo)) references.push(draft.inReplyTo)
        messages.push(
          mockMessage({
            id,
            accountId: account.id,
            folderId: draftsFolder.id,
            from: { name: null, address: account.email },
            to: parseRecipients(draft.to).valid.map((address) => ({ name: null, address })),
            cc: parseRecipients(draft.cc).valid.map((address) => ({ name: null, address })),
            subject: draft.subject,
            preview: draft.bodyText.slice(0, PREVIEW_CHARS),
            text: draft.bodyText,
            date: now(),
            attachments: draft.attachments.map((a, index) => ({
              index,
              fileName: a.fileName,
              mimeType: 'application/octet-stream',
              size: a.size,
              preview: null,
            })),
            messageIdHeader,
            inReplyTo: draft.inReplyTo,
            references,
          }),
        )
        savedAttachments.set(id, copy(draft.attachments))
        emit('mail://changed', { accountId: account.id, folderIds: [draftsFolder.id] })
        return { draftMessageId: messageIdHeader }
      }),

    attachmentsForDraft: (messageId) =>
      run('attachmentsForDraft', () => {
        const m = existingMessage(messageId)
        return (
          savedAttachments.get(m.id) ??
          m.attachments.map((a) => ({
            path: `/tmp/tovik-mail/${m.id}/${a.index}-${a.fileName}`,
            fileName: a.fileName,
            size: a.size,
          }))
        )
      }),

    listOutbox: () => run('listOutbox', () => outbox),

    outboxSendNow: (id) =>
      run('outboxSendNow', () => {
        const entry = existingEntry(id)
        if (entry.status.state !== 'queued' && entry.status.state !== 'failed') {
          refuse('invalid', 'This message cannot be sent right now.')
        }
        entry.attempts += 1
        entry.status = { state: 'sending', started_at: now() }
        entry.progress = 0
        outboxChanged()
      }),

    outboxCancel: (id) =>
      run('outboxCancel', () => {
        const entry = existingEntry(id)
        if (entry.status.state === 'sending') refuse('invalid', 'cannot cancel a message that is sending')
        outbox = outbox.filter((e) => e !== entry)
        draftsByEntry.delete(id)
        outboxChanged()
      }),

    outboxEdit: (id) =>
      run('outboxEdit', (): Draft => {
        const entry = existingEntry(id)
        if (entry.status.state === 'sending') refuse('invalid', 'cannot edit a message that is sending')
        outbox = outbox.filter((e) => e !== entry)
        const kept = draftsByEntry.get(id)
        draftsByEntry.delete(id)
        outboxChanged()
        return (
          kept ?? {
            accountId: entry.accountId,
            to: entry.to.map((r) => r.address).join(', '),
            cc: '',
            bcc: '',
            subject: entry.subject,
            bodyText: entry.preview,
            inReplyTo: null,
            references: [],
            attachments: [],
            replyToMessageId: null,
            draftMessageId: null,
          }
        )
      }),

    // ---- updates ----
    checkForUpdate: () => run('checkForUpdate', () => update),
    installUpdate: () => run('installUpdate', () => undefined),

    // ---- contacts ----
    listContacts: (query) =>
      run('listContacts', () => {
        const wanted = query.trim().toLowerCase()
        const sortKey = (c: Contact) => c.name || c.emails[0] || ''
        return contacts
          .filter((c) => c.state !== 'deleted')
          .filter(
            (c) =>
              wanted === '' ||
              [c.name, ...c.emails, ...c.phones, c.organization, c.title].some((t) => t.toLowerCase().includes(wanted)),
          )
          .sort((a, b) => sortKey(a).localeCompare(sortKey(b)))
      }),

    getContact: (id) =>
      run(
        'getContact',
        () => contacts.find((c) => c.id === id) ?? refuse('not_found', 'That contact no longer exists.'),
      ),

    saveContact: (input: ContactInput) =>
      run('saveContact', () => {
        const tidy = (list: string[]) => list.map((entry) => entry.trim()).filter((entry) => entry !== '')
        const emails = tidy(input.emails)
        const phones = tidy(input.phones)
        const notAddress = emails.find((e) => !CONTACT_ADDRESS.test(e))
        if (notAddress !== undefined) refuse('invalid', `${notAddress} isn't an email address.`)
        const name = input.name.trim()
        if (name === '' && emails.length === 0 && phones.length === 0) {
          refuse('invalid', 'Add a name, an email address or a phone number.')
        }
        const fields = {
          name,
          emails,
          phones,
          organization: input.organization.trim(),
          title: input.title.trim(),
          notes: input.notes.trim(),
          state: input.accountId ? ('changed' as const) : ('synced' as const),
        }
        if (input.id) {
          const contact = contacts.find((c) => c.id === input.id) ?? refuse('not_found', 'That contact no longer exists.')
          Object.assign(contact, fields)
          return contact
        }
        const n = ++sequence
        const contact: Contact = { id: `c${n}`, accountId: input.accountId, uid: `u${n}`, ...fields }
        contacts.push(contact)
        return contact
      }),

    deleteContact: (id) =>
      run('deleteContact', () => {
        const contact = contacts.find((c) => c.id === id) ?? refuse('not_found', 'That contact no longer exists.')
        contacts = contacts.filter((c) => c !== contact)
      }),

    syncContacts: () =>
      run('syncContacts', () => {
        // A contact waiting to be deleted leaves with the synchronisation that deletes it.
        contacts = contacts.filter((c) => c.state !== 'deleted')
        for (const contact of contacts) contact.state = 'synced'
        return books ?? accounts.map((a) => ({ accountId: a.id, state: 'synced' as const, message: null }))
      }),

    // ---- calendar ----
    listCalendars: () => run('listCalendars', () => visibleCalendars()),

    listEvents: (from, to) =>
      run('listEvents', () => {
        if (!(to > from) || to - from > MAX_EVENT_SPAN_SECS) refuse('invalid', 'That date range is too long.')
        const shown = new Set(visibleCalendars().map((c) => c.id))
        // A month of occurrences is thousands of records, made afresh here: copying them again would
        // double the answer's cost.
        return mockOccurrences(
          events.filter((e) => shown.has(e.calendarId)),
          from,
          to,
        )
      }, true),

    getEvent: (id) =>
      run('getEvent', () => {
        const stored = events.find((e) => e.id === id) ?? refuse('not_found', 'That event no longer exists.')
        const { removed: _removed, ...event } = stored
        return event
      }),

    saveEvent: (input) =>
      run('saveEvent', () => {
        if (input.end < input.start) refuse('invalid', 'The event ends before it starts.')
        const calendar =
          visibleCalendars().find((c) => c.id === input.calendarId) ??
          refuse('not_found', 'That calendar no longer exists.')
        let saved: MockEvent
        if (input.id) {
          const previous = events.find((e) => e.id === input.id) ?? refuse('not_found', 'That event no longer exists.')
          saved = mockSave(input, calendar, previous.id, previous)
          events = events.map((e) => (e === previous ? saved : e))
        } else {
          saved = mockSave(input, calendar, nextId('e'))
          events.push(saved)
        }
        emit('mail://calendar-changed', { calendars: [] })
        const { removed: _removed, ...event } = saved
        return event
      }),

    deleteEvent: (id, occurrence) =>
      run('deleteEvent', () => {
        const stored = events.find((e) => e.id === id) ?? refuse('not_found', 'That event no longer exists.')
        if (occurrence !== null && stored.recurring) stored.removed.push(occurrence)
        else events = events.filter((e) => e !== stored)
        emit('mail://calendar-changed', { calendars: [] })
      }),

    syncCalendars: () =>
      run(
        'syncCalendars',
        () => calendarStatus ?? accounts.map((a) => ({ accountId: a.id, state: 'synced' as const, message: null })),
      ),

    // ---- invitations ----
    answerInvitation: (id, answer, notify) =>
      run('answerInvitation', () => {
        const m = existingMessage(id)
        const invitation = invitationOf(id)
        if (invitation.method !== 'REQUEST') refuse('invalid', "This isn't an invitation you can answer.")
        if (invitation.hasCalendar && answer !== 'declined') {
          invitation.savedStatus = answer
          invitation.calendarEventId = invitation.calendarEventId ?? nextId('e')
        } else {
          invitation.savedStatus = null
          invitation.calendarEventId = null
        }
        const organizer = invitation.event.organizer
        if (notify && organizer) {
          const word = ANSWER_WORDS[answer]
          const at = now()
          outbox.push({
            id: nextId('o'),
            accountId: m.accountId,
            to: [{ name: organizer.name, address: organizer.email }],
            subject: `${word}: ${invitation.event.title}`,
            preview: `${word} this invitation.`,
            createdAt: at,
            attempts: 0,
            status: { state: 'queued', next_attempt_at: at, maybe_sent: false },
            progress: null,
          })
          outboxChanged()
        }
        return invitation
      }),

    removeCancelledEvent: (id) =>
      run('removeCancelledEvent', () => {
        const invitation = invitationOf(id)
        if (invitation.method !== 'CANCEL') refuse('invalid', "This event wasn't cancelled.")
        invitation.calendarEventId = null
        invitation.savedStatus = null
        return invitation
      }),

    applyInvitationReply: (id) =>
      run('applyInvitationReply', () => {
        const invitation = invitationOf(id)
        if (!invitation.calendarEventId) refuse('invalid', "This event isn't in your calendar.")
        invitation.replyPending = false
        return invitation
      }),

    // ---- automatic replies ----
    getOutOfOffice: (accountId) =>
      run('getOutOfOffice', () => {
        existingAccount(accountId, 'That account was removed.')
        return outOfOffice.get(accountId) ?? defaultOutOfOffice(accountId)
      }),

    setOutOfOffice: (accountId, vacation) =>
      run('setOutOfOffice', () => {
        existingAccount(accountId, 'That account was removed.')
        const current = outOfOffice.get(accountId) ?? defaultOutOfOffice(accountId)
        if (!current.available) refuse('invalid', current.message ?? 'Not available.')
        const message = vacation.message.trim()
        if (vacation.enabled && message === '') refuse('invalid', 'Write the reply people will get.')
        if (vacation.start !== null && vacation.end !== null && vacation.end < vacation.start) {
          refuse('invalid', 'The last day is before the first.')
        }
        const stored: OutOfOffice = {
          accountId,
          available: true,
          message: null,
          active: vacation.enabled,
          settings: { ...vacation, subject: vacation.subject.trim() || 'Out of office', message },
        }
        outOfOffice.set(accountId, stored)
        return stored
      }),

    // ---- signatures ----
    getSignature: (accountId, reply = false) =>
      run('getSignature', (): Signature | null => {
        const set = signatureSets.get(accountId) ?? emptySet()
        const id = reply ? set.defaultReply : set.defaultNew
        const chosen = id === null ? undefined : signatureIn(set, id)
        if (!chosen) return null
        const { id: _id, name: _name, ...signature } = chosen
        return signature
      }),

    listSignatures: (accountId) => run('listSignatures', () => signatureSets.get(accountId) ?? emptySet()),

    saveSignature: (accountId, id, name, html) =>
      run('saveSignature', () => {
        const set = signatureSet(accountId)
        let item: NamedSignature
        if (id === null) {
          item = { id: nextId('s'), name: name.trim() || `Signature ${set.items.length + 1}`, html: '', text: '' }
          set.items.push(item)
          if (set.items.length === 1) {
            set.defaultNew = item.id
            set.defaultReply = item.id
          }
        } else {
          item = existingSignature(set, id)
          if (name.trim() !== '') item.name = name.trim()
        }
        const cleaned = stripScripts(html).trim()
        const text = signatureText(cleaned)
        item.html = text === '' ? '' : cleaned
        item.text = text || (item.image ? displayNameOf(accountId) : '')
        return set
      }),

    deleteSignature: (accountId, id) =>
      run('deleteSignature', () => {
        const set = signatureSet(accountId)
        set.items = set.items.filter((s) => s.id !== id)
        if (set.defaultNew === id) set.defaultNew = null
        if (set.defaultReply === id) set.defaultReply = null
        return set
      }),

    setSignatureDefaults: (accountId, defaultNew, defaultReply) =>
      run('setSignatureDefaults', () => {
        const set = signatureSet(accountId)
        set.defaultNew = defaultNew
        set.defaultReply = defaultReply
        return set
      }),

    setSignatureImage: (accountId, id) =>
      run('setSignatureImage', (): SignatureSet | null => {
        const set = signatureSet(accountId)
        const item = existingSignature(set, id)
        if (signaturePicture === null) return null
        item.image = { ...signaturePicture }
        if (item.html === '') item.text = displayNameOf(accountId)
        return set
      }),

    setSignatureImageWidth: (accountId, id, width) =>
      run('setSignatureImageWidth', () => {
        const set = signatureSet(accountId)
        const image = signatureIn(set, id)?.image
        if (image) {
          image.width = Math.min(SIGNATURE_MAX_WIDTH, image.naturalWidth, Math.max(width, SIGNATURE_MIN_WIDTH))
        }
        return set
      }),

    removeSignatureImage: (accountId, id) =>
      run('removeSignatureImage', () => {
        const set = signatureSet(accountId)
        const item = signatureIn(set, id)
        if (item) {
          delete item.image
          if (item.html === '') item.text = ''
        }
        return set
      }),

    // ---- settings ----
    getSettings: () => run('getSettings', () => settings),
    setSettings: (next) =>
      run('setSettings', () => {
        settings = copy(next)
        return settings
      }),

    on,

    // ---- controls ----
    emit,
    failNext: (command, error) => {
      failures.set(command, copy(error))
    },
    get opened() {
      return opened
    },
    get openedFiles() {
      return openedFiles
    },
    get printed() {
      return printed
    },
    launchWith: (url) => {
      launchLink = url
    },
  }
  return api
}
