// Messages for the reading pane's browser tests: hostile HTML (read from the shared corpus at test
// time), mail that tries to reach the network while its pictures are blocked, a 600 px newsletter,
// and a plain black-on-white mail for the dark rendering.
import { mockMessage, SAMPLE_NOW, type MockMessage } from '../../../src/api/mock/mockData'

const INBOX = 'acc-work:INBOX'
const DAY = 86_400
const SENDER = { name: 'Corpus', address: 'corpus@hostile.example' }
/** A 1×1 transparent PNG, so pictures need no network. */
const DOT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='

/** Texts a test handed the page before it loaded. */
export function hostileTexts(): string[] {
  const texts: unknown = Reflect.get(window, '__hostileTexts')
  return Array.isArray(texts) ? texts.filter((t): t is string => typeof t === 'string') : []
}

/** Each hostile text as the HTML body of its own message, newest first in the work Inbox. */
export function hostileHtmlMessages(): MockMessage[] {
  return hostileTexts().map((html, i) =>
    mockMessage({
      id: `vector-${i}`,
      accountId: 'acc-work',
      folderId: INBOX,
      from: SENDER,
      subject: `Vector ${i}`,
      date: SAMPLE_NOW - i,
      html,
      text: null,
      messageIdHeader: `vector-${i}@hostile.example`,
    }),
  )
}

/** The hostile texts as the earlier messages of one conversation, the last one plain. */
export function hostileThread(): MockMessage[] {
  const root = 'thread-root@hostile.example'
  const earlier = hostileTexts().map((html, i) =>
    mockMessage({
      id: `earlier-${i}`,
      accountId: 'acc-work',
      folderId: INBOX,
      from: SENDER,
      subject: `Earlier ${i}`,
      date: SAMPLE_NOW - 10_000 + i,
      html,
      text: null,
      messageIdHeader: i === 0 ? root : `earlier-${i}@hostile.example`,
      references: i === 0 ? [] : [root],
    }),
  )
  const last = mockMessage({
    id: 'thread-last',
    accountId: 'acc-work',
    folderId: INBOX,
    from: SENDER,
    subject: 'The last word',
    date: SAMPLE_NOW,
    text: 'Plain at last.',
    references: [root],
    messageIdHeader: 'last@hostile.example',
  })
  return [...earlier, last]
}

const LEAKS =
  '<p id="leaks">Nothing here may load while pictures are blocked.</p>' +
  '<img src="https://pics.example/allowed.png" alt="https picture">' +
  '<img src="http://pics.example/plain.png" alt="http picture">' +
  '<div style="background:url(https://pics.example/css.png)">CSS background</div>' +
  '<table background="https://pics.example/table.png"><tr><td>Table background</td></tr></table>' +
  '<video poster="https://pics.example/poster.png"></video>' +
  '<link rel="stylesheet" href="https://pics.example/sheet.css">' +
  '<style>@import url(https://pics.example/import.css); p{background:url(https://pics.example/style.png)}</style>' +
  '<meta http-equiv="refresh" content="0;url=https://pics.example/refresh">' +
  '<iframe src="https://pics.example/frame"></iframe>' +
  '<a id="out" href="https://pics.example/link">A link</a> ' +
  '<a id="self" target="_self" href="https://pics.example/self">A link to the frame itself</a>'

const NEWSLETTER =
  '<table width="600" cellpadding="0" cellspacing="0" style="width:600px;background:#f4f1ea">' +
  '<tr><td style="background:#1d3557;color:#fff;padding:20px 40px;font-size:24px;font-weight:700">Harbour Weekly</td></tr>' +
  '<tr><td><table width="600"><tr>' +
  '<td id="col-a" width="300" style="width:300px;padding:10px 24px;vertical-align:top">The harbour lights go up on Friday, and the winter market opens on the pier with forty stalls.</td>' +
  '<td id="col-b" width="300" style="width:300px;padding:10px 24px;vertical-align:top">Three studios share their typefaces for the season, with a talk on Saturday at the library.</td>' +
  '</tr></table></td></tr>' +
  `<tr><td><table><tr id="icon-row"><td id="icon-cell" width="40"><img src="${DOT}" width="32" height="32" alt=""></td>` +
  '<td id="icon-label" style="white-space:nowrap">Open every day</td></tr></table></td></tr>' +
  '<tr><td id="footer" style="background:#e63946;color:#fff;padding:30px 48px">' +
  'You get this because you asked for it. Unsubscribe any time from the settings of your account.' +
  '<p id="tiny" style="font-size:9px;color:#fff">Harbour Weekly, Pier 4, 0150 Oslo</p></td></tr>' +
  '<tr><td id="grey" style="color:#dddddd;padding:8px 40px">Sent with care by the harbour office.</td></tr>' +
  '</table>'

const PLAIN_HTML = '<p id="plain" style="color:#000">Black text on a white page.</p><img id="photo" src="' + DOT + '" width="40" height="40" alt="photo">'

export const READER_MESSAGES: MockMessage[] = [
  mockMessage({
    id: 'leaks',
    accountId: 'acc-work',
    folderId: INBOX,
    from: { name: 'Tracker', address: 'tracker@pics.example' },
    subject: 'Leaks',
    date: SAMPLE_NOW - 5 * DAY - 1,
    html: LEAKS,
    remoteHtml: LEAKS,
    blockedRemoteImages: 2,
  }),
  mockMessage({
    id: 'newsletter',
    accountId: 'acc-work',
    folderId: INBOX,
    from: { name: 'Harbour Weekly', address: 'news@harbour.example' },
    subject: 'Harbour Weekly',
    date: SAMPLE_NOW - 5 * DAY - 2,
    html: NEWSLETTER,
  }),
  mockMessage({
    id: 'plain-html',
    accountId: 'acc-work',
    folderId: INBOX,
    from: { name: 'Ana', address: 'ana@plain.example' },
    subject: 'Plain HTML',
    date: SAMPLE_NOW - 5 * DAY - 3,
    html: PLAIN_HTML,
  }),
]
