// Sample data of the development back end: two accounts with their folders, nine messages over four
// days, three outbox entries, the settings, and the fixed tables and bytes the imitation answers with.
// Everything lies around one fixed Friday morning. Imports only the contract's types and Base64.
import { base64ToBytes } from '../../lib/base64'
import type {
  Account,
  DraftAttachment,
  Folder,
  FolderRole,
  MessageDetail,
  OutboxEntry,
  ServerSuggestion,
  Settings,
} from '../types'

/** A stored message: the detail plus the HTML shown once remote pictures are allowed. */
export interface MockMessage extends MessageDetail {
  remoteHtml?: string
}

/** A folder as the imitation keeps it; counts are worked out from the messages when listed. */
export type MockFolder = Omit<Folder, 'unread' | 'total'>

/** Friday 13 November 2026, 09:30 UTC. */
export const SAMPLE_NOW = 1794562200

const MINUTE = 60
const HOUR = 3600
const DAY = 86400
const MIB = 1024 * 1024

export const ACCOUNT_COLORS = ['#2450C8', '#0F7B6C', '#8A3FB0', '#B5471B', '#1E6B3A', '#A1356B'] as const

/** Headers and structure an encoded message adds to its parts. */
export const HEADER_ALLOWANCE_BYTES = 16384
export const DEFAULT_SIZE_LIMIT_BYTES = 25 * MIB

export const SERVER_SUGGESTIONS: Readonly<Record<string, ServerSuggestion>> = {
  'gmail.com': {
    imap: { host: 'imap.gmail.com', port: 993, security: 'tls' },
    smtp: { host: 'smtp.gmail.com', port: 465, security: 'tls' },
    auth: 'google',
  },
  'outlook.com': {
    imap: { host: 'outlook.office365.com', port: 993, security: 'tls' },
    smtp: { host: 'smtp.office365.com', port: 587, security: 'starttls' },
    auth: 'microsoft',
  },
  'yahoo.com': {
    imap: { host: 'imap.mail.yahoo.com', port: 993, security: 'tls' },
    smtp: { host: 'smtp.mail.yahoo.com', port: 465, security: 'tls' },
    auth: 'password',
  },
  'tovik.example': {
    imap: { host: 'mail.tovik.example', port: 993, security: 'tls' },
    smtp: { host: 'mail.tovik.example', port: 465, security: 'tls' },
    auth: 'password',
  },
}

/** The address a sign-in account gets when the user typed none. */
export const OAUTH_PLACEHOLDER_ADDRESS = {
  google: 'you@gmail.com',
  microsoft: 'you@outlook.com',
} as const

const WORK = 'acc-work'
const HOME = 'acc-home'

export const SAMPLE_ACCOUNTS: Account[] = [
  {
    id: WORK,
    email: 'mira@fjordline.example',
    displayName: 'Mira Kovač',
    auth: 'password',
    color: ACCOUNT_COLORS[0],
    imap: { host: 'imap.fjordline.example', port: 993, security: 'tls' },
    smtp: { host: 'smtp.fjordline.example', port: 465, security: 'tls' },
    sizeLimitBytes: 25 * MIB,
    createdAt: SAMPLE_NOW - 180 * DAY,
  },
  {
    id: HOME,
    email: 'mira.kovac@homebox.example',
    displayName: 'Mira',
    auth: 'password',
    color: ACCOUNT_COLORS[1],
    imap: { host: 'imap.homebox.example', port: 993, security: 'tls' },
    smtp: { host: 'smtp.homebox.example', port: 587, security: 'starttls' },
    sizeLimitBytes: 20 * MIB,
    createdAt: SAMPLE_NOW - 90 * DAY,
  },
]

const ROLE_FOLDERS: ReadonlyArray<{ path: string; name: string; role: FolderRole }> = [
  { path: 'INBOX', name: 'Inbox', role: 'inbox' },
  { path: 'Drafts', name: 'Drafts', role: 'drafts' },
  { path: 'Sent', name: 'Sent', role: 'sent' },
  { path: 'Archive', name: 'Archive', role: 'archive' },
  { path: 'Spam', name: 'Spam', role: 'junk' },
  { path: 'Trash', name: 'Trash', role: 'trash' },
]

/** The six role folders every account starts with; ids are the account id, ":" and the path. */
export function roleFolders(accountId: string, delimiter: string): MockFolder[] {
  return ROLE_FOLDERS.map((f) => ({ id: `${accountId}:${f.path}`, accountId, ...f, delimiter }))
}

function ownFolder(accountId: string, path: string, name: string, delimiter: string): MockFolder {
  return { id: `${accountId}:${path}`, accountId, path, name, role: 'other', delimiter }
}

export const SAMPLE_FOLDERS: MockFolder[] = [
  ...roleFolders(WORK, '/'),
  ownFolder(WORK, 'Projects', 'Projects', '/'),
  ownFolder(WORK, 'Projects/Harbour', 'Harbour', '/'),
  // "Clients" itself is no folder: only a level of the path.
  ownFolder(WORK, 'Clients/Acme', 'Acme', '/'),
  // The server path in IMAP modified UTF-7; the name decoded.
  ownFolder(WORK, 'R&AOk-sum&AOk-s', 'Résumés', '/'),
  ...roleFolders(HOME, '.'),
  ownFolder(HOME, 'Family', 'Family', '.'),
  ownFolder(HOME, 'Family.Trips', 'Trips', '.'),
]

const ME_WORK = { name: 'Mira Kovač', address: 'mira@fjordline.example' }
const ME_HOME = { name: 'Mira', address: 'mira.kovac@homebox.example' }
const PRIYA = { name: 'Priya Raman', address: 'priya@harbourworks.example' }
const JONAS = { name: 'Jonas Berg', address: 'jonas@fjordline.example' }
const LUKA = { name: 'Luka Kovač', address: 'luka@homebox.example' }

const PLAN_ID = 'plan-2026q1.mira@fjordline.example'
const TRIP_ID = 'trip-split.luka@homebox.example'

/** A message with every field the sample does not give at its empty value. */
export function mockMessage(
  fields: Partial<MockMessage> & Pick<MockMessage, 'id' | 'accountId' | 'folderId'>,
): MockMessage {
  const text = fields.text ?? ''
  return {
    from: null,
    to: [],
    subject: '',
    preview: text.replace(/\s+/g, ' ').trim().slice(0, 160),
    date: null,
    unread: false,
    flagged: false,
    answered: false,
    hasAttachments: (fields.attachments ?? []).length > 0,
    threadCount: 1,
    cc: [],
    replyTo: [],
    html: null,
    text: null,
    blockedRemoteImages: 0,
    attachments: [],
    messageIdHeader: null,
    inReplyTo: null,
    references: [],
    invitation: null,
    ...fields,
  }
}

export const SAMPLE_MESSAGES: MockMessage[] = [
  mockMessage({
    id: 'm1',
    accountId: WORK,
    folderId: `${WORK}:INBOX`,
    from: PRIYA,
    to: [ME_WORK],
    cc: [JONAS],
    subject: 'Re: Harbour quarterly plan',
    date: SAMPLE_NOW - 48 * MINUTE,
    unread: true,
    text:
      'Hi Mira,\n\nThe plan reads well. I marked two dates in the PDF and added a photo of the pier ' +
      'so we agree on the site.\n\nPriya',
    attachments: [
      { index: 0, fileName: 'Harbour-plan-Q1.pdf', mimeType: 'application/pdf', size: 248331, preview: 'pdf' },
      { index: 1, fileName: 'pier.png', mimeType: 'image/png', size: 96512, preview: 'image' },
    ],
    messageIdHeader: 'reply-7c41.priya@harbourworks.example',
    inReplyTo: PLAN_ID,
    references: [PLAN_ID],
  }),
  mockMessage({
    id: 'm2',
    accountId: WORK,
    folderId: `${WORK}:INBOX`,
    from: { name: 'Nordic Design Weekly', address: 'newsletter@nordicdesign.example' },
    to: [ME_WORK],
    subject: 'This week: harbour lights and winter type',
    date: SAMPLE_NOW - 15 * HOUR - 25 * MINUTE,
    unread: true,
    text: 'Harbour lights, a winter typeface and three studios to follow this season.',
    html:
      '<h1>Harbour lights</h1><p>A winter typeface and three studios to follow this season.</p>' +
      '<p>Read the whole issue on our site.</p>',
    remoteHtml:
      '<h1>Harbour lights</h1><img src="https://images.nordicdesign.example/lights.jpg" alt="Harbour lights" ' +
      'width="560"><p>A winter typeface and three studios to follow this season.</p>' +
      '<p>Read the whole issue on our site.</p>',
    blockedRemoteImages: 1,
    messageIdHeader: 'issue-318@nordicdesign.example',
  }),
  mockMessage({
    id: 'm3',
    accountId: WORK,
    folderId: `${WORK}:INBOX`,
    from: { name: 'Fjordline Calendar', address: 'noreply@calendar.fjordline.example' },
    to: [ME_WORK],
    subject: 'Invitation: Budget check-in, Tue 17 Nov 10:00',
    date: SAMPLE_NOW - DAY - 20 * MINUTE,
    unread: true,
    text: 'Jonas Berg invited you to Budget check-in on Tuesday 17 November, 10:00 to 10:30, room Skagen.',
    messageIdHeader: 'notice-5521@calendar.fjordline.example',
  }),
  mockMessage({
    id: 'm4',
    accountId: WORK,
    folderId: `${WORK}:INBOX`,
    from: JONAS,
    to: [ME_WORK],
    subject: 'Contract draft for Acme',
    date: SAMPLE_NOW - 2 * DAY + 5 * HOUR + 50 * MINUTE,
    answered: true,
    text: 'Here is version three of the Acme contract. Clause 7 changed after their call.\n\nJonas',
    attachments: [
      { index: 0, fileName: 'Acme-contract-v3.pdf', mimeType: 'application/pdf', size: 412880, preview: 'pdf' },
    ],
    messageIdHeader: 'acme-v3.jonas@fjordline.example',
  }),
  mockMessage({
    id: 'm5',
    accountId: WORK,
    folderId: `${WORK}:Clients/Acme`,
    from: { name: 'Acme Procurement', address: 'orders@acme.example' },
    to: [ME_WORK],
    subject: 'Purchase order 4471',
    date: SAMPLE_NOW - 3 * DAY + 90 * MINUTE,
    flagged: true,
    text: 'Please find purchase order 4471 confirmed for delivery in week 49.',
    messageIdHeader: 'po-4471@acme.example',
  }),
  mockMessage({
    id: 'm6',
    accountId: WORK,
    folderId: `${WORK}:Sent`,
    from: ME_WORK,
    to: [PRIYA],
    cc: [JONAS],
    subject: 'Harbour quarterly plan',
    date: SAMPLE_NOW - 3 * DAY + 7 * HOUR + 15 * MINUTE,
    text: 'Hi Priya,\n\nAttached thoughts on the first quarter. Can you check the dates?\n\nMira',
    messageIdHeader: PLAN_ID,
  }),
  mockMessage({
    id: 'm7',
    accountId: HOME,
    folderId: `${HOME}:INBOX`,
    from: LUKA,
    to: [ME_HOME],
    replyTo: [{ name: 'Kovač family', address: 'family@lists.homebox.example' }],
    subject: 'Sunday lunch?',
    date: SAMPLE_NOW - 95 * MINUTE,
    unread: true,
    text: 'Lunch at ours on Sunday at one? Reply to the family list so everyone sees it.',
    messageIdHeader: 'lunch.luka@homebox.example',
  }),
  mockMessage({
    id: 'm8',
    accountId: HOME,
    folderId: `${HOME}:INBOX`,
    from: { name: 'Photo Vault', address: 'share@photovault.example' },
    to: [ME_HOME],
    subject: 'Your album export is ready',
    date: SAMPLE_NOW - 2 * DAY + 10 * HOUR + 44 * MINUTE,
    text: 'The album "Split, September" is attached as one archive.',
    attachments: [
      { index: 0, fileName: 'Split-September.zip', mimeType: 'application/zip', size: 18 * MIB, preview: null },
    ],
    messageIdHeader: 'export-90210@photovault.example',
  }),
  mockMessage({
    id: 'm9',
    accountId: HOME,
    folderId: `${HOME}:Drafts`,
    from: ME_HOME,
    to: [LUKA],
    subject: 'Re: Trip to Split',
    date: SAMPLE_NOW - DAY + 12 * HOUR,
    text: 'The ferry times are attached; the 7:30 one looks best.',
    attachments: [
      { index: 0, fileName: 'ferry-times.txt', mimeType: 'text/plain', size: 1204, preview: 'text' },
    ],
    messageIdHeader: 'draft-split.mira@homebox.example',
    inReplyTo: TRIP_ID,
    references: [TRIP_ID],
  }),
]

export const SAMPLE_OUTBOX: OutboxEntry[] = [
  {
    id: 'ob1',
    accountId: WORK,
    to: [{ name: null, address: 'priya@harbourworks.example' }],
    subject: 'Pier photos',
    preview: 'The photos from Tuesday, as promised.',
    createdAt: SAMPLE_NOW - 6 * MINUTE,
    attempts: 2,
    status: { state: 'queued', next_attempt_at: SAMPLE_NOW + 40, maybe_sent: false },
    progress: null,
  },
  {
    id: 'ob2',
    accountId: WORK,
    to: [{ name: null, address: 'jonas@fjordline.example' }],
    subject: 'Signed contract',
    preview: 'Signed and scanned, see the attachment.',
    createdAt: SAMPLE_NOW - MINUTE,
    attempts: 1,
    status: { state: 'sending', started_at: SAMPLE_NOW - 20 },
    progress: 0.64,
  },
  {
    id: 'ob3',
    accountId: HOME,
    to: [{ name: null, address: 'luka@homebox.example' }],
    subject: 'All the trip videos',
    preview: 'Every video from the trip in one go.',
    createdAt: SAMPLE_NOW - 2 * HOUR,
    attempts: 0,
    status: {
      state: 'failed',
      reason: 'too_large',
      message: `message is about ${31 * MIB} bytes once encoded; the server accepts ${20 * MIB}`,
    },
    progress: null,
  },
]

/** The back end's defaults, with both device features offered. */
export const SAMPLE_SETTINGS: Settings = {
  theme: 'system',
  remoteImages: 'block',
  notifications: true,
  sound: true,
  undoSendSecs: 5,
  markRead: 'open',
  threads: true,
  focusedInbox: false,
  checkEveryMins: 2,
  markReadDelaySecs: 3,
  eventReminders: true,
  defaultReminderMins: 15,
  closeToTray: true,
  startAtLogin: false,
  device: { tray: true, startAtLogin: true },
}

export const SAMPLE_PICKED: DraftAttachment[] = [
  { path: '/home/you/Documents/Project brief.pdf', fileName: 'Project brief.pdf', size: 186 * 1024 },
]

/** A 1×1 PNG picture. */
export const PREVIEW_PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

export function previewPngBytes(): Uint8Array {
  return base64ToBytes(PREVIEW_PNG_BASE64)
}

/** A one-page PDF that reads "Sample attachment", with a cross-reference table that matches it. */
export function previewPdfBytes(): Uint8Array {
  const stream = 'BT /F1 24 Tf 72 720 Td (Sample attachment) Tj ET'
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ' +
      '/Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ]
  let pdf = '%PDF-1.4\n'
  const offsets: number[] = []
  objects.forEach((body, i) => {
    offsets.push(pdf.length)
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`
  })
  const xref = pdf.length
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return new TextEncoder().encode(pdf)
}

export function previewTextBytes(): Uint8Array {
  return new TextEncoder().encode('Sample attachment text.\nSecond line.')
}

/** The signature picture the imitation attaches: a PNG shown 320 pixels wide, natural 640 × 160. */
export const SIGNATURE_IMAGE = {
  mimeType: 'image/png',
  data: PREVIEW_PNG_BASE64,
  width: 320,
  naturalWidth: 640,
  naturalHeight: 160,
} as const
