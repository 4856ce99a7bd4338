// Printing a message: one self-contained document of its head, attachment names and body, printed
// from a hidden same-origin frame (or handed to the shell on Android). The document carries the
// message frame's content policy, so printing fetches no picture the reading pane would not.
import type { MailApi, Mailbox, MessageDetail } from '../api/types'
import { emailPolicy } from './emailPolicy'
import { formatLongDate } from './format'

/** How long the print frame stays after the dialog was asked for. */
const FRAME_LIFETIME_MS = 60_000

const STYLE = [
  'body{font-family:Arial,Helvetica,sans-serif;color:#111;margin:24px}',
  'h1{font-size:20px;margin:0 0 12px}',
  '.head{border-collapse:collapse;font-size:13px;margin-bottom:8px}',
  '.head th{color:#666;font-weight:bold;text-align:left;vertical-align:top;padding:2px 12px 2px 0}',
  '.head td{padding:2px 0}',
  '.attachments{font-size:13px;color:#666;margin:4px 0}',
  'hr{border:0;border-top:1px solid #ddd;margin:12px 0}',
  'img{max-width:100%;height:auto}',
  '.text{white-space:pre-wrap;font:14px/1.5 Arial,Helvetica,sans-serif}',
].join('')

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function mailbox(m: Mailbox): string {
  return m.name ? `${m.name} <${m.address}>` : m.address
}

function row(label: string, value: string): string {
  return value ? `<tr><th>${label}</th><td>${escapeHtml(value)}</td></tr>` : ''
}

/** The print document of a message; `allowRemoteImages` as the reading pane shows it. */
export function printableHtml(message: MessageDetail, allowRemoteImages = false): string {
  const head = [
    row('From', message.from ? mailbox(message.from) : ''),
    row('To', message.to.map(mailbox).join(', ')),
    row('Cc', message.cc.map(mailbox).join(', ')),
    row('Date', formatLongDate(message.date)),
  ].join('')
  const attachments = message.attachments.length
    ? `<p class="attachments">Attachments: ${escapeHtml(message.attachments.map((a) => a.fileName).join(', '))}</p>`
    : ''
  const body = message.html ?? `<div class="text">${escapeHtml(message.text ?? '')}</div>`
  const subject = escapeHtml(message.subject)
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${emailPolicy(allowRemoteImages)}">` +
    '<meta name="referrer" content="no-referrer">' +
    `<title>${subject}</title><style>${STYLE}</style></head><body>` +
    `<h1>${subject || '(no subject)'}</h1><table class="head">${head}</table>${attachments}<hr>${body}` +
    '</body></html>'
  )
}

function onAndroid(): boolean {
  return /android/i.test(navigator.userAgent)
}

/** Opens the print dialog for the message; on Android the shell prints and its refusal rejects. */
export async function printMessage(api: MailApi, message: MessageDetail, allowRemoteImages = false): Promise<void> {
  const html = printableHtml(message, allowRemoteImages)
  if (onAndroid()) {
    await api.printHtml(html, message.subject || 'Email')
    return
  }
  const frame = document.createElement('iframe')
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals')
  frame.setAttribute('aria-hidden', 'true')
  frame.tabIndex = -1
  Object.assign(frame.style, { position: 'fixed', width: '0', height: '0', border: '0', right: '0', bottom: '0' })
  const loaded = new Promise<void>((resolve) => frame.addEventListener('load', () => resolve(), { once: true }))
  frame.srcdoc = html
  document.body.append(frame)
  await loaded
  try {
    const view = frame.contentWindow
    view?.focus()
    view?.print()
  } catch {
    // Printing is the web view's; a refusal there leaves nothing for the user to act on.
  }
  setTimeout(() => frame.remove(), FRAME_LIFETIME_MS)
}
