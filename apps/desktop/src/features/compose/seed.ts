// Drafts seeded from a message (reply, forward, a saved draft taken up again), the signature block
// the back end recognises in a body, and the reading pane's actions per folder role.
import type { Account, Draft, FolderRole, Mailbox, MessageDetail } from '../../api/types'
import { formatLongDate } from '../../lib/format'
import { entryFor } from './recipients'

/** The plain-text signature separator: dash, dash, blank. */
export const SIGNATURE_SEPARATOR = '-- '

export type MessageAction =
  | 'reply'
  | 'replyAll'
  | 'forward'
  | 'edit'
  | 'archive'
  | 'delete'
  | 'deleteForever'
  | 'flag'
  | 'read'

export function toolbarActions(role: FolderRole | null | undefined): MessageAction[] {
  switch (role) {
    case 'drafts':
      return ['edit', 'delete']
    case 'archive':
      return ['reply', 'replyAll', 'forward', 'delete', 'flag', 'read']
    case 'trash':
    case 'junk':
      return ['reply', 'replyAll', 'forward', 'deleteForever', 'flag', 'read']
    default:
      return ['reply', 'replyAll', 'forward', 'archive', 'delete', 'flag', 'read']
  }
}

/** A mailbox as it is written into a recipient field (and shown): see `entryFor`. */
export function formatMailbox(mailbox: Mailbox): string {
  return entryFor(mailbox)
}

export function formatMailboxes(list: readonly Mailbox[]): string {
  return list.map(formatMailbox).join(', ')
}

export function blankDraft(accountId: string): Draft {
  return {
    accountId,
    to: '',
    cc: '',
    bcc: '',
    subject: '',
    bodyText: '',
    inReplyTo: null,
    references: [],
    attachments: [],
    replyToMessageId: null,
    draftMessageId: null,
  }
}

export function replySubject(subject: string): string {
  const trimmed = subject.trim()
  return /^re:/i.test(trimmed) ? trimmed : `Re: ${trimmed}`
}

export function forwardSubject(subject: string): string {
  return /^fwd?:/i.test(subject.trim()) ? subject : `Fwd: ${subject.trim()}`
}

const LINE_END_ELEMENTS = 'p, div, br, li, tr, h1, h2, h3, h4'

/**
 * The plain text of sanitized HTML. DOMParser gives an inert document: nothing in it runs or loads,
 * whatever the HTML holds.
 */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html')
  for (const element of doc.querySelectorAll('script, style, template')) element.remove()
  for (const element of doc.querySelectorAll(LINE_END_ELEMENTS)) element.append(doc.createTextNode('\n'))
  const text = doc.body?.textContent ?? ''
  return text
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

export function bodyTextOf(message: Pick<MessageDetail, 'text' | 'html'>): string {
  if (message.text !== null && message.text !== undefined) return message.text
  if (message.html) return htmlToText(message.html)
  return ''
}

export function quote(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => (line.startsWith('>') ? `>${line}` : `> ${line}`).trimEnd())
    .join('\n')
}

const sameAddress = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase()

/** The list without repeated addresses (the first kept) and without any of the left-out addresses. */
function distinct(list: readonly Mailbox[], leaveOut: readonly string[]): Mailbox[] {
  const kept: Mailbox[] = []
  for (const m of list) {
    if (leaveOut.some((a) => sameAddress(a, m.address))) continue
    if (kept.some((k) => sameAddress(k.address, m.address))) continue
    kept.push(m)
  }
  return kept
}

function threading(message: MessageDetail): string[] {
  const id = message.messageIdHeader
  return id && !message.references.includes(id) ? [...message.references, id] : [...message.references]
}

export function replyDraft(message: MessageDetail, account: Pick<Account, 'id' | 'email'>, all: boolean): Draft {
  const own = account.email
  const fromMe = message.from !== null && sameAddress(message.from.address, own)
  const main = fromMe
    ? message.to
    : message.replyTo.length > 0
      ? message.replyTo
      : message.from
        ? [message.from]
        : []
  const to = distinct(all && !fromMe ? [...main, ...message.to] : main, [own])
  const cc = all ? distinct(message.cc, [own, ...to.map((m) => m.address)]) : []
  const sender = message.from ? message.from.name || message.from.address : 'someone'
  const intro = `On ${formatLongDate(message.date)}, ${sender} wrote:`
  return {
    ...blankDraft(account.id),
    to: formatMailboxes(to),
    cc: formatMailboxes(cc),
    subject: replySubject(message.subject),
    bodyText: `\n\n${intro}\n${quote(bodyTextOf(message))}`,
    inReplyTo: message.messageIdHeader ?? null,
    references: threading(message),
    replyToMessageId: message.id,
  }
}

export function forwardDraft(message: MessageDetail): Draft {
  const head = [
    '---------- Forwarded message ----------',
    `From: ${message.from ? formatMailbox(message.from) : ''}`,
    `Date: ${formatLongDate(message.date)}`,
    `Subject: ${message.subject}`,
    `To: ${formatMailboxes(message.to)}`,
    ...(message.cc.length > 0 ? [`Cc: ${formatMailboxes(message.cc)}`] : []),
  ]
  return {
    ...blankDraft(message.accountId),
    subject: forwardSubject(message.subject),
    bodyText: `\n\n${head.join('\n')}\n\n${bodyTextOf(message)}`,
    references: threading(message),
  }
}

export function draftFromMessage(message: MessageDetail): Draft {
  return {
    ...blankDraft(message.accountId),
    to: formatMailboxes(message.to),
    cc: formatMailboxes(message.cc),
    subject: message.subject,
    bodyText: bodyTextOf(message),
    inReplyTo: message.inReplyTo,
    references: [...message.references],
    draftMessageId: message.messageIdHeader,
  }
}

export function signatureBlock(text: string): string {
  return `${SIGNATURE_SEPARATOR}\n${text}`
}

/**
 * Where the block stands in the body as whole lines (at a line start, ending at a line break or the
 * end), or -1: a block the user typed onto ("Mira" made "Mira K.") no longer counts as the signature.
 */
export function findSignatureBlock(body: string, block: string): number {
  for (let at = body.indexOf(block); at >= 0; at = body.indexOf(block, at + 1)) {
    const after = at + block.length
    if ((at === 0 || body[at - 1] === '\n') && (after === body.length || body[after] === '\n')) return at
  }
  return -1
}

export function withSignature(body: string, text: string | null | undefined): string {
  if (!text) return body
  const block = signatureBlock(text)
  if (findSignatureBlock(body, block) >= 0) return body
  if (body === '') return `\n\n${block}`
  return `\n\n${block}${body.startsWith('\n') ? '' : '\n\n'}${body}`
}

export function swapSignature(body: string, previous: string | null | undefined, next: string | null | undefined): string {
  const before = previous || null
  const after = next || null
  if (before === after) return body
  if (before === null) return withSignature(body, after)
  const old = signatureBlock(before)
  const at = findSignatureBlock(body, old)
  if (at < 0) return body
  if (after !== null) return body.slice(0, at) + signatureBlock(after) + body.slice(at + old.length)
  const start = body.slice(0, at).endsWith('\n\n') ? at - 2 : at
  return body.slice(0, start) + body.slice(at + old.length)
}
