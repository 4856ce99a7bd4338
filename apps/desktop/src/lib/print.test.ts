// The printed page: its head rows, escaping, and the content policy that keeps it off the network.
import { describe, expect, it, vi } from 'vitest'
import { createMockMailApi } from '../api/mock/mockMailApi'
import type { MessageDetail } from '../api/types'
import { EMAIL_CSP, EMAIL_CSP_REMOTE_IMAGES } from './emailPolicy'
import { printableHtml, printMessage } from './print'

function message(patch: Partial<MessageDetail> = {}): MessageDetail {
  return {
    id: 'm1',
    accountId: 'a1',
    folderId: 'f1',
    from: { name: 'Ana <Admin>', address: 'ana@example.org' },
    to: [{ name: null, address: 'you@example.org' }, { name: 'Bo', address: 'bo@example.org' }],
    cc: [],
    replyTo: [],
    subject: 'Plans & "ideas"',
    preview: '',
    date: Date.UTC(2026, 10, 13, 9, 42) / 1000,
    unread: false,
    flagged: false,
    answered: false,
    hasAttachments: true,
    html: null,
    text: 'Line one\n<b>not bold</b>',
    blockedRemoteImages: 0,
    attachments: [{ index: 0, fileName: 'a<b>.pdf', mimeType: 'application/pdf', size: 10, preview: 'pdf' }],
    messageIdHeader: null,
    inReplyTo: null,
    references: [],
    ...patch,
  }
}

describe('printableHtml', () => {
  it('escapes every text and writes the rows in order, leaving out empty ones', () => {
    const html = printableHtml(message())
    expect(html).toContain('<title>Plans &amp; &quot;ideas&quot;</title>')
    expect(html).toContain('<th>From</th><td>Ana &lt;Admin&gt; &lt;ana@example.org&gt;</td>')
    expect(html).toContain('<th>To</th><td>you@example.org, Bo &lt;bo@example.org&gt;</td>')
    expect(html).not.toContain('<th>Cc</th>')
    expect(html.indexOf('<th>To</th>')).toBeLessThan(html.indexOf('<th>Date</th>'))
    expect(html).toContain('Attachments: a&lt;b&gt;.pdf')
    expect(html).toContain('<div class="text">Line one\n&lt;b&gt;not bold&lt;/b&gt;</div>')
    expect(html).not.toMatch(/<script/i)
  })

  it('shows "(no subject)" and the sanitized HTML body as it is', () => {
    const html = printableHtml(message({ subject: '', html: '<p>Hi <b>there</b></p>', attachments: [] }))
    expect(html).toContain('<h1>(no subject)</h1>')
    expect(html).toContain('<hr><p>Hi <b>there</b></p>')
    expect(html).not.toContain('Attachments:')
  })

  it('carries the message frame’s policy and no referrer', () => {
    const blocked = printableHtml(message())
    expect(blocked).toContain(`<meta http-equiv="Content-Security-Policy" content="${EMAIL_CSP}">`)
    expect(blocked).toContain('<meta name="referrer" content="no-referrer">')
    expect(printableHtml(message(), true)).toContain(`content="${EMAIL_CSP_REMOTE_IMAGES}"`)
    expect(EMAIL_CSP).not.toContain('"')
  })
})

describe('printMessage', () => {
  it('hands the page to the shell on Android, titled "Email" without a subject, and passes its refusal on', async () => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; ANDROID 14)')
    const api = createMockMailApi()
    await printMessage(api, message({ subject: '' }))
    expect(api.printed.map((p) => p.title)).toEqual(['Email'])
    expect(api.printed[0].html).toContain(EMAIL_CSP)
    api.failNext('printHtml', { kind: 'internal', message: 'Printing is not available.' })
    await expect(printMessage(api, message())).rejects.toThrow('Printing is not available.')
    agent.mockRestore()
  })
})
