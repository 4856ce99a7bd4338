// The bridge: `MailApi` carried over the object the desktop shell puts on the page. Each method invokes
// its back-end command by name with one camelCase argument object; every rejection leaves as a
// `MailError`. Calls only the shell's bridge object, `errors` and the Base64 helper.
import { base64ToBytes } from '../lib/base64'
import { appError, toAppError, UNEXPECTED_MESSAGE } from './errors'
import type { MailApi, MailEventName, MailEvents } from './types'

/**
 * What the desktop shell injects as `window.__TOVIK_BRIDGE__` before the page's scripts run.
 *
 * - `invoke` sends one command by its snake_case name with a JSON-serialisable argument object and
 *   settles once: it resolves with the command's answer as a parsed JSON value (null for a command
 *   without a value); `preview_attachment` resolves with the file's bytes as Base64 text. A failed
 *   command rejects with its error record {kind, message} as a plain object; anything the shell
 *   refuses itself (an unknown command, an unreadable argument) rejects with the shell's own text.
 * - `listen` registers a handler for one event name and returns the function that removes it; the
 *   handler receives the event's payload as a parsed object. A registration that only completes
 *   later may be handed back as a promise of that function.
 */
export interface TovikBridge {
  invoke(command: string, args: object): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): () => void
}

declare global {
  interface Window {
    __TOVIK_BRIDGE__?: TovikBridge
  }
}

export function createShellMailApi(bridge: TovikBridge): MailApi {
  async function call<T>(command: string, args: object = {}): Promise<T> {
    try {
      return (await bridge.invoke(command, args)) as T
    } catch (error) {
      throw toAppError(error)
    }
  }

  async function callBytes(command: string, args: object): Promise<Uint8Array> {
    const answer = await call<unknown>(command, args)
    if (typeof answer === 'string') {
      try {
        return base64ToBytes(answer)
      } catch (error) {
        throw toAppError(error)
      }
    }
    if (answer instanceof Uint8Array) return answer
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer)
    throw appError('internal', UNEXPECTED_MESSAGE)
  }

  function on<E extends MailEventName>(event: E, handler: (payload: MailEvents[E]) => void): () => void {
    let stopped = false
    let stopShell: (() => void) | null = null
    const keep = (stop: unknown) => {
      if (typeof stop !== 'function') return
      if (stopped) stop()
      else stopShell = stop as () => void
    }
    try {
      const registration: unknown = bridge.listen(event, (payload) => {
        if (!stopped) handler(payload as MailEvents[E])
      })
      if (isThenable(registration)) {
        // A refused registration delivers nothing, and nothing is shown for it.
        registration.then(keep, () => undefined)
      } else {
        keep(registration)
      }
    } catch {
      // As above: a subscription the shell refuses stays silent.
    }
    return () => {
      stopped = true
      const stop = stopShell
      stopShell = null
      stop?.()
    }
  }

  return {
    // accounts
    suggestServers: (email) => call('suggest_servers', { email }),
    addAccount: (input) => call('add_account', { input }),
    addOAuthAccount: (input) => call('add_oauth_account', { input }),
    updateAccount: (id, patch) => call('update_account', { id, patch }),
    removeAccount: (id) => call('remove_account', { id }),
    listAccounts: () => call('list_accounts'),

    // mail
    suggestRecipients: (query) => call('suggest_recipients', { query }),
    listFolders: (accountId) => call('list_folders', { accountId }),
    listMessages: ({ threads = false, ...query }) => call('list_messages', { query, threads }),
    getThread: (id) => call('get_thread', { id }),
    previewBody: (body) => call('preview_body', { body }),
    setFocusRule: (sender, focus, wholeDomain) => call('set_focus_rule', { sender, focus, wholeDomain }),
    getMessage: (id, allowRemote) => call('get_message', { id, allowRemote }),
    setFlags: (ids, change) => call('set_flags', { ids, ...flagArgs(change) }),
    moveMessages: (ids, target) => call('move_messages', { ids, target }),
    deleteForever: (ids) => call('delete_forever', { ids }),
    syncNow: (accountId = null) => call('sync_now', { accountId }),
    openExternal: (url) => call('open_external', { url }),

    // folders
    createFolder: (accountId, name, parentId) => call('create_folder', { accountId, name, parentId }),
    renameFolder: (folderId, name) => call('rename_folder', { folderId, name }),
    deleteFolder: (folderId) => call('delete_folder', { folderId }),

    // mailto
    takeMailto: () => call('take_mailto'),
    parseMailto: (url) => call('parse_mailto', { url }),

    // attachments
    saveAttachment: (messageId, index) => call('save_attachment', { messageId, index }),
    previewAttachment: (messageId, index) => callBytes('preview_attachment', { messageId, index }),
    openAttachment: (messageId, index) => call('open_attachment', { messageId, index }),
    pickAttachments: () => call('pick_attachments'),

    // message_tools
    saveMessage: (messageId) => call('save_message', { messageId }),
    messageSource: (messageId) => call('message_source', { messageId }),
    printHtml: (html, title) => call('print_html', { html, title }),

    // outbox
    checkDraft: (draft) => call('check_draft', { draft }),
    sendMessage: (draft) => call('send_message', { draft }),
    saveDraft: (draft) => call('save_draft', { draft }),
    attachmentsForDraft: (messageId) => call('attachments_for_draft', { messageId }),
    listOutbox: () => call('list_outbox'),
    outboxSendNow: (id) => call('outbox_send_now', { id }),
    outboxCancel: (id) => call('outbox_cancel', { id }),
    outboxEdit: (id) => call('outbox_edit', { id }),

    // updates
    checkForUpdate: () => call('check_for_update'),
    installUpdate: () => call('install_update'),

    // contacts
    listContacts: (query) => call('list_contacts', { query }),
    getContact: (id) => call('get_contact', { id }),
    saveContact: (contact) => call('save_contact', { contact }),
    deleteContact: (id) => call('delete_contact', { id }),
    syncContacts: () => call('sync_contacts'),

    // calendar
    listCalendars: () => call('list_calendars'),
    listEvents: (from, to) => call('list_events', { from, to }),
    getEvent: (id) => call('get_event', { id }),
    saveEvent: (event) => call('save_event', { event }),
    deleteEvent: (id, occurrence) => call('delete_event', { id, occurrence }),
    syncCalendars: () => call('sync_calendars'),

    // invitations
    answerInvitation: (id, answer, notify) => call('answer_invitation', { id, answer, notify }),
    removeCancelledEvent: (id) => call('remove_cancelled_event', { id }),
    applyInvitationReply: (id) => call('apply_invitation_reply', { id }),

    // out_of_office
    getOutOfOffice: (accountId) => call('get_out_of_office', { accountId }),
    setOutOfOffice: (accountId, settings) => call('set_out_of_office', { accountId, settings }),

    // signatures
    getSignature: (accountId, reply = false) => call('get_signature', { accountId, reply }),
    listSignatures: (accountId) => call('list_signatures', { accountId }),
    saveSignature: (accountId, id, name, html) => call('save_signature', { accountId, id, name, html }),
    deleteSignature: (accountId, id) => call('delete_signature', { accountId, id }),
    setSignatureDefaults: (accountId, defaultNew, defaultReply) =>
      call('set_signature_defaults', { accountId, defaultNew, defaultReply }),
    setSignatureImage: (accountId, id) => call('set_signature_image', { accountId, id }),
    setSignatureImageWidth: (accountId, id, width) =>
      call('set_signature_image_width', { accountId, id, width }),
    removeSignatureImage: (accountId, id) => call('remove_signature_image', { accountId, id }),

    // settings
    getSettings: () => call('get_settings'),
    setSettings: (settings) => call('set_settings', { settings }),

    on,
  }
}

/** Only the flags the change names: an absent key must not reach the back end at all. */
function flagArgs(change: { seen?: boolean; flagged?: boolean }): { seen?: boolean; flagged?: boolean } {
  const args: { seen?: boolean; flagged?: boolean } = {}
  if (change.seen !== undefined) args.seen = change.seen
  if (change.flagged !== undefined) args.flagged = change.flagged
  return args
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (
    (typeof value === 'object' || typeof value === 'function') &&
    value !== null &&
    typeof (value as { then?: unknown }).then === 'function'
  )
}
