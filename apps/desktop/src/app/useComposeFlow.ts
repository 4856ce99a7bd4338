// The shell's composing and sending: every way compose opens (new message, reply, forward, a draft
// taken up, a mailto link, the tray's New message, Undo and the Outbox's edit), and the send toast
// that follows a message just sent until it went out.
import { useCallback, useEffect, useRef, useState } from 'react'
import type { Account, MailApi, MessageDetail, Mailto, OutboxEntry } from '../api/types'
import { blankDraft, draftFromMessage, forwardDraft, replyDraft } from '../features/compose/seed'
import { useComposer, type ComposeRequest } from '../features/compose/useComposer'
import { useSendStatus, type SendStatus } from '../features/outbox/sendStatus'
import { useMailEvent } from '../lib/useEvent'
import type { Notice } from './Shell'

/** Sent and waiting outcomes leave the toast after this long. */
const SEND_OUTCOME_MS = 4000

export function sendNotice(status: SendStatus, undo: () => void): Notice {
  switch (status.kind) {
    case 'scheduled':
      return {
        tone: 'info',
        title: 'Sending…',
        text: `You have ${status.secs} seconds to undo.`,
        sticky: true,
        action: { label: 'Undo', run: undo },
      }
    case 'sending':
      return { tone: 'info', title: 'Sending…', text: 'Your message is on its way.', sticky: true }
    case 'sent':
      return { tone: 'info', title: 'Sent', text: 'Your message was delivered to your mail server.' }
    case 'waiting':
      return {
        tone: 'info',
        title: 'Not sent yet',
        text: 'There is no connection right now. It will send by itself when you are back online.',
      }
    case 'failed':
      return { tone: 'error', title: 'Not sent', text: `${status.message} The message is in the Outbox.` }
  }
}

export interface ComposeFlowInput {
  api: MailApi
  accounts: readonly Account[]
  /** The account of the folder view on show, if any. */
  viewAccountId: string | null
  /** Compose is on screen. */
  composing: boolean
  setScreen: (screen: 'mail' | 'compose') => void
  showError: (failure: string, error: unknown) => void
  refresh: () => void
}

export function useComposeFlow({ api, accounts, viewAccountId, composing, setScreen, showError, refresh }: ComposeFlowInput) {
  const show = useCallback((composing: boolean) => setScreen(composing ? 'compose' : 'mail'), [setScreen])
  const composer = useComposer(show, composing)
  const send = useSendStatus(api)
  const accountFor = () => viewAccountId ?? accounts[0]?.id ?? ''

  const newMessage = (patch: Partial<ComposeRequest['draft']> = {}) =>
    composer.request({
      draft: { ...blankDraft(accountFor()), ...patch },
      title: 'New message',
      attachmentsFrom: null,
      signature: true,
    })

  const reply = (message: MessageDetail, all: boolean) => {
    const account = accounts.find((a) => a.id === message.accountId)
    if (!account) return
    composer.request({
      draft: replyDraft(message, account, all),
      title: all ? 'Reply all' : 'Reply',
      attachmentsFrom: null,
      signature: true,
    })
  }
  const withFiles = (message: MessageDetail) => (message.attachments.length > 0 || message.hasAttachments ? message.id : null)
  const forward = (message: MessageDetail) =>
    composer.request({ draft: forwardDraft(message), title: 'Forward', attachmentsFrom: withFiles(message), signature: true })
  const editDraft = (message: MessageDetail) =>
    composer.request({ draft: draftFromMessage(message), title: 'Edit draft', attachmentsFrom: withFiles(message), signature: false })
  const editFromOutbox = (draft: ComposeRequest['draft']) =>
    composer.request({ draft, title: 'Edit message', attachmentsFrom: null, signature: false, precious: true })

  const sent = (entry: OutboxEntry) => {
    composer.closed()
    send.track(entry)
    refresh()
  }

  // ---- the send toast and Undo ----
  const { clear } = send
  const undo = (id: string) => {
    clear()
    api.outboxEdit(id).then(
      (draft) => composer.request({ draft, title: 'New message', attachmentsFrom: null, signature: false, precious: true }),
      (error: unknown) => showError('Too late to undo; it is already sending', error),
    )
  }
  const status = send.status
  useEffect(() => {
    if (status?.kind !== 'sent' && status?.kind !== 'waiting') return
    const timer = setTimeout(clear, SEND_OUTCOME_MS)
    return () => clearTimeout(timer)
  }, [status, clear])
  const toast = status ? sendNotice(status, () => status.kind === 'scheduled' && undo(status.id)) : null

  // ---- mailto links: held until an account is known ----
  const [pendingLink, setPendingLink] = useState<Mailto | null>(null)
  const firstAccount = accounts[0]?.id ?? null
  const openLink = useRef<(link: Mailto) => void>(() => undefined)
  openLink.current = (link) => newMessage({ to: link.to, cc: link.cc, bcc: link.bcc, subject: link.subject, bodyText: link.body })
  useEffect(() => {
    if (pendingLink === null || firstAccount === null) return
    setPendingLink(null)
    openLink.current(pendingLink)
  }, [pendingLink, firstAccount])
  // The start link is handed out once, so its answer is kept even when a strict-mode remount asked again.
  useEffect(() => {
    api.takeMailto().then(
      (link) => link && setPendingLink(link),
      () => undefined,
    )
  }, [api])
  useMailEvent(api, 'mail://mailto', ({ url }) => {
    api.parseMailto(url).then(
      (link) => link && setPendingLink(link),
      () => undefined,
    )
  })
  useMailEvent(api, 'mail://compose', () => newMessage())

  return {
    composer,
    newMessage: () => newMessage(),
    writeTo: (to: string) => newMessage({ to }),
    reply,
    forward,
    editDraft,
    editFromOutbox,
    sent,
    toast,
    clearSend: clear,
  }
}
