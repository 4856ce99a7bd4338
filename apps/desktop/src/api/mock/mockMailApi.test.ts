// Tests of the development back end as screens rely on it: its calling convention (failNext, events
// before answers, copies), the sample data, mutations and refusals, simulated delivery on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MailError } from '../errors'
import type { Draft, InvitationView, ListQuery, MailEventName, MailEvents, OutboxEntry } from '../types'
import { SAMPLE_EVENTS } from './mockCalendar'
import { SAMPLE_ACCOUNTS, SAMPLE_MESSAGES, SAMPLE_NOW } from './mockData'
import { createMockMailApi, encodedSize, parseMailtoLink, signatureText, type MockMailApi } from './mockMailApi'

const DAY = 86400

const inbox: ListQuery = {
  accountId: null,
  folderId: null,
  role: 'inbox',
  filter: 'all',
  search: null,
  offset: 0,
  limit: 50,
}

function draftFor(fields: Partial<Draft> = {}): Draft {
  return {
    accountId: 'acc-work',
    to: 'Priya Raman <priya@harbourworks.example>',
    cc: '',
    bcc: '',
    subject: 'Dates',
    bodyText: 'The dates work for me.',
    inReplyTo: null,
    references: [],
    attachments: [],
    replyToMessageId: null,
    draftMessageId: null,
    ...fields,
  }
}

/** Records every event of the given names, in order, with what happened around them. */
function recorder(api: MockMailApi, names: MailEventName[]) {
  const log: Array<{ event: MailEventName; payload: unknown }> = []
  for (const event of names) api.on(event, (payload) => log.push({ event, payload }))
  return log
}

async function rejection(promise: Promise<unknown>): Promise<MailError> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(MailError)
  return error as MailError
}

describe('calling convention', () => {
  it('failNext makes exactly one call reject with that error', async () => {
    const api = createMockMailApi()
    api.failNext('listAccounts', { kind: 'storage', message: 'Couldn’t read or write the local mail database.' })
    const error = await rejection(api.listAccounts())
    expect(error).toMatchObject({ kind: 'storage', message: 'Couldn’t read or write the local mail database.' })
    await expect(api.listAccounts()).resolves.toHaveLength(2)
  })

  it('a failed call does nothing else', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://accounts-changed'])
    api.failNext('removeAccount', { kind: 'internal', message: 'x' })
    await rejection(api.removeAccount('acc-work'))
    expect(log).toEqual([])
    expect(await api.listAccounts()).toHaveLength(2)
  })

  it('sends a command’s events before its answer arrives', async () => {
    const api = createMockMailApi()
    const order: string[] = []
    api.on('mail://calendar-changed', (payload) => order.push(`event ${payload.calendars.length}`))
    const saving = api
      .saveEvent({
        calendarId: 'cal-work',
        title: '  Retro ',
        location: '',
        notes: '',
        allDay: false,
        start: SAMPLE_NOW,
        end: SAMPLE_NOW + 1800,
        repeat: 'none',
        timeZone: 'Europe/Oslo',
        reminders: null,
      })
      .then((event) => order.push(`answer ${event.title}`))
    expect(order).toEqual(['event 0'])
    await saving
    expect(order).toEqual(['event 0', 'answer Retro'])
  })

  it('answers copies, so a caller cannot change the stored state', async () => {
    const api = createMockMailApi()
    const [first] = await api.listAccounts()
    if (first) first.displayName = 'Changed by a screen'
    const [again] = await api.listAccounts()
    expect(again?.displayName).toBe('Mira Kovač')
  })

  it('hands each handler its own copy of the payload, and stops on request', async () => {
    const api = createMockMailApi()
    const seen: Array<MailEvents['mail://outbox-changed']> = []
    const stop = api.on('mail://outbox-changed', (payload) => {
      seen.push(payload)
      payload.entries.length = 0
    })
    api.on('mail://outbox-changed', (payload) => seen.push(payload))
    await api.outboxCancel('ob1')
    expect(seen[1]?.entries).toHaveLength(2)
    stop()
    await api.outboxCancel('ob3')
    expect(seen).toHaveLength(3)
  })

  it('turns an unexpected fault of the work into the fixed internal error', async () => {
    const api = createMockMailApi()
    // A query without a search text is allowed, but one of the wrong type trips the imitation.
    const error = await rejection(api.listMessages({ ...inbox, search: 42 as unknown as string }))
    expect(error).toMatchObject({ kind: 'internal', message: 'Something went wrong. Please try again.' })
  })
})

describe('options', () => {
  it('keeps only the data of the listed accounts', async () => {
    const onlyHome = SAMPLE_ACCOUNTS.filter((a) => a.id === 'acc-home')
    const api = createMockMailApi({ accounts: onlyHome })
    const page = await api.listMessages({ ...inbox, role: null })
    expect(new Set(page.items.map((m) => m.accountId))).toEqual(new Set(['acc-home']))
    expect((await api.listOutbox()).map((e) => e.id)).toEqual(['ob3'])
    expect((await api.listCalendars()).map((c) => c.id)).toEqual(['cal-home'])
    expect(await api.listFolders('acc-work')).toEqual([])
  })

  it('copies the options, so later changes to them do not reach the back end', async () => {
    const messages = structuredClone(SAMPLE_MESSAGES)
    const api = createMockMailApi({ messages })
    messages.length = 0
    expect((await api.listMessages({ ...inbox, role: null })).total).toBe(9)
  })

  it('reads a clock function on every use', async () => {
    let clock = 1000
    const api = createMockMailApi({ now: () => clock })
    const log = recorder(api, ['mail://sync-status'])
    clock = 2000
    await api.syncNow('acc-home')
    expect(log.map((e) => e.payload)).toEqual([
      { accountId: 'acc-home', state: 'syncing', lastSyncedAt: null, message: null },
      { accountId: 'acc-home', state: 'idle', lastSyncedAt: 2000, message: null },
    ])
  })
})

describe('sample data', () => {
  it('has nine messages over four days, four of them unread', async () => {
    const api = createMockMailApi()
    const page = await api.listMessages({ ...inbox, role: null })
    expect(page.total).toBe(9)
    expect(page.items.filter((m) => m.unread)).toHaveLength(4)
    const days = new Set(page.items.map((m) => Math.floor((m.date ?? 0) / DAY)))
    expect(days.size).toBe(4)
  })

  it('counts folders from the stored messages and carries each account’s delimiter', async () => {
    const api = createMockMailApi()
    const folders = await api.listFolders('acc-work')
    expect(folders.find((f) => f.role === 'inbox')).toMatchObject({ name: 'Inbox', unread: 3, total: 4 })
    expect(folders.find((f) => f.path === 'R&AOk-sum&AOk-s')).toMatchObject({ name: 'Résumés', delimiter: '/' })
    expect((await api.listFolders('acc-home')).every((f) => f.delimiter === '.')).toBe(true)
  })
})

describe('message list', () => {
  it('pages single messages newest first with the total of all matches', async () => {
    const api = createMockMailApi()
    const page = await api.listMessages({ ...inbox, offset: 1, limit: 2 })
    expect(page.total).toBe(6)
    expect(page.items.map((m) => m.id)).toEqual(['m7', 'm2'])
    expect(page.items[0]).not.toHaveProperty('html')
    expect(page.items[0]).not.toHaveProperty('threadIds')
  })

  it('groups conversations into one row from the newest message', async () => {
    const api = createMockMailApi()
    const page = await api.listMessages({ ...inbox, role: null, accountId: 'acc-work', threads: true })
    const plan = page.items.find((m) => m.id === 'm1')
    expect(plan).toMatchObject({ threadCount: 2, threadIds: ['m1', 'm6'], unread: true })
    expect(page.total).toBe(5)
  })

  it.each([
    [{ filter: 'unread' as const }, ['m1', 'm7', 'm2', 'm3']],
    [{ filter: 'flagged' as const, role: null }, ['m5']],
    [{ focus: 'other' as const }, ['m2', 'm3']],
    [{ search: 'HARBOUR', role: null }, ['m1', 'm2', 'm6']],
  ])('filters by %j', async (change, ids) => {
    const api = createMockMailApi()
    const page = await api.listMessages({ ...inbox, ...change })
    expect(page.items.map((m) => m.id)).toEqual(ids)
  })

  it('a focus rule for a domain moves its senders to Focused', async () => {
    const api = createMockMailApi()
    await api.setFocusRule('anyone@nordicdesign.example', 'focused', true)
    const other = await api.listMessages({ ...inbox, focus: 'other' })
    expect(other.items.map((m) => m.id)).toEqual(['m3'])
    await api.setFocusRule('anyone@nordicdesign.example', null, true)
    expect((await api.listMessages({ ...inbox, focus: 'other' })).total).toBe(2)
    await expect(api.setFocusRule('@nordicdesign.example', 'other', false)).rejects.toMatchObject({
      kind: 'invalid',
      message: "That isn't an email address.",
    })
  })

  it.each([0, 201])('refuses a limit of %i', async (limit) => {
    const api = createMockMailApi()
    await expect(api.listMessages({ ...inbox, limit })).rejects.toMatchObject({
      kind: 'invalid',
      message: 'limit must be 1 to 200',
    })
  })
})

describe('mailbox changes', () => {
  it('setFlags changes only the flags it names and sends no event', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://changed'])
    await api.setFlags(['m1', 'm5'], { seen: true })
    const detail = await Promise.all([api.getMessage('m1', false), api.getMessage('m5', false)])
    expect(detail.map((m) => [m.unread, m.flagged])).toEqual([
      [false, false],
      [false, true],
    ])
    expect(log).toEqual([])
  })

  it('moves by role within each message’s own account, and refuses a missing folder', async () => {
    const api = createMockMailApi()
    await api.moveMessages(['m1', 'm7'], { role: 'archive' })
    expect((await api.getMessage('m1', false)).folderId).toBe('acc-work:Archive')
    expect((await api.getMessage('m7', false)).folderId).toBe('acc-home:Archive')
    await expect(api.moveMessages(['m2'], { folderId: 'nowhere' })).rejects.toMatchObject({
      kind: 'not_found',
      message: 'That folder does not exist.',
    })
    expect((await api.getMessage('m2', false)).folderId).toBe('acc-work:INBOX')
  })

  it('deletes for ever only from Trash or Spam', async () => {
    const api = createMockMailApi()
    await expect(api.deleteForever(['m2'])).rejects.toMatchObject({
      kind: 'invalid',
      message: 'Only messages in Trash or Spam can be deleted forever.',
    })
    await api.moveMessages(['m2'], { role: 'trash' })
    await api.deleteForever(['m2'])
    await expect(api.getMessage('m2', false)).rejects.toMatchObject({ kind: 'not_found' })
  })

  it('getThread lists the conversation oldest first and leaves Trash out', async () => {
    const api = createMockMailApi()
    expect((await api.getThread('m1')).map((m) => m.id)).toEqual(['m6', 'm1'])
    await api.moveMessages(['m6'], { role: 'trash' })
    expect((await api.getThread('m1')).map((m) => m.id)).toEqual(['m1'])
    expect((await api.getThread('m6')).map((m) => m.id)).toEqual(['m6', 'm1'])
  })

  it('getMessage shows the remote version only when remote pictures are allowed', async () => {
    const api = createMockMailApi()
    const blocked = await api.getMessage('m2', false)
    expect(blocked.blockedRemoteImages).toBe(1)
    expect(blocked.html).not.toContain('https://')
    expect(blocked).not.toHaveProperty('remoteHtml')
    const allowed = await api.getMessage('m2', true)
    expect(allowed.blockedRemoteImages).toBe(0)
    expect(allowed.html).toContain('https://images.nordicdesign.example/lights.jpg')
  })
})

describe('folders', () => {
  it('creates under a parent with its delimiter, renames with the folders below, deletes leaves only', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://changed'])
    await api.createFolder('acc-home', '  Summer   2027 ', 'acc-home:Family.Trips')
    let paths = (await api.listFolders('acc-home')).map((f) => f.path)
    expect(paths).toContain('Family.Trips.Summer 2027')
    await api.renameFolder('acc-home:Family', 'Kin')
    paths = (await api.listFolders('acc-home')).map((f) => f.path)
    expect(paths).toEqual(expect.arrayContaining(['Kin', 'Kin.Trips', 'Kin.Trips.Summer 2027']))
    await expect(api.deleteFolder('acc-home:Family')).rejects.toMatchObject({
      kind: 'invalid',
      message: 'Kin has folders inside it. Delete or move those first.',
    })
    expect(log).toEqual([
      { event: 'mail://changed', payload: { accountId: 'acc-home', folderIds: [] } },
      { event: 'mail://changed', payload: { accountId: 'acc-home', folderIds: [] } },
    ])
  })

  it.each([
    [['acc-work', '   ', null], 'Type a name for the folder.'],
    [['acc-work', 'a/b', null], 'Folder names can\'t contain "/" on this server.'],
    [['acc-home', 'x.y', 'acc-home:Family'], 'Folder names can\'t contain "." on this server.'],
    [['acc-work', 'projects', null], "There's already a folder with that name here."],
  ] as const)('createFolder(%j) refuses with %s', async ([account, name, parent], message) => {
    const api = createMockMailApi()
    await expect(api.createFolder(account, name, parent)).rejects.toMatchObject({ kind: 'invalid', message })
  })

  it('never renames or deletes a built-in folder', async () => {
    const api = createMockMailApi()
    const message = 'Inbox is a built-in folder, so it can\'t be renamed or deleted.'
    await expect(api.renameFolder('acc-work:INBOX', 'Post')).rejects.toMatchObject({ kind: 'invalid', message })
    await expect(api.deleteFolder('acc-work:INBOX')).rejects.toMatchObject({ kind: 'invalid', message })
  })
})

describe('accounts', () => {
  const server = { host: 'imap.example.org', port: 993, security: 'tls' } as const
  const input = { email: 'ana@example.org', displayName: '', password: 'pw', imap: server, smtp: server }

  it('adds an account with the next colour and the six role folders', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://accounts-changed'])
    const account = await api.addAccount(input)
    expect(account).toMatchObject({
      id: 'acc1',
      email: 'ana@example.org',
      displayName: 'ana@example.org',
      auth: 'password',
      color: '#8A3FB0',
      sizeLimitBytes: 26214400,
      createdAt: SAMPLE_NOW,
    })
    expect((await api.listFolders('acc1')).map((f) => f.role)).toEqual([
      'inbox',
      'drafts',
      'sent',
      'archive',
      'junk',
      'trash',
    ])
    expect(log).toHaveLength(1)
  })

  it.each([
    [{ email: 'not an address' }, 'invalid', 'Enter a valid email address.'],
    [{ imap: { ...server, host: 'mail.example.invalid' } }, 'connect', 'Could not connect to mail.example.invalid.'],
    [{ password: 'badpw' }, 'auth', 'The server rejected the username or password.'],
    [{ email: 'MIRA@fjordline.example' }, 'invalid', 'That account is already added.'],
  ])('addAccount with %j refuses with %s', async (change, kind, message) => {
    const api = createMockMailApi()
    await expect(api.addAccount({ ...input, ...change })).rejects.toMatchObject({ kind, message })
  })

  it('sign-in accounts need the providers to be configured', async () => {
    const refused = createMockMailApi()
    await expect(refused.addOAuthAccount({ email: '', displayName: '', provider: 'microsoft' })).rejects.toMatchObject({
      kind: 'config',
      message: 'Microsoft sign-in is not configured in this build yet.',
    })
    const configured = createMockMailApi({ oauthConfigured: true })
    const account = await configured.addOAuthAccount({ email: '', displayName: 'Me', provider: 'google' })
    expect(account).toMatchObject({ auth: 'google', email: 'you@gmail.com', displayName: 'Me' })
    expect(account.imap).toEqual({ host: 'imap.gmail.com', port: 993, security: 'tls' })
  })

  it('removing an account drops its mail and outbox and says so', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://accounts-changed', 'mail://outbox-changed'])
    await api.removeAccount('acc-work')
    expect(log.map((e) => e.event)).toEqual(['mail://accounts-changed', 'mail://outbox-changed'])
    expect((log[1]?.payload as { entries: OutboxEntry[] }).entries.map((e) => e.id)).toEqual(['ob3'])
    expect((await api.listMessages({ ...inbox, role: null })).total).toBe(3)
    expect(await api.listCalendars()).toHaveLength(1)
    await expect(api.removeAccount('acc-work')).rejects.toMatchObject({
      kind: 'not_found',
      message: 'That account no longer exists.',
    })
  })
})

describe('compose and outbox', () => {
  it('checks the draft’s size with the encoding overhead', async () => {
    const api = createMockMailApi()
    const body = 'x'.repeat(300)
    const check = await api.checkDraft(
      draftFor({ bodyText: body, attachments: [{ path: '/tmp/a.pdf', fileName: 'a.pdf', size: 3000 }] }),
    )
    expect(check).toEqual({
      estimatedBytes: encodedSize(300) + 16384 + encodedSize(3000),
      limitBytes: 26214400,
    })
    expect(encodedSize(0)).toBe(0)
    expect(encodedSize(57)).toBe(76)
    expect(encodedSize(58)).toBe(82)
  })

  it.each([
    [{ to: 'priya@, jonas@fjordline.example', cc: 'x y' }, 'invalid', 'Not a valid address: priya@, x y'],
    [{ to: '', cc: ' ; ' }, 'invalid', 'Add at least one recipient.'],
    [
      { accountId: 'acc-home', attachments: [{ path: '/v.mp4', fileName: 'v.mp4', size: 16 * 1024 * 1024 }] },
      'too_large',
      `message is about ${encodedSize(22) + 16384 + encodedSize(16 * 1024 * 1024)} bytes once encoded; the server accepts 20971520`,
    ],
    [{ accountId: 'gone' }, 'not_found', 'That account no longer exists.'],
  ])('refuses the draft %j', async (change, kind, message) => {
    const api = createMockMailApi()
    await expect(api.checkDraft(draftFor(change))).rejects.toMatchObject({ kind, message })
    await expect(api.sendMessage(draftFor(change))).rejects.toMatchObject({ kind, message })
  })

  it('sending queues the entry behind the undo delay and replaces the saved draft', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://changed', 'mail://outbox-changed'])
    const entry = await api.sendMessage(
      draftFor({
        accountId: 'acc-home',
        to: 'Luka <luka@homebox.example>, luka@HOMEBOX.example',
        bodyText: '  The   ferry\n\nat 7:30 ',
        replyToMessageId: 'm7',
        draftMessageId: '<draft-split.mira@homebox.example>',
      }),
    )
    expect(entry).toEqual({
      id: 'q1',
      accountId: 'acc-home',
      to: [{ name: null, address: 'luka@homebox.example' }],
      subject: 'Dates',
      preview: 'The ferry at 7:30',
      createdAt: SAMPLE_NOW,
      attempts: 0,
      status: { state: 'queued', next_attempt_at: SAMPLE_NOW + 5, maybe_sent: false },
      progress: null,
    })
    expect(log.map((e) => e.event)).toEqual(['mail://changed', 'mail://outbox-changed'])
    expect(log[0]?.payload).toEqual({ accountId: 'acc-home', folderIds: ['acc-home:Drafts'] })
    await expect(api.getMessage('m9', false)).rejects.toMatchObject({ kind: 'not_found' })
    expect((await api.getMessage('m7', false)).answered).toBe(true)
  })

  it('taking a message back answers the kept draft without its saved-draft id', async () => {
    const api = createMockMailApi()
    const draft = draftFor({ draftMessageId: 'old@x', attachments: [{ path: '/a', fileName: 'a', size: 1 }] })
    const entry = await api.sendMessage(draft)
    expect(await api.outboxEdit(entry.id)).toEqual({ ...draft, draftMessageId: null })
    expect(await api.outboxEdit('ob1')).toMatchObject({
      to: 'priya@harbourworks.example',
      bodyText: 'The photos from Tuesday, as promised.',
    })
    await expect(api.outboxEdit('ob2')).rejects.toMatchObject({
      kind: 'invalid',
      message: 'cannot edit a message that is sending',
    })
    await expect(api.outboxCancel('ob1')).rejects.toMatchObject({
      kind: 'not_found',
      message: 'That message is no longer in the Outbox.',
    })
  })

  it('send now gives a queued or failed entry one more attempt', async () => {
    const api = createMockMailApi()
    await api.outboxSendNow('ob3')
    const entry = (await api.listOutbox()).find((e) => e.id === 'ob3')
    expect(entry).toMatchObject({ attempts: 1, status: { state: 'sending', started_at: SAMPLE_NOW }, progress: 0 })
    await expect(api.outboxSendNow('ob3')).rejects.toMatchObject({
      kind: 'invalid',
      message: 'This message cannot be sent right now.',
    })
  })

  it('saves a draft to Drafts and carries its attachments into the next draft', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://changed'])
    const attachments = [{ path: '/home/you/a.pdf', fileName: 'a.pdf', size: 10 }]
    const saved = await api.saveDraft(draftFor({ inReplyTo: 'x@y', references: ['w@y'], attachments }))
    expect(saved).toEqual({ draftMessageId: 'saved1@drafts.example' })
    expect(log).toEqual([{ event: 'mail://changed', payload: { accountId: 'acc-work', folderIds: ['acc-work:Drafts'] } }])
    const drafts = await api.listMessages({ ...inbox, role: 'drafts', accountId: 'acc-work' })
    expect(drafts.items.map((m) => m.id)).toEqual(['saved1'])
    const stored = await api.getMessage('saved1', false)
    expect(stored).toMatchObject({ references: ['w@y', 'x@y'], messageIdHeader: 'saved1@drafts.example' })
    expect(await api.attachmentsForDraft('saved1')).toEqual(attachments)
    expect(await api.attachmentsForDraft('m1')).toEqual([
      { path: '/tmp/tovik-mail/m1/0-Harbour-plan-Q1.pdf', fileName: 'Harbour-plan-Q1.pdf', size: 248331 },
      { path: '/tmp/tovik-mail/m1/1-pier.png', fileName: 'pier.png', size: 96512 },
    ])
    await api.saveDraft(draftFor({ draftMessageId: saved.draftMessageId }))
    const after = await api.listMessages({ ...inbox, role: 'drafts', accountId: 'acc-work' })
    expect(after.items.map((m) => m.id)).toEqual(['saved2'])
  })
})

describe('simulated delivery', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('queued, then sending 5.4 s later, then gone 1.2 s after that', async () => {
    const api = createMockMailApi({ simulateDelivery: true })
    const log = recorder(api, ['mail://outbox-changed'])
    const entry = await api.sendMessage(draftFor())
    const state = () => (log.at(-1)?.payload as { entries: OutboxEntry[] }).entries.find((e) => e.id === entry.id)
    expect(state()?.status.state).toBe('queued')
    vi.advanceTimersByTime(5399)
    expect(log).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(log).toHaveLength(2)
    expect(state()?.status).toEqual({ state: 'sending', started_at: SAMPLE_NOW })
    expect(state()?.progress).toBeNull()
    vi.advanceTimersByTime(1200)
    expect(log).toHaveLength(4)
    const sent = (log[2]?.payload as { entries: OutboxEntry[] }).entries.find((e) => e.id === entry.id)
    expect(sent?.status).toEqual({ state: 'sent', at: SAMPLE_NOW })
    expect(state()).toBeUndefined()
    expect((await api.listOutbox()).map((e) => e.id)).toEqual(['ob1', 'ob2', 'ob3'])
  })

  it('Undo within the delay delivers nothing', async () => {
    const api = createMockMailApi({ simulateDelivery: true })
    const log = recorder(api, ['mail://outbox-changed'])
    const entry = await api.sendMessage(draftFor())
    vi.advanceTimersByTime(5000)
    await api.outboxEdit(entry.id)
    vi.advanceTimersByTime(10000)
    expect(log).toHaveLength(2)
  })

  it('follows the undo delay of the settings', async () => {
    const api = createMockMailApi({ simulateDelivery: true })
    await api.setSettings({ ...(await api.getSettings()), undoSendSecs: 0 })
    const log = recorder(api, ['mail://outbox-changed'])
    await api.sendMessage(draftFor())
    vi.advanceTimersByTime(400)
    expect(log).toHaveLength(2)
  })

  it('is off unless asked for', async () => {
    const api = createMockMailApi()
    const log = recorder(api, ['mail://outbox-changed'])
    await api.sendMessage(draftFor())
    vi.advanceTimersByTime(60000)
    expect(log).toHaveLength(1)
  })
})

describe('calendar', () => {
  it('answers occurrences that share nothing with the stored events', async () => {
    const api = createMockMailApi()
    const span = [SAMPLE_NOW - 30 * DAY, SAMPLE_NOW + 30 * DAY] as const
    const before = await api.listEvents(...span)
    for (const event of before) {
      event.title = 'changed'
      event.organizer?.email && (event.organizer.email = 'changed@example.org')
      event.attendees.forEach((person) => (person.status = 'declined'))
      event.attendees.push({ email: 'extra@example.org', name: '', status: null })
      event.reminders.push(1)
    }
    const again = await api.listEvents(...span)
    expect(again.length).toBeGreaterThan(0)
    expect(again).not.toEqual(before)
    expect(again).toEqual(await createMockMailApi().listEvents(...span))
  })

  it('lists a span of exactly 400 days and refuses one second more', async () => {
    const api = createMockMailApi()
    await expect(api.listEvents(SAMPLE_NOW, SAMPLE_NOW + 400 * DAY)).resolves.toBeInstanceOf(Array)
    for (const [from, to] of [
      [SAMPLE_NOW, SAMPLE_NOW + 400 * DAY + 1],
      [SAMPLE_NOW, SAMPLE_NOW],
    ] as const) {
      await expect(api.listEvents(from, to)).rejects.toMatchObject({
        kind: 'invalid',
        message: 'That date range is too long.',
      })
    }
  })

  it('deleting one date of a daily series keeps the others with their own recurrence ids', async () => {
    const api = createMockMailApi()
    const [first, second, third] = (await api.listEvents(SAMPLE_NOW - 5 * DAY, SAMPLE_NOW + 3 * DAY)).filter(
      (e) => e.id === 'ev-standup',
    )
    expect(second?.recurrenceId).toBe((first?.start ?? 0) + DAY)
    await api.deleteEvent('ev-standup', second?.recurrenceId ?? null)
    const left = (await api.listEvents(SAMPLE_NOW - 5 * DAY, SAMPLE_NOW + 3 * DAY)).filter((e) => e.id === 'ev-standup')
    expect(left.map((e) => e.recurrenceId)).not.toContain(second?.recurrenceId)
    expect(left[1]).toMatchObject({ recurrenceId: third?.start, start: third?.start })
    expect(left.every((e) => e.recurrenceId === e.start)).toBe(true)
  })

  it('saves an edit that keeps the series rule and its reminders', async () => {
    const api = createMockMailApi()
    const choir = await api.getEvent('ev-choir')
    const saved = await api.saveEvent({
      id: 'ev-choir',
      calendarId: 'cal-home',
      title: 'Choir',
      location: choir.location,
      notes: '',
      allDay: false,
      start: choir.start,
      end: choir.end,
      repeat: 'keep',
      timeZone: 'Europe/Zagreb',
      reminders: null,
    })
    expect(saved).toMatchObject({ id: 'ev-choir', title: 'Choir', repeat: 'weekly', recurring: true, reminders: [15] })
    expect(saved).not.toHaveProperty('removed')
    await expect(
      api.saveEvent({ ...saved, repeat: 'none', timeZone: 'UTC', reminders: [], end: saved.start - 1 }),
    ).rejects.toMatchObject({ kind: 'invalid', message: 'The event ends before it starts.' })
  })

  it('lists all-day events first, then by start; a weekly series steps by whole weeks', async () => {
    const api = createMockMailApi()
    const thursday = SAMPLE_NOW - 9.5 * 3600 + 6 * DAY
    const day = await api.listEvents(thursday, thursday + DAY)
    expect(day.map((e) => e.title)).toEqual(['Team offsite', 'Stand-up'])
    const choir = (await api.listEvents(SAMPLE_NOW - 4 * DAY, SAMPLE_NOW + 17 * DAY)).filter((e) => e.id === 'ev-choir')
    expect(choir.map((e) => (e.start - (choir[0]?.start ?? 0)) / DAY)).toEqual([0, 7, 14])
  })

  it('has the four sample events, each with one reminder 15 minutes before', () => {
    expect(SAMPLE_EVENTS.map((e) => [e.repeat, e.allDay, e.reminders])).toEqual([
      ['daily', false, [15]],
      ['none', false, [15]],
      ['none', true, [15]],
      ['weekly', false, [15]],
    ])
  })
})

describe('invitations', () => {
  const invitation: InvitationView = {
    method: 'REQUEST',
    event: {
      uid: 'budget@calendar.example',
      recurrenceId: null,
      title: 'Budget check-in',
      location: '',
      notes: '',
      start: SAMPLE_NOW + 4 * DAY,
      end: SAMPLE_NOW + 4 * DAY + 1800,
      allDay: false,
      repeat: 'none',
      recurring: false,
      organizer: { email: 'jonas@fjordline.example', name: 'Jonas Berg', status: null },
      attendees: [],
      tentative: false,
      reminders: [],
    },
    sequence: 0,
    myStatus: 'needs-action',
    replier: null,
    calendarEventId: null,
    savedStatus: null,
    replyPending: false,
    hasCalendar: true,
  }

  it('answering saves the answer and, when asked, queues the reply to the organiser', async () => {
    const messages = SAMPLE_MESSAGES.map((m) => (m.id === 'm3' ? { ...m, invitation } : m))
    const api = createMockMailApi({ messages })
    const log = recorder(api, ['mail://outbox-changed'])
    const view = await api.answerInvitation('m3', 'accepted', true)
    expect(view).toMatchObject({ savedStatus: 'accepted', calendarEventId: 'e1' })
    const reply = (await api.listOutbox()).find((e) => e.id === 'o2')
    expect(reply).toMatchObject({
      subject: 'Accepted: Budget check-in',
      preview: 'Accepted this invitation.',
      to: [{ name: 'Jonas Berg', address: 'jonas@fjordline.example' }],
      status: { state: 'queued', next_attempt_at: SAMPLE_NOW, maybe_sent: false },
    })
    expect(log).toHaveLength(1)
    const declined = await api.answerInvitation('m3', 'declined', false)
    expect(declined).toMatchObject({ savedStatus: null, calendarEventId: null })
    expect((await api.getMessage('m3', false)).invitation).toEqual(declined)
    await expect(api.answerInvitation('m2', 'accepted', false)).rejects.toMatchObject({
      kind: 'invalid',
      message: 'This message has no invitation.',
    })
  })
})

describe('contacts', () => {
  const blank = { accountId: null, name: '', emails: [], phones: [], organization: '', title: '', notes: '' }

  it('stores trimmed addresses without the empty slots', async () => {
    const api = createMockMailApi()
    const contact = await api.saveContact({ ...blank, name: ' Ana ', emails: ['', '  ana@example.org  '] })
    expect(contact).toEqual({
      id: 'c1',
      accountId: null,
      uid: 'u1',
      name: 'Ana',
      emails: ['ana@example.org'],
      phones: [],
      organization: '',
      title: '',
      notes: '',
      state: 'synced',
    })
    expect((await api.listContacts('EXAMPLE')).map((c) => c.id)).toEqual(['c1'])
  })

  it.each([
    [{ emails: [' ', ''], phones: [''] }, 'Add a name, an email address or a phone number.'],
    [{ name: 'Ana', emails: ['ana at example'] }, "ana at example isn't an email address."],
  ])('refuses %j', async (change, message) => {
    const api = createMockMailApi()
    await expect(api.saveContact({ ...blank, ...change })).rejects.toMatchObject({ kind: 'invalid', message })
  })

  it('an edit keeps id and uid, and an account contact waits to be synchronised', async () => {
    const api = createMockMailApi()
    const created = await api.saveContact({ ...blank, accountId: 'acc-work', name: 'Jonas' })
    expect(created.state).toBe('changed')
    const edited = await api.saveContact({ ...blank, id: created.id, accountId: 'acc-work', name: 'Jonas Berg' })
    expect(edited).toMatchObject({ id: created.id, uid: created.uid, name: 'Jonas Berg' })
    await api.syncContacts()
    expect((await api.getContact(created.id)).state).toBe('synced')
  })
})

describe('signatures', () => {
  it('clamps the picture width to 40 up to the natural width and 600', async () => {
    const api = createMockMailApi({ signatures: { 'acc-work': { html: '<p>Mira</p>', text: 'Mira' } } })
    await api.setSignatureImage('acc-work', 'main')
    const narrow = await api.setSignatureImageWidth('acc-work', 'main', 10)
    expect(narrow.items[0]?.image?.width).toBe(40)
    const wide = await api.setSignatureImageWidth('acc-work', 'main', 800)
    expect(wide.items[0]?.image?.width).toBe(600)
  })

  it('the first signature becomes both defaults; its text is derived from the HTML', async () => {
    const api = createMockMailApi()
    const set = await api.saveSignature('acc-home', null, ' ', '<div>Mira<br>Home</div><script>x()</script>')
    expect(set).toEqual({
      items: [{ id: 's1', name: 'Signature 1', html: '<div>Mira<br>Home</div>', text: 'Mira\nHome' }],
      defaultNew: 's1',
      defaultReply: 's1',
    })
    expect(await api.getSignature('acc-home', true)).toEqual({ html: '<div>Mira<br>Home</div>', text: 'Mira\nHome' })
    expect(await api.getSignature('acc-work')).toBeNull()
  })

  it.each([
    ['<p>Mira Kovač</p><p>Fjordline &amp; Co</p>', 'Mira Kovač\nFjordline & Co'],
    ['  <div> </div>', ''],
    ['<script>alert(1)</script>Hi', 'Hi'],
  ])('signatureText(%j) is %j', (html, text) => {
    expect(signatureText(html)).toBe(text)
  })
})

describe('links and effects', () => {
  it('records opened links and files and printed pages', async () => {
    const api = createMockMailApi()
    await api.openExternal('HTTPS://example.org')
    await expect(api.openExternal('javascript:alert(1)')).rejects.toMatchObject({
      kind: 'invalid',
      message: 'Only web and email links can be opened.',
    })
    await api.openAttachment('m1', 1)
    await api.printHtml('<p>x</p>', 'X')
    expect(api.opened).toEqual(['HTTPS://example.org'])
    expect(api.openedFiles).toEqual(['pier.png'])
    expect(api.printed).toEqual([{ html: '<p>x</p>', title: 'X' }])
  })

  it('previews the bytes of the attachment’s kind', async () => {
    const api = createMockMailApi()
    const pdf = new TextDecoder().decode(await api.previewAttachment('m1', 0))
    expect(pdf.startsWith('%PDF-')).toBe(true)
    expect(pdf).toContain('(Sample attachment)')
    const png = await api.previewAttachment('m1', 1)
    expect([...png.subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47])
    expect(new TextDecoder().decode(await api.previewAttachment('m9', 0))).toBe('Sample attachment text.\nSecond line.')
    await expect(api.previewAttachment('m8', 0)).rejects.toMatchObject({
      kind: 'invalid',
      message: "Split-September.zip can't be shown here. Open it in another app or save it.",
    })
    await expect(api.previewAttachment('m1', 5)).rejects.toMatchObject({
      kind: 'not_found',
      message: 'That attachment is no longer available.',
    })
  })

  it('hands the launch link out once', async () => {
    const api = createMockMailApi()
    api.launchWith('mailto:ana@example.org?subject=Hi%20there&body=1+1')
    expect(await api.takeMailto()).toEqual({ to: 'ana@example.org', cc: '', bcc: '', subject: 'Hi there', body: '1+1' })
    expect(await api.takeMailto()).toBeNull()
  })

  it.each([
    ['MAILTO:a@x.org,b@x.org?to=c@x.org&cc=d@x.org', { to: 'a@x.org,b@x.org, c@x.org', cc: 'd@x.org' }],
    ['mailto:?subject=%E2%9C%93', { to: '', subject: '✓' }],
    ['mailto:a%40x.org?body=bad%ZZ', { to: 'a@x.org', body: 'bad%ZZ' }],
  ])('reads %s', (url, fields) => {
    const empty = { to: '', cc: '', bcc: '', subject: '', body: '' }
    expect(parseMailtoLink(url)).toEqual({ ...empty, ...fields })
  })

  it('answers null for a link that is not mailto:', () => {
    expect(parseMailtoLink('https://example.org')).toBeNull()
  })
})
