// Tests of the drafts seeded from a message, the signature block and the actions per folder role.
import { describe, expect, it } from 'vitest'
import type { MessageDetail } from '../../api/types'
import { formatLongDate } from '../../lib/format'
import {
  bodyTextOf,
  draftFromMessage,
  formatMailbox,
  forwardDraft,
  htmlToText,
  quote,
  replyDraft,
  replySubject,
  forwardSubject,
  swapSignature,
  toolbarActions,
  withSignature,
} from './seed'
import { parseRecipients } from './recipients'

const ME = { id: 'acc', email: 'Me@Work.example' }
const ANA = { name: 'Ana Lind', address: 'ana@x.example' }
const BO = { name: null, address: 'bo@x.example' }
const CY = { name: 'Cy', address: 'cy@x.example' }

function message(patch: Partial<MessageDetail> = {}): MessageDetail {
  return {
    id: 'm1',
    accountId: 'acc',
    folderId: 'f',
    from: ANA,
    to: [{ name: 'Me', address: 'me@work.example' }, BO],
    cc: [CY, { name: null, address: 'ME@work.example' }, BO],
    replyTo: [],
    subject: 'Plans',
    preview: '',
    date: 1794562200,
    unread: false,
    flagged: false,
    answered: false,
    hasAttachments: false,
    html: null,
    text: 'Line one\n\n> earlier\nend  ',
    blockedRemoteImages: 0,
    attachments: [],
    messageIdHeader: 'id-2@x.example',
    inReplyTo: 'id-1@x.example',
    references: ['id-1@x.example'],
    ...patch,
  }
}

describe('toolbarActions', () => {
  it.each([
    ['drafts', ['edit', 'delete']],
    ['archive', ['reply', 'replyAll', 'forward', 'delete', 'flag', 'read']],
    ['trash', ['reply', 'replyAll', 'forward', 'deleteForever', 'flag', 'read']],
    ['junk', ['reply', 'replyAll', 'forward', 'deleteForever', 'flag', 'read']],
    ['inbox', ['reply', 'replyAll', 'forward', 'archive', 'delete', 'flag', 'read']],
    [null, ['reply', 'replyAll', 'forward', 'archive', 'delete', 'flag', 'read']],
  ] as const)('%s', (role, actions) => {
    expect(toolbarActions(role)).toEqual(actions)
  })
})

describe('subjects and mailboxes', () => {
  it.each([
    ['Plans', 'Re: Plans', 'Fwd: Plans'],
    ['  RE: Plans ', 'RE: Plans', 'Fwd: RE: Plans'],
    ['Aw: Plans', 'Re: Aw: Plans', 'Fwd: Aw: Plans'],
    ['Fw: Plans', 'Re: Fw: Plans', 'Fw: Plans'],
    ['FWD: Plans', 'Re: FWD: Plans', 'FWD: Plans'],
  ])('%j', (subject, reply, forward) => {
    expect(replySubject(subject)).toBe(reply)
    expect(forwardSubject(subject)).toBe(forward)
  })

  it('drops quotes and angle brackets from names, quotes a name holding a separator, and an empty name leaves the address', () => {
    expect(formatMailbox({ name: '"Berg, <Jonas>"', address: 'j@x.example' })).toBe('"Berg, Jonas" <j@x.example>')
    expect(formatMailbox({ name: 'Lind; Ana', address: 'a@x.example' })).toBe('"Lind; Ana" <a@x.example>')
    expect(formatMailbox({ name: 'Ana Lind', address: 'a@x.example' })).toBe('Ana Lind <a@x.example>')
    expect(formatMailbox({ name: ' "" ', address: 'j@x.example' })).toBe('j@x.example')
  })
})

describe('quote and body text', () => {
  it('prefixes lines, an empty line becomes ">" and a quoted line gets ">" alone', () => {
    expect(quote('a\n\n> b\nc  ')).toBe('> a\n>\n>> b\n> c')
  })

  it('reads HTML as text inertly: no script, blocks end lines, blank runs shrink', () => {
    const html = '<p>Hi  </p><script>alert(1)</script><style>p{}</style><div>One<br>Two</div><p></p><p></p><ul><li>x</li></ul>'
    expect(htmlToText(html)).toBe('Hi\nOne\nTwo\n\nx')
    expect(bodyTextOf({ text: '', html: '<p>x</p>' })).toBe('')
    expect(bodyTextOf({ text: null, html: '<p>x</p>' })).toBe('x')
    expect(bodyTextOf({ text: null, html: null })).toBe('')
  })
})

describe('replyDraft', () => {
  it('replies to the sender, threads, and quotes under the intro line', () => {
    const d = replyDraft(message(), ME, false)
    expect(d.to).toBe('Ana Lind <ana@x.example>')
    expect(d.cc).toBe('')
    expect(d.subject).toBe('Re: Plans')
    expect(d.inReplyTo).toBe('id-2@x.example')
    expect(d.references).toEqual(['id-1@x.example', 'id-2@x.example'])
    expect(d.replyToMessageId).toBe('m1')
    expect(d.bodyText).toBe(`\n\nOn ${formatLongDate(1794562200)}, Ana Lind wrote:\n> Line one\n>\n>> earlier\n> end`)
  })

  it('goes to Reply-To when set, and reply all never lists me and never repeats To in Cc', () => {
    const d = replyDraft(message({ replyTo: [{ name: 'List', address: 'list@x.example' }] }), ME, true)
    expect(d.to).toBe('List <list@x.example>, bo@x.example')
    expect(d.cc).toBe('Cy <cy@x.example>')
  })

  it('a reply to my own sent message goes to its recipients, and says "someone" without a sender', () => {
    const own = replyDraft(message({ from: { name: 'Me', address: ' me@WORK.example ' }, replyTo: [ANA] }), ME, false)
    expect(own.to).toBe('bo@x.example')
    const nobody = replyDraft(message({ from: null, messageIdHeader: null }), ME, false)
    expect(nobody.to).toBe('')
    expect(nobody.inReplyTo).toBeNull()
    expect(nobody.references).toEqual(['id-1@x.example'])
    expect(nobody.bodyText).toContain(', someone wrote:')
  })
})

describe('names holding a separator', () => {
  const BERG = { name: 'Berg, Jonas', address: 'jonas@x.example' }
  const LIND = { name: 'Lind; Ana', address: 'ana@x.example' }
  const berg = message({ from: BERG, to: [{ name: 'Me', address: 'me@work.example' }, LIND], cc: [{ name: 'Dahl, Cy', address: 'cy@x.example' }] })

  it('stay one recipient each in a reply, a reply all and a draft taken up again', () => {
    const reply = replyDraft(berg, ME, false)
    const all = replyDraft(berg, ME, true)
    const draft = draftFromMessage(berg)
    expect(reply.to).toBe('"Berg, Jonas" <jonas@x.example>')
    expect(all.to).toBe('"Berg, Jonas" <jonas@x.example>, "Lind; Ana" <ana@x.example>')
    expect(all.cc).toBe('"Dahl, Cy" <cy@x.example>')
    expect(draft.to).toBe('Me <me@work.example>, "Lind; Ana" <ana@x.example>')
    expect(parseRecipients(reply.to)).toEqual({ valid: ['jonas@x.example'], invalid: [] })
    expect(parseRecipients(all.to)).toEqual({ valid: ['jonas@x.example', 'ana@x.example'], invalid: [] })
    expect(parseRecipients(all.cc)).toEqual({ valid: ['cy@x.example'], invalid: [] })
    expect(parseRecipients(draft.to)).toEqual({ valid: ['me@work.example', 'ana@x.example'], invalid: [] })
  })
})

describe('forwardDraft and draftFromMessage', () => {
  it('forwards with a header block, Cc only when there is one', () => {
    const d = forwardDraft(message({ cc: [] }))
    expect(d.to).toBe('')
    expect(d.inReplyTo).toBeNull()
    expect(d.replyToMessageId).toBeNull()
    expect(d.subject).toBe('Fwd: Plans')
    expect(d.bodyText).toBe(
      '\n\n---------- Forwarded message ----------\nFrom: Ana Lind <ana@x.example>\n' +
        `Date: ${formatLongDate(1794562200)}\nSubject: Plans\nTo: Me <me@work.example>, bo@x.example\n\n` +
        'Line one\n\n> earlier\nend  ',
    )
  })

  it('takes up a saved draft so saving replaces that copy', () => {
    const d = draftFromMessage(message())
    expect(d).toMatchObject({ subject: 'Plans', inReplyTo: 'id-1@x.example', draftMessageId: 'id-2@x.example' })
    expect(d.cc).toBe('Cy <cy@x.example>, ME@work.example, bo@x.example')
  })
})

describe('signatures', () => {
  it('adds the block above the quote once', () => {
    expect(withSignature('\n\nOn x wrote:', 'Mira')).toBe('\n\n-- \nMira\n\nOn x wrote:')
    expect(withSignature('Hello', 'Mira')).toBe('\n\n-- \nMira\n\nHello')
    expect(withSignature('', 'Mira')).toBe('\n\n-- \nMira')
    expect(withSignature('\n\n-- \nMira', 'Mira')).toBe('\n\n-- \nMira')
    expect(withSignature('Hello', '')).toBe('Hello')
  })

  it('swaps an untouched block, leaves an edited one, and None removes it with its two line breaks', () => {
    const body = withSignature('\n\nOn x wrote:', 'Mira')
    expect(swapSignature(body, 'Mira', 'Mira K.')).toBe('\n\n-- \nMira K.\n\nOn x wrote:')
    const edited = body.replace('Mira', 'M.')
    expect(swapSignature(edited, 'Mira', 'Other')).toBe(edited)
    expect(swapSignature(body, 'Mira', null)).toBe('\n\nOn x wrote:')
    expect(swapSignature('Hi', null, 'Mira')).toBe('\n\n-- \nMira\n\nHi')
    // Typing onto the block's last line is an edit too: neither swapped nor added again.
    const typedOn = withSignature('', 'Mira') + ' K.'
    expect(swapSignature(typedOn, 'Mira', 'Mira Kovač')).toBe(typedOn)
    expect(withSignature('x-- \nMira', 'Mira')).toBe('\n\n-- \nMira\n\nx-- \nMira')
  })
})
