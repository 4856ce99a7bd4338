// The records of the interface's contract with the back end, the ten events it pushes and `MailApi`,
// the one typed surface every screen reaches the back end through. Keys and enumeration words are the
// back end's JSON exactly; only the outbox state keeps its snake_case keys. Imports nothing.

// ---- Errors -------------------------------------------------------------------------------------

export const APP_ERROR_KINDS = [
  'auth',
  'connect',
  'tls',
  'config',
  'not_found',
  'invalid',
  'too_large',
  'storage',
  'keyring',
  'internal',
] as const

export type AppErrorKind = (typeof APP_ERROR_KINDS)[number]

/** The back end's error record; "message" is always safe to show (never a password or token). */
export interface AppError {
  kind: AppErrorKind
  message: string
}

// ---- Accounts and servers -----------------------------------------------------------------------

export type Security = 'tls' | 'starttls'

export interface ServerConfig {
  host: string
  port: number
  security: Security
}

export type AuthKind = 'password' | 'google' | 'microsoft'

export interface Account {
  id: string
  email: string
  displayName: string
  auth: AuthKind
  /** A hexadecimal colour the back end picks from a fixed palette. */
  color: string
  imap: ServerConfig
  smtp: ServerConfig
  sizeLimitBytes: number | null
  createdAt: number
}

export interface ServerSuggestion {
  imap: ServerConfig
  smtp: ServerConfig
  auth: AuthKind
}

/** The back end's `AddAccountInput`. */
export interface NewAccountInput {
  email: string
  displayName: string
  password: string
  imap: ServerConfig
  smtp: ServerConfig
}

export type OAuthProvider = 'google' | 'microsoft'

/** The back end's `AddOAuthInput`; "email" may be empty. */
export interface OAuthAccountInput {
  email: string
  displayName: string
  provider: OAuthProvider
}

export interface AccountPatch {
  displayName?: string
  password?: string
}

// ---- Folders and messages -----------------------------------------------------------------------

export type FolderRole =
  | 'inbox'
  | 'sent'
  | 'drafts'
  | 'archive'
  | 'junk'
  | 'trash'
  | 'all'
  | 'flagged'
  | 'other'

export interface Folder {
  id: string
  accountId: string
  path: string
  name: string
  role: FolderRole
  unread: number
  total: number
  /**
   * The hierarchy separator of "path", as the server reported it; the folder tree nests by it. null
   * when the server reported none: such a folder is one node of its own, never nested.
   */
  delimiter: string | null
}

export interface Mailbox {
  name: string | null
  address: string
}

export interface MessageListItem {
  id: string
  accountId: string
  folderId: string
  from: Mailbox | null
  to: Mailbox[]
  subject: string
  preview: string
  date: number | null
  unread: boolean
  flagged: boolean
  answered: boolean
  hasAttachments: boolean
  /** Messages in the conversation the row stands for; 1 or absent when not grouped. */
  threadCount?: number
  /** Their ids, newest first, when grouped. */
  threadIds?: string[]
}

export type PreviewKind = 'image' | 'pdf' | 'text'

export interface AttachmentMeta {
  index: number
  fileName: string
  mimeType: string
  size: number
  /** null: no preview inside the program, only open with another program or save. */
  preview: PreviewKind | null
}

export interface MessageDetail extends MessageListItem {
  cc: Mailbox[]
  replyTo: Mailbox[]
  /** Already sanitized by the back end. */
  html: string | null
  text: string | null
  blockedRemoteImages: number
  attachments: AttachmentMeta[]
  messageIdHeader: string | null
  inReplyTo: string | null
  references: string[]
  invitation?: InvitationView | null
}

/** The back end's `ListFilter`. */
export type ReadFilter = 'all' | 'unread' | 'flagged'

export type Focus = 'focused' | 'other'

export interface ListQuery {
  /** null: every account. */
  accountId: string | null
  folderId: string | null
  role: FolderRole | null
  filter: ReadFilter
  search: string | null
  offset: number
  /** At most 200. */
  limit: number
  /** Only this half of Inbox folders; other folders ignore it. */
  focus?: Focus | null
}

export interface MessagePage {
  items: MessageListItem[]
  /** The number of all matches, whatever the offset and limit. */
  total: number
}

export type MoveTarget = { role: FolderRole } | { folderId: string }

/** Interface-only: its keys travel beside "ids", and an absent key leaves that flag alone. */
export interface FlagChange {
  seen?: boolean
  flagged?: boolean
}

export interface Mailto {
  to: string
  cc: string
  bcc: string
  subject: string
  body: string
}

// ---- Compose and outbox -------------------------------------------------------------------------

export interface DraftAttachment {
  path: string
  fileName: string
  size: number
}

export interface Draft {
  accountId: string
  /** The recipient fields as typed; the back end parses and checks them. */
  to: string
  cc: string
  bcc: string
  subject: string
  bodyText: string
  inReplyTo: string | null
  references: string[]
  attachments: DraftAttachment[]
  /** The message to mark answered once this one is delivered. */
  replyToMessageId: string | null
  /** Message-ID of the saved copy in Drafts that this draft replaces. */
  draftMessageId: string | null
}

export interface DraftSaved {
  draftMessageId: string
}

export interface DraftCheck {
  estimatedBytes: number
  limitBytes: number
}

export type FailureReason = 'rejected' | 'gave_up' | 'too_large' | 'unconfirmed'

/** The back end's outbox state exactly as stored, hence its snake_case keys. */
export type OutboxState =
  | { state: 'queued'; next_attempt_at: number; maybe_sent: boolean }
  | { state: 'sending'; started_at: number }
  | { state: 'sent'; at: number }
  | { state: 'failed'; reason: FailureReason; message: string }
  | { state: 'cancelled' }

/** The back end's `OutboxDto`. */
export interface OutboxEntry {
  id: string
  accountId: string
  to: Mailbox[]
  subject: string
  preview: string
  createdAt: number
  attempts: number
  status: OutboxState
  /** Upload progress from 0 to 1 while sending; the desktop back end always sends null. */
  progress: number | null
}

// ---- Signatures and automatic replies -----------------------------------------------------------

export interface SignatureImage {
  mimeType: string
  /** Base64. */
  data: string
  /** Pixels shown in messages. */
  width: number
  naturalWidth: number
  naturalHeight: number
}

export interface Signature {
  /** Cleaned HTML. */
  html: string
  /** The plain text compose shows. */
  text: string
  image?: SignatureImage
}

export interface NamedSignature extends Signature {
  id: string
  name: string
}

export interface SignatureSet {
  items: NamedSignature[]
  defaultNew: string | null
  defaultReply: string | null
}

export interface Vacation {
  enabled: boolean
  subject: string
  message: string
  /** First day "YYYY-MM-DD", or null: from now. */
  start: string | null
  /** Last day, or null: until switched off. */
  end: string | null
  /** Days before the same sender gets the reply again. */
  days: number
}

export interface OutOfOffice {
  accountId: string
  available: boolean
  /** Why automatic replies are unavailable, in plain words. */
  message: string | null
  active: boolean
  settings: Vacation
}

// ---- Contacts and calendars ---------------------------------------------------------------------

/** "changed" and "deleted" wait to be sent to the server. */
export type ContactState = 'synced' | 'changed' | 'deleted'

export interface Contact {
  id: string
  /** null: kept on this device only. */
  accountId: string | null
  uid: string
  name: string
  emails: string[]
  phones: string[]
  organization: string
  title: string
  notes: string
  state: ContactState
}

export interface ContactInput {
  id?: string
  accountId: string | null
  name: string
  emails: string[]
  phones: string[]
  organization: string
  title: string
  notes: string
}

export type SyncRunState = 'synced' | 'unavailable' | 'error'

/** One account's outcome of a contacts or calendar synchronisation; both runs answer the same record. */
export interface AddressBookStatus {
  accountId: string
  state: SyncRunState
  message: string | null
}

export type CalendarStatus = AddressBookStatus

/** The back end's `mail_store::calendar::Calendar`. */
export interface CalendarInfo {
  id: string
  accountId: string
  name: string
  /** "#RRGGBB" or "#RRGGBBAA" from the server. */
  color: string | null
}

/** "custom" is a rule the editor cannot show; it is left unchanged. */
export type Repeat = 'none' | 'daily' | 'weekly' | 'monthly' | 'yearly' | 'custom'

export type PartStat = 'accepted' | 'declined' | 'tentative' | 'needs-action'

/** The back end's `mail_core::ical::Person`. */
export interface EventPerson {
  email: string
  name: string | null
  /** The participation status in lower case; other calendar words pass through unchanged. */
  status: PartStat | (string & {}) | null
}

/** One occurrence. */
export interface CalendarEvent {
  /** The stored event; a whole series shares it. */
  id: string
  calendarId: string
  accountId: string
  color: string | null
  uid: string
  /** For one date of a series: its start as the series' rule places it, which names that date. */
  recurrenceId: number | null
  title: string
  location: string
  notes: string
  /** Unix seconds; all-day events run from midnight UTC of the first day. */
  start: number
  /** Exclusive: midnight UTC after the last day for all-day events. */
  end: number
  allDay: boolean
  repeat: Repeat
  recurring: boolean
  organizer: EventPerson | null
  attendees: EventPerson[]
  tentative: boolean
  /** Minutes before the start; 0 is at the start. */
  reminders: number[]
}

/** The back end's `EventSave`. */
export interface EventInput {
  /** Present for an edit. */
  id?: string
  calendarId: string
  title: string
  location: string
  notes: string
  allDay: boolean
  start: number
  end: number
  /** "keep" leaves a series' rule alone. */
  repeat: Exclude<Repeat, 'custom'> | 'keep'
  /** The device's IANA zone name. */
  timeZone: string
  /** null leaves an edited event's reminders unchanged. */
  reminders: number[] | null
}

export type Answer = 'accepted' | 'tentative' | 'declined'

/** The calendar's METHOD in upper case; a calendar may carry other words than these four. */
export type InvitationMethod = 'REQUEST' | 'CANCEL' | 'REPLY' | 'PUBLISH' | (string & {})

/** The invitation's event need not be in a calendar, so it carries no calendar keys. */
export type InvitationEvent = Omit<CalendarEvent, 'id' | 'calendarId' | 'accountId' | 'color'>

export interface InvitationView {
  method: InvitationMethod
  event: InvitationEvent
  sequence: number
  /** Your answer as listed in the invitation. */
  myStatus: string | null
  /** For a "REPLY": who answered, with the answer in "status". */
  replier: EventPerson | null
  /** The same event in your calendar. */
  calendarEventId: string | null
  /** Your answer as saved there. */
  savedStatus: string | null
  /** For a "REPLY": the calendar does not show this answer yet. */
  replyPending: boolean
  /** The account has a calendar to save to. */
  hasCalendar: boolean
  /** Why this message can't change the event in your calendar; null when it can. */
  refusal?: string | null
}

// ---- Settings, status and updates ---------------------------------------------------------------

export type ThemeSetting = 'system' | 'light' | 'dark'

export type MarkReadSetting = 'open' | 'delay' | 'manual'

export interface DeviceFeatures {
  tray: boolean
  startAtLogin: boolean
}

export interface Settings {
  theme: ThemeSetting
  remoteImages: 'block' | 'allow'
  notifications: boolean
  /** The chime with each new-mail notification. */
  sound: boolean
  /** Seconds Send waits so it can be taken back; 0 sends at once. */
  undoSendSecs: number
  markRead: MarkReadSetting
  /** Group replies into conversations. */
  threads: boolean
  focusedInbox: boolean
  /** Minutes between checks for servers that cannot announce new mail. */
  checkEveryMins: number
  markReadDelaySecs: number
  eventReminders: boolean
  /** Minutes before new events; -1 for none. */
  defaultReminderMins: number
  closeToTray: boolean
  startAtLogin: boolean
  /** Read only: what this device offers. */
  device: DeviceFeatures
}

export type SyncState = 'syncing' | 'idle' | 'offline' | 'error'

export interface SyncStatus {
  accountId: string
  state: SyncState
  /** Unix seconds when "idle", else null. */
  lastSyncedAt: number | null
  message: string | null
}

export interface UpdateInfo {
  version: string
  notes: string
  /** "install": the program can update itself; "download": open "page". */
  how: 'install' | 'download'
  page: string
}

// ---- Events -------------------------------------------------------------------------------------

export interface MailEvents {
  'mail://sync-status': SyncStatus
  'mail://changed': { accountId: string; folderIds: string[] }
  /** The whole outbox. */
  'mail://outbox-changed': { entries: OutboxEntry[] }
  /** The back end shows the desktop notification itself when enabled. */
  'mail://new-mail': { accountId: string; count: number }
  'mail://accounts-changed': Record<string, never>
  'mail://contacts-changed': { books: AddressBookStatus[] }
  /** Each account's status after a calendar synchronisation; empty after a change made here. */
  'mail://calendar-changed': { calendars: CalendarStatus[] }
  /** A mailto: link opened while the program runs. */
  'mail://mailto': { url: string }
  /** The tray icon's New message. */
  'mail://compose': Record<string, never>
  /** A click on a new-mail notification: that message, or with null the Inbox. */
  'mail://open-message': { accountId: string; messageId: string | null }
}

export type MailEventName = keyof MailEvents

export const MAIL_EVENT_NAMES = [
  'mail://sync-status',
  'mail://changed',
  'mail://outbox-changed',
  'mail://new-mail',
  'mail://accounts-changed',
  'mail://contacts-changed',
  'mail://calendar-changed',
  'mail://mailto',
  'mail://compose',
  'mail://open-message',
] as const satisfies readonly MailEventName[]

// ---- The contract -------------------------------------------------------------------------------

/** `listMessages` takes the query with the conversation flag beside it; "threads" defaults to false. */
export type ListMessagesRequest = ListQuery & { threads?: boolean }

/**
 * One method per back-end command (66) and `on` for the pushed events. Every method rejects only
 * with a `MailError`. Methods are grouped as the back end's modules are.
 */
export interface MailApi {
  // accounts
  suggestServers(email: string): Promise<ServerSuggestion | null>
  addAccount(input: NewAccountInput): Promise<Account>
  addOAuthAccount(input: OAuthAccountInput): Promise<Account>
  updateAccount(id: string, patch: AccountPatch): Promise<Account>
  removeAccount(id: string): Promise<void>
  listAccounts(): Promise<Account[]>

  // mail
  suggestRecipients(query: string): Promise<Mailbox[]>
  listFolders(accountId: string): Promise<Folder[]>
  listMessages(request: ListMessagesRequest): Promise<MessagePage>
  getThread(id: string): Promise<MessageListItem[]>
  previewBody(body: string): Promise<string>
  /** A null focus removes the rule. */
  setFocusRule(sender: string, focus: Focus | null, wholeDomain: boolean): Promise<void>
  getMessage(id: string, allowRemote: boolean): Promise<MessageDetail>
  setFlags(ids: string[], change: FlagChange): Promise<void>
  moveMessages(ids: string[], target: MoveTarget): Promise<void>
  deleteForever(ids: string[]): Promise<void>
  /** null (or nothing): every account. */
  syncNow(accountId?: string | null): Promise<void>
  openExternal(url: string): Promise<void>

  // folders
  /** A null parent puts the folder at the top. */
  createFolder(accountId: string, name: string, parentId: string | null): Promise<void>
  renameFolder(folderId: string, name: string): Promise<void>
  deleteFolder(folderId: string): Promise<void>

  // mailto
  /** The link the program was started with, handed out once. */
  takeMailto(): Promise<Mailto | null>
  parseMailto(url: string): Promise<Mailto | null>

  // attachments
  /** Where it was saved, or null when the user cancelled. */
  saveAttachment(messageId: string, index: number): Promise<string | null>
  /** The file's raw bytes. */
  previewAttachment(messageId: string, index: number): Promise<Uint8Array>
  openAttachment(messageId: string, index: number): Promise<void>
  pickAttachments(): Promise<DraftAttachment[]>

  // message_tools
  saveMessage(messageId: string): Promise<string | null>
  messageSource(messageId: string): Promise<string>
  printHtml(html: string, title: string): Promise<void>

  // outbox
  checkDraft(draft: Draft): Promise<DraftCheck>
  sendMessage(draft: Draft): Promise<OutboxEntry>
  saveDraft(draft: Draft): Promise<DraftSaved>
  attachmentsForDraft(messageId: string): Promise<DraftAttachment[]>
  listOutbox(): Promise<OutboxEntry[]>
  outboxSendNow(id: string): Promise<void>
  outboxCancel(id: string): Promise<void>
  outboxEdit(id: string): Promise<Draft>

  // updates
  checkForUpdate(): Promise<UpdateInfo | null>
  installUpdate(): Promise<void>

  // contacts
  listContacts(query: string): Promise<Contact[]>
  getContact(id: string): Promise<Contact>
  saveContact(contact: ContactInput): Promise<Contact>
  deleteContact(id: string): Promise<void>
  syncContacts(): Promise<AddressBookStatus[]>

  // calendar
  listCalendars(): Promise<CalendarInfo[]>
  listEvents(from: number, to: number): Promise<CalendarEvent[]>
  getEvent(id: string): Promise<CalendarEvent>
  saveEvent(event: EventInput): Promise<CalendarEvent>
  /** A null occurrence deletes the whole event or series. */
  deleteEvent(id: string, occurrence: number | null): Promise<void>
  syncCalendars(): Promise<CalendarStatus[]>

  // invitations (each "id" names the message that holds the invitation)
  answerInvitation(id: string, answer: Answer, notify: boolean): Promise<InvitationView>
  removeCancelledEvent(id: string): Promise<InvitationView>
  applyInvitationReply(id: string): Promise<InvitationView>

  // out_of_office
  getOutOfOffice(accountId: string): Promise<OutOfOffice>
  setOutOfOffice(accountId: string, settings: Vacation): Promise<OutOfOffice>

  // signatures
  getSignature(accountId: string, reply?: boolean): Promise<Signature | null>
  listSignatures(accountId: string): Promise<SignatureSet>
  /** A null id creates a signature; the picture stays. */
  saveSignature(accountId: string, id: string | null, name: string, html: string): Promise<SignatureSet>
  deleteSignature(accountId: string, id: string): Promise<SignatureSet>
  setSignatureDefaults(
    accountId: string,
    defaultNew: string | null,
    defaultReply: string | null,
  ): Promise<SignatureSet>
  /** null when the user cancelled the file choice. */
  setSignatureImage(accountId: string, id: string): Promise<SignatureSet | null>
  setSignatureImageWidth(accountId: string, id: string, width: number): Promise<SignatureSet>
  removeSignatureImage(accountId: string, id: string): Promise<SignatureSet>

  // settings
  getSettings(): Promise<Settings>
  setSettings(settings: Settings): Promise<Settings>

  /** Subscribes to one event; the returned function stops the subscription. */
  on<E extends MailEventName>(event: E, handler: (payload: MailEvents[E]) => void): () => void
}

/** The names of the 66 command methods (everything but `on`). */
export type MailCommand = Exclude<keyof MailApi, 'on'>
