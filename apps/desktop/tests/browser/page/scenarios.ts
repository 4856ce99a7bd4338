// Named set-ups of the development back end for the browser tests. Every scenario runs on the sample
// data's fixed clock unless the test page is given another instant.
import { bulkMessages } from '../../../src/api/mock/mockBulk'
import {
  mockMessage,
  PREVIEW_PNG_BASE64,
  SAMPLE_ACCOUNTS,
  SAMPLE_MESSAGES,
  SAMPLE_NOW,
  SAMPLE_SETTINGS,
} from '../../../src/api/mock/mockData'
import type { MockOptions } from '../../../src/api/mock/mockMailApi'
import type { Account, Contact, Settings, UpdateInfo } from '../../../src/api/types'
import { composeBenchOptions, composeOptions } from './composeMail'
import { busyMonth, INVITATION_MESSAGES } from './invitations'
import { hostileHtmlMessages, hostileTexts, hostileThread, READER_MESSAGES } from './readerMail'

function withSettings(change: Partial<Settings>): MockOptions {
  return { settings: { ...SAMPLE_SETTINGS, ...change } }
}

/** Every hostile text as a subject, a sender's name and a preview in the work Inbox. */
function hostile(): MockOptions {
  const texts = hostileTexts()
  const messages = texts.map((text, i) =>
    mockMessage({
      id: `hostile-${i}`,
      accountId: 'acc-work',
      folderId: 'acc-work:INBOX',
      from: { name: text, address: `sender${i}@hostile.example` },
      subject: text,
      preview: text,
      date: SAMPLE_NOW - 60 * (i + 1),
      unread: true,
    }),
  )
  return { messages: [...SAMPLE_MESSAGES, ...messages] }
}

/** Enough plain rows that a reload is capped at 200 while more are shown. */
function many(): MockOptions {
  return { ...withSettings({ threads: false }), messages: bulkMessages({ count: 320, seed: 3, newest: SAMPLE_NOW }) }
}

/** 100,000 generated messages in one Inbox, conversations on. */
function huge(): MockOptions {
  return { messages: bulkMessages({ count: 100_000, seed: 1, newest: SAMPLE_NOW }), accounts: SAMPLE_ACCOUNTS.slice(0, 1) }
}

const UPDATE: UpdateInfo = {
  version: '0.4.0',
  notes: 'Faster search and a calmer message list.',
  how: 'install',
  page: 'https://tovik.example/download',
}

function contact(part: Partial<Contact> & Pick<Contact, 'id'>): Contact {
  return { accountId: null, uid: part.id, name: '', emails: [], phones: [], organization: '', title: '', notes: '', state: 'synced', ...part }
}

/** Saved contacts: one with two addresses, one saved in capitals, one with a phone number only, one waiting to sync. */
const CONTACTS: Contact[] = [
  contact({
    id: 'c-ana',
    accountId: 'acc-work',
    name: 'Ana Lund',
    emails: ['ana@fjordline.example', 'ana.lund@homebox.example'],
    phones: ['+47 400 00 001'],
    organization: 'Fjordline',
    title: 'Skipper',
    notes: 'Prefers mornings.',
  }),
  contact({ id: 'c-priya', name: 'Priya Raman', emails: ['PRIYA@harbourworks.example'], organization: 'Harbourworks' }),
  contact({ id: 'c-phone', phones: ['+47 900 12 345'] }),
  contact({ id: 'c-jonas', accountId: 'acc-work', name: 'Jonas Berg', emails: ['jonas@fjordline.example'], state: 'changed' }),
]

/** Every hostile text as a contact's name, company, job title, phone and notes. */
function contactsHostile(): MockOptions {
  const contacts = hostileTexts().map((text, i) =>
    contact({ id: `hc-${i}`, name: text, organization: text, title: text, phones: [text], notes: text, emails: [`h${i}@hostile.example`] }),
  )
  return { contacts }
}

/** Every hostile text stored as a signature, as a back end that cleaned nothing would hand it over. */
function signaturesHostile(): MockOptions {
  const items = hostileTexts().map((html, i) => ({ id: `hs-${i}`, name: `Hostile ${i}`, html, text: '' }))
  return { accounts: SAMPLE_ACCOUNTS.slice(0, 1), signatureSets: { 'acc-work': { items, defaultNew: null, defaultReply: null } } }
}

const GOOGLE_ACCOUNT: Account = {
  ...SAMPLE_ACCOUNTS[1],
  id: 'acc-google',
  email: 'mira.kovac@gmail.com',
  displayName: 'Mira K',
  auth: 'google',
  imap: { host: 'imap.gmail.com', port: 993, security: 'tls' },
}

const LAZY: Readonly<Record<string, () => MockOptions>> = {
  hostile,
  'contacts-hostile': contactsHostile,
  'signatures-hostile': signaturesHostile,
  /** Every hostile text as a message's HTML, one message each, conversations off. */
  'hostile-html': () => ({ ...withSettings({ threads: false, markRead: 'manual' }), messages: hostileHtmlMessages() }),
  /** Every hostile text as an earlier message of one conversation, in the dark theme. */
  'hostile-thread-dark': () => ({ ...withSettings({ threads: false, markRead: 'manual', theme: 'dark' }), messages: hostileThread() }),
  many,
  huge,
  compose: composeOptions,
  'compose-bench': composeBenchOptions,
}

export function scenarioOptions(name: string): MockOptions | undefined {
  return LAZY[name]?.() ?? SCENARIOS[name]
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
  /** The Inbox split into Focused and Other. */
  focused: withSettings({ focusedInbox: true }),
  /** Messages count as read after a short look, or only when the user says so. */
  'read-delay': withSettings({ markRead: 'delay', markReadDelaySecs: 1 }),
  'read-manual': withSettings({ markRead: 'manual' }),
  /** The sample mail with messages carrying an invitation, a cancellation and an answer. */
  invitations: { messages: [...SAMPLE_MESSAGES, ...INVITATION_MESSAGES] },
  /** The sample mail with a newsletter, mail that tries to load from outside and plain HTML. */
  reader: { messages: [...SAMPLE_MESSAGES, ...READER_MESSAGES] },
  'reader-dark': { ...withSettings({ theme: 'dark' }), messages: [...SAMPLE_MESSAGES, ...READER_MESSAGES] },
  /** Calendars that belong to no account: nothing to add events to. */
  'calendar-readonly': {
    calendars: [{ id: 'cal-shared', accountId: 'acc-gone', name: 'Shared', color: null }],
    events: [],
  },
  /** Saved contacts; the home account's address book failed to sync. */
  contacts: {
    contacts: CONTACTS,
    books: [
      { accountId: 'acc-work', state: 'synced', message: null },
      { accountId: 'acc-home', state: 'error', message: 'The address book server did not answer.' },
    ],
  },
  /** No address book synchronised: new contacts stay on this device. */
  'contacts-local': { books: [] },
  /** A device without a tray, and one with a tray but no start at login. */
  'settings-notray': withSettings({ device: { tray: false, startAtLogin: false } }),
  'settings-tray-only': withSettings({ device: { tray: true, startAtLogin: false } }),
  /** A password account with a 300 px picture in its signature, a Google account, and one whose server keeps no automatic replies. */
  'settings-accounts': {
    accounts: [SAMPLE_ACCOUNTS[0], GOOGLE_ACCOUNT],
    signatureSets: {
      'acc-work': {
        items: [
          {
            id: 'sig-full',
            name: 'Full',
            html: '<div>Mira Kovač</div><div>Fjordline</div>',
            text: 'Mira Kovač\nFjordline',
            image: { mimeType: 'image/png', data: PREVIEW_PNG_BASE64, width: 300, naturalWidth: 300, naturalHeight: 80 },
          },
        ],
        defaultNew: 'sig-full',
        defaultReply: 'sig-full',
      },
    },
    outOfOffice: {
      'acc-google': {
        accountId: 'acc-google',
        available: false,
        message: 'This account’s server does not keep automatic replies.',
        active: false,
        settings: { enabled: false, subject: '', message: '', start: null, end: null, days: 1 },
      },
    },
  },
  /** One account only; its picture dialog is cancelled. */
  'one-account': { accounts: SAMPLE_ACCOUNTS.slice(0, 1), signaturePicture: null },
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
