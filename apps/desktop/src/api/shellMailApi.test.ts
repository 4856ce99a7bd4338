// Tests of the bridge against a fake shell object: every one of the 66 methods with the command and
// argument object it must send (the table's type makes a missing method a compile error), the shaped
// arguments, failures, Base64 bytes and subscriptions stopped before the shell registered them.
import { describe, expect, it, vi } from 'vitest'
import { bytesToBase64 } from '../lib/base64'
import { MailError, UNEXPECTED_MESSAGE } from './errors'
import { createMockMailApi } from './mock/mockMailApi'
import { createShellMailApi, type TovikBridge } from './shellMailApi'
import type { Draft, EventInput, ListQuery, MailApi, MailCommand, Settings, Vacation } from './types'

interface Invocation {
  command: string
  args: object
}

function fakeBridge(answer: (command: string, args: object) => unknown = () => null) {
  const calls: Invocation[] = []
  const bridge: TovikBridge = {
    invoke: (command, args) => {
      calls.push({ command, args })
      try {
        return Promise.resolve(answer(command, args))
      } catch (error) {
        return Promise.reject(error)
      }
    },
    listen: () => () => undefined,
  }
  return { bridge, calls }
}

const query: ListQuery = {
  accountId: 'a1',
  folderId: null,
  role: 'inbox',
  filter: 'unread',
  search: 'plan',
  offset: 50,
  limit: 50,
}

const draft: Draft = {
  accountId: 'a1',
  to: 'priya@example.com',
  cc: '',
  bcc: '',
  subject: 'Plan',
  bodyText: 'Hello',
  inReplyTo: null,
  references: [],
  attachments: [],
  replyToMessageId: null,
  draftMessageId: null,
}

const vacation: Vacation = { enabled: true, subject: 'Away', message: 'Back Monday', start: null, end: null, days: 1 }

const eventInput: EventInput = {
  calendarId: 'cal',
  title: 'Review',
  location: '',
  notes: '',
  allDay: false,
  start: 100,
  end: 200,
  repeat: 'none',
  timeZone: 'Europe/Oslo',
  reminders: null,
}

const settings = { theme: 'dark' } as Settings
const server = { host: 'imap.example.com', port: 993, security: 'tls' } as const

/** Every method: how it is called, and the command and argument object it must send. */
interface Case {
  call: (api: MailApi) => Promise<unknown>
  command: string
  args: object
}

const CASES = {
  // accounts
  suggestServers: { call: (api) => api.suggestServers('a@b.c'), command: 'suggest_servers', args: { email: 'a@b.c' } },
  addAccount: {
    call: (api) => api.addAccount({ email: 'a@b.c', displayName: 'A', password: 'pw', imap: server, smtp: server }),
    command: 'add_account',
    args: { input: { email: 'a@b.c', displayName: 'A', password: 'pw', imap: server, smtp: server } },
  },
  addOAuthAccount: {
    call: (api) => api.addOAuthAccount({ email: '', displayName: 'A', provider: 'google' }),
    command: 'add_oauth_account',
    args: { input: { email: '', displayName: 'A', provider: 'google' } },
  },
  updateAccount: {
    call: (api) => api.updateAccount('a1', { displayName: 'B' }),
    command: 'update_account',
    args: { id: 'a1', patch: { displayName: 'B' } },
  },
  removeAccount: { call: (api) => api.removeAccount('a1'), command: 'remove_account', args: { id: 'a1' } },
  listAccounts: { call: (api) => api.listAccounts(), command: 'list_accounts', args: {} },

  // mail
  suggestRecipients: { call: (api) => api.suggestRecipients('pr'), command: 'suggest_recipients', args: { query: 'pr' } },
  listFolders: { call: (api) => api.listFolders('a1'), command: 'list_folders', args: { accountId: 'a1' } },
  listMessages: {
    call: (api) => api.listMessages({ ...query, focus: 'other', threads: true }),
    command: 'list_messages',
    args: { query: { ...query, focus: 'other' }, threads: true },
  },
  getThread: { call: (api) => api.getThread('m1'), command: 'get_thread', args: { id: 'm1' } },
  previewBody: { call: (api) => api.previewBody('**hi**'), command: 'preview_body', args: { body: '**hi**' } },
  setFocusRule: {
    call: (api) => api.setFocusRule('news@x.org', null, true),
    command: 'set_focus_rule',
    args: { sender: 'news@x.org', focus: null, wholeDomain: true },
  },
  getMessage: {
    call: (api) => api.getMessage('m1', false),
    command: 'get_message',
    args: { id: 'm1', allowRemote: false },
  },
  setFlags: {
    call: (api) => api.setFlags(['m1'], { seen: false, flagged: true }),
    command: 'set_flags',
    args: { ids: ['m1'], seen: false, flagged: true },
  },
  moveMessages: {
    call: (api) => api.moveMessages(['m1', 'm2'], { role: 'archive' }),
    command: 'move_messages',
    args: { ids: ['m1', 'm2'], target: { role: 'archive' } },
  },
  deleteForever: { call: (api) => api.deleteForever(['m1']), command: 'delete_forever', args: { ids: ['m1'] } },
  syncNow: { call: (api) => api.syncNow(), command: 'sync_now', args: { accountId: null } },
  openExternal: {
    call: (api) => api.openExternal('https://example.com'),
    command: 'open_external',
    args: { url: 'https://example.com' },
  },

  // folders
  createFolder: {
    call: (api) => api.createFolder('a1', 'Plans', null),
    command: 'create_folder',
    args: { accountId: 'a1', name: 'Plans', parentId: null },
  },
  renameFolder: {
    call: (api) => api.renameFolder('f1', 'Old plans'),
    command: 'rename_folder',
    args: { folderId: 'f1', name: 'Old plans' },
  },
  deleteFolder: { call: (api) => api.deleteFolder('f1'), command: 'delete_folder', args: { folderId: 'f1' } },

  // mailto
  takeMailto: { call: (api) => api.takeMailto(), command: 'take_mailto', args: {} },
  parseMailto: {
    call: (api) => api.parseMailto('mailto:a@b.c'),
    command: 'parse_mailto',
    args: { url: 'mailto:a@b.c' },
  },

  // attachments
  saveAttachment: {
    call: (api) => api.saveAttachment('m1', 0),
    command: 'save_attachment',
    args: { messageId: 'm1', index: 0 },
  },
  previewAttachment: {
    call: (api) => api.previewAttachment('m1', 2),
    command: 'preview_attachment',
    args: { messageId: 'm1', index: 2 },
  },
  openAttachment: {
    call: (api) => api.openAttachment('m1', 1),
    command: 'open_attachment',
    args: { messageId: 'm1', index: 1 },
  },
  pickAttachments: { call: (api) => api.pickAttachments(), command: 'pick_attachments', args: {} },

  // message tools
  saveMessage: { call: (api) => api.saveMessage('m1'), command: 'save_message', args: { messageId: 'm1' } },
  messageSource: { call: (api) => api.messageSource('m1'), command: 'message_source', args: { messageId: 'm1' } },
  printHtml: {
    call: (api) => api.printHtml('<p>x</p>', 'X'),
    command: 'print_html',
    args: { html: '<p>x</p>', title: 'X' },
  },

  // outbox
  checkDraft: { call: (api) => api.checkDraft(draft), command: 'check_draft', args: { draft } },
  sendMessage: { call: (api) => api.sendMessage(draft), command: 'send_message', args: { draft } },
  saveDraft: { call: (api) => api.saveDraft(draft), command: 'save_draft', args: { draft } },
  attachmentsForDraft: {
    call: (api) => api.attachmentsForDraft('m1'),
    command: 'attachments_for_draft',
    args: { messageId: 'm1' },
  },
  listOutbox: { call: (api) => api.listOutbox(), command: 'list_outbox', args: {} },
  outboxSendNow: { call: (api) => api.outboxSendNow('q1'), command: 'outbox_send_now', args: { id: 'q1' } },
  outboxCancel: { call: (api) => api.outboxCancel('q1'), command: 'outbox_cancel', args: { id: 'q1' } },
  outboxEdit: { call: (api) => api.outboxEdit('q1'), command: 'outbox_edit', args: { id: 'q1' } },

  // updates
  checkForUpdate: { call: (api) => api.checkForUpdate(), command: 'check_for_update', args: {} },
  installUpdate: { call: (api) => api.installUpdate(), command: 'install_update', args: {} },

  // contacts
  listContacts: { call: (api) => api.listContacts('ber'), command: 'list_contacts', args: { query: 'ber' } },
  getContact: { call: (api) => api.getContact('c1'), command: 'get_contact', args: { id: 'c1' } },
  saveContact: {
    call: (api) =>
      api.saveContact({
        accountId: null,
        name: 'Jonas',
        emails: [],
        phones: [],
        organization: '',
        title: '',
        notes: '',
      }),
    command: 'save_contact',
    args: {
      contact: { accountId: null, name: 'Jonas', emails: [], phones: [], organization: '', title: '', notes: '' },
    },
  },
  deleteContact: { call: (api) => api.deleteContact('c1'), command: 'delete_contact', args: { id: 'c1' } },
  syncContacts: { call: (api) => api.syncContacts(), command: 'sync_contacts', args: {} },

  // calendar
  listCalendars: { call: (api) => api.listCalendars(), command: 'list_calendars', args: {} },
  listEvents: { call: (api) => api.listEvents(-86400, 0), command: 'list_events', args: { from: -86400, to: 0 } },
  getEvent: { call: (api) => api.getEvent('e1'), command: 'get_event', args: { id: 'e1' } },
  saveEvent: { call: (api) => api.saveEvent(eventInput), command: 'save_event', args: { event: eventInput } },
  deleteEvent: {
    call: (api) => api.deleteEvent('e1', 1800),
    command: 'delete_event',
    args: { id: 'e1', occurrence: 1800 },
  },
  syncCalendars: { call: (api) => api.syncCalendars(), command: 'sync_calendars', args: {} },

  // invitations
  answerInvitation: {
    call: (api) => api.answerInvitation('m3', 'tentative', true),
    command: 'answer_invitation',
    args: { id: 'm3', answer: 'tentative', notify: true },
  },
  removeCancelledEvent: {
    call: (api) => api.removeCancelledEvent('m3'),
    command: 'remove_cancelled_event',
    args: { id: 'm3' },
  },
  applyInvitationReply: {
    call: (api) => api.applyInvitationReply('m3'),
    command: 'apply_invitation_reply',
    args: { id: 'm3' },
  },

  // automatic replies
  getOutOfOffice: { call: (api) => api.getOutOfOffice('a1'), command: 'get_out_of_office', args: { accountId: 'a1' } },
  setOutOfOffice: {
    call: (api) => api.setOutOfOffice('a1', vacation),
    command: 'set_out_of_office',
    args: { accountId: 'a1', settings: vacation },
  },

  // signatures
  getSignature: {
    call: (api) => api.getSignature('a1', true),
    command: 'get_signature',
    args: { accountId: 'a1', reply: true },
  },
  listSignatures: { call: (api) => api.listSignatures('a1'), command: 'list_signatures', args: { accountId: 'a1' } },
  saveSignature: {
    call: (api) => api.saveSignature('a1', null, '', '<p>Mira</p>'),
    command: 'save_signature',
    args: { accountId: 'a1', id: null, name: '', html: '<p>Mira</p>' },
  },
  deleteSignature: {
    call: (api) => api.deleteSignature('a1', 's1'),
    command: 'delete_signature',
    args: { accountId: 'a1', id: 's1' },
  },
  setSignatureDefaults: {
    call: (api) => api.setSignatureDefaults('a1', 's1', null),
    command: 'set_signature_defaults',
    args: { accountId: 'a1', defaultNew: 's1', defaultReply: null },
  },
  setSignatureImage: {
    call: (api) => api.setSignatureImage('a1', 's1'),
    command: 'set_signature_image',
    args: { accountId: 'a1', id: 's1' },
  },
  setSignatureImageWidth: {
    call: (api) => api.setSignatureImageWidth('a1', 's1', 240),
    command: 'set_signature_image_width',
    args: { accountId: 'a1', id: 's1', width: 240 },
  },
  removeSignatureImage: {
    call: (api) => api.removeSignatureImage('a1', 's1'),
    command: 'remove_signature_image',
    args: { accountId: 'a1', id: 's1' },
  },

  // settings
  getSettings: { call: (api) => api.getSettings(), command: 'get_settings', args: {} },
  setSettings: { call: (api) => api.setSettings(settings), command: 'set_settings', args: { settings } },
} satisfies Record<MailCommand, Case>

const METHODS = Object.keys(CASES) as MailCommand[]

describe('the contract', () => {
  it('has 66 commands, each implemented by the bridge and by the development back end', () => {
    expect(METHODS).toHaveLength(66)
    const implementations: MailApi[] = [createShellMailApi(fakeBridge().bridge), createMockMailApi()]
    for (const api of implementations) {
      for (const method of METHODS) expect(typeof api[method], method).toBe('function')
      expect(typeof api.on).toBe('function')
    }
  })
})

describe('createShellMailApi', () => {
  it.each(METHODS)('%s sends its command with camelCase arguments', async (method) => {
    const { bridge, calls } = fakeBridge((command) => (command === 'preview_attachment' ? '' : null))
    const { call, command, args } = CASES[method]
    await call(createShellMailApi(bridge))
    expect(calls).toEqual([{ command, args }])
  })

  it('resolves with the answer unchanged', async () => {
    const page = { items: [], total: 0 }
    const { bridge } = fakeBridge(() => page)
    await expect(createShellMailApi(bridge).listMessages(query)).resolves.toBe(page)
  })

  it('listMessages sends threads false by default and no focus key when none is given', async () => {
    const { bridge, calls } = fakeBridge(() => ({ items: [], total: 0 }))
    await createShellMailApi(bridge).listMessages(query)
    expect(calls[0]?.args).toEqual({ query, threads: false })
    const sent = calls[0]?.args as { query: object }
    expect(Object.keys(sent.query)).not.toContain('focus')
    expect(Object.keys(sent.query)).not.toContain('threads')
  })

  it.each([
    [{ seen: true }, { ids: ['m1', 'm2'], seen: true }],
    [{ flagged: false }, { ids: ['m1', 'm2'], flagged: false }],
    [{}, { ids: ['m1', 'm2'] }],
    [{ seen: undefined, flagged: true }, { ids: ['m1', 'm2'], flagged: true }],
  ])('setFlags with %j sends exactly %j', async (change, expected) => {
    const { bridge, calls } = fakeBridge()
    await createShellMailApi(bridge).setFlags(['m1', 'm2'], change)
    expect(calls[0]?.args).toStrictEqual(expected)
    expect(Object.keys(calls[0]?.args ?? {})).toEqual(Object.keys(expected))
  })

  it('getSignature without the reply flag sends reply false', async () => {
    const { bridge, calls } = fakeBridge()
    await createShellMailApi(bridge).getSignature('a1')
    expect(calls[0]?.args).toStrictEqual({ accountId: 'a1', reply: false })
  })

  it('previewAttachment turns the Base64 answer into bytes', async () => {
    const bytes = new Uint8Array([0, 1, 127, 128, 255, 37, 80, 68, 70])
    const { bridge } = fakeBridge(() => bytesToBase64(bytes))
    const answer = await createShellMailApi(bridge).previewAttachment('m1', 0)
    expect(answer).toBeInstanceOf(Uint8Array)
    expect([...answer]).toEqual([...bytes])
  })

  it.each([
    ['text that is not Base64', 'not base64!'],
    ['an answer that is not bytes', { kind: 'auth', message: 'looks like an error' }],
  ])('previewAttachment refuses %s as an unexpected failure', async (_what, answer) => {
    const { bridge } = fakeBridge(() => answer)
    await expect(createShellMailApi(bridge).previewAttachment('m1', 0)).rejects.toMatchObject({
      name: 'MailError',
      kind: 'internal',
      message: UNEXPECTED_MESSAGE,
    })
  })
})

describe('createShellMailApi failures', () => {
  function rejectingBridge(reason: unknown): TovikBridge {
    return { invoke: () => Promise.reject(reason), listen: () => () => undefined }
  }

  it('passes the back end’s error record on as a MailError', async () => {
    const api = createShellMailApi(rejectingBridge({ kind: 'auth', message: 'The server rejected the password.' }))
    const error = await api.listAccounts().catch((e: unknown) => e)
    expect(error).toBeInstanceOf(MailError)
    expect(error).toMatchObject({ kind: 'auth', message: 'The server rejected the password.' })
  })

  it.each([
    ['a shell refusal text', 'unknown command `sync_Now`'],
    ['a record of an unknown kind', { kind: 'fatal', message: 'boom' }],
    ['a plain error', new TypeError('bridge.invoke is not a function')],
  ])('turns %s into the fixed internal error', async (_what, reason) => {
    const error = await createShellMailApi(rejectingBridge(reason))
      .syncNow(null)
      .catch((e: unknown) => e)
    expect(error).toBeInstanceOf(MailError)
    expect(error).toMatchObject({ kind: 'internal', message: UNEXPECTED_MESSAGE })
  })

  it('turns a bridge that throws at once into a rejection', async () => {
    const bridge: TovikBridge = {
      invoke: () => {
        throw new Error('no handler registered')
      },
      listen: () => () => undefined,
    }
    await expect(createShellMailApi(bridge).listOutbox()).rejects.toMatchObject({ kind: 'internal' })
  })
})

describe('createShellMailApi events', () => {
  /** A shell that registers listeners only when told to, as an asynchronous registration would. */
  function slowShell() {
    const listeners = new Map<string, Set<(payload: unknown) => void>>()
    const pending: Array<() => void> = []
    const stops = vi.fn()
    const bridge = {
      invoke: () => Promise.resolve(null),
      listen: (event: string, handler: (payload: unknown) => void) =>
        new Promise<() => void>((resolve) => {
          pending.push(() => {
            let set = listeners.get(event)
            if (!set) listeners.set(event, (set = new Set()))
            set.add(handler)
            resolve(() => {
              stops(event)
              set.delete(handler)
            })
          })
        }),
    } as unknown as TovikBridge
    const deliver = (event: string, payload: unknown) => {
      for (const handler of listeners.get(event) ?? []) handler(payload)
    }
    const register = async () => {
      for (const finish of pending.splice(0)) finish()
      await Promise.resolve()
      await Promise.resolve()
    }
    return { bridge, deliver, register, stops, listeners }
  }

  it('hands each payload to the handler and stops on request', async () => {
    const shell = slowShell()
    const handler = vi.fn()
    const stop = createShellMailApi(shell.bridge).on('mail://new-mail', handler)
    await shell.register()
    shell.deliver('mail://new-mail', { accountId: 'a1', count: 2 })
    expect(handler).toHaveBeenCalledWith({ accountId: 'a1', count: 2 })
    stop()
    expect(shell.stops).toHaveBeenCalledTimes(1)
    shell.deliver('mail://new-mail', { accountId: 'a1', count: 3 })
    expect(handler).toHaveBeenCalledTimes(1)
  })

  it('a subscription stopped before the shell registered it never calls its handler', async () => {
    const shell = slowShell()
    const handler = vi.fn()
    const stop = createShellMailApi(shell.bridge).on('mail://changed', handler)
    stop()
    expect(shell.stops).not.toHaveBeenCalled()
    await shell.register()
    expect(shell.stops).toHaveBeenCalledWith('mail://changed')
    expect(shell.listeners.get('mail://changed')?.size).toBe(0)
    shell.deliver('mail://changed', { accountId: 'a1', folderIds: [] })
    expect(handler).not.toHaveBeenCalled()
  })

  it('with a shell that registers at once, stopping removes the registration', () => {
    const remove = vi.fn()
    let delivered: ((payload: unknown) => void) | undefined
    const bridge: TovikBridge = {
      invoke: () => Promise.resolve(null),
      listen: (_event, handler) => {
        delivered = handler
        return remove
      },
    }
    const handler = vi.fn()
    const stop = createShellMailApi(bridge).on('mail://compose', handler)
    delivered?.({})
    stop()
    delivered?.({})
    expect(handler).toHaveBeenCalledTimes(1)
    expect(remove).toHaveBeenCalledTimes(1)
  })

  it('a registration the shell refuses stays silent', async () => {
    const refusing = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.reject(new Error('event name not allowed')),
    } as unknown as TovikBridge
    const throwing: TovikBridge = {
      invoke: () => Promise.resolve(null),
      listen: () => {
        throw new Error('no listener support')
      },
    }
    for (const bridge of [refusing, throwing]) {
      const stop = createShellMailApi(bridge).on('mail://mailto', vi.fn())
      await Promise.resolve()
      expect(() => stop()).not.toThrow()
    }
  })
})
