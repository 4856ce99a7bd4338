// Set-ups of the development back end for the compose and Outbox browser tests and the compose
// benchmark: signatures on both accounts (one with a picture), an attach dialog that also picks a file
// too large for the work account, simulated delivery, and a message with a 100 KB body to reply to.
import { mockMessage, PREVIEW_PNG_BASE64, SAMPLE_MESSAGES, SAMPLE_NOW, SAMPLE_PICKED } from '../../../src/api/mock/mockData'
import type { MockOptions } from '../../../src/api/mock/mockMailApi'

const MIB = 1024 * 1024

export function composeOptions(): MockOptions {
  return {
    simulateDelivery: true,
    picked: [...SAMPLE_PICKED, { path: '/home/you/Videos/Harbour tour.mp4', fileName: 'Harbour tour.mp4', size: 30 * MIB }],
    signatureSets: {
      'acc-work': {
        items: [
          {
            id: 'sig-work',
            name: 'Work',
            html: '<div>Mira Kovač</div><div>Fjordline</div>',
            text: 'Mira Kovač\nFjordline',
            image: { mimeType: 'image/png', data: PREVIEW_PNG_BASE64, width: 300, naturalWidth: 300, naturalHeight: 80 },
          },
          { id: 'sig-short', name: 'Short', html: '<div>M.</div>', text: 'M.' },
        ],
        defaultNew: 'sig-work',
        defaultReply: 'sig-short',
      },
      'acc-home': {
        items: [{ id: 'sig-home', name: 'Home', html: '<div>Mira</div>', text: 'Mira' }],
        defaultNew: 'sig-home',
        defaultReply: 'sig-home',
      },
    },
  }
}

/** A 100 KB plain-text message, newest in the work Inbox, for replying to at speed. */
export function composeBenchOptions(): MockOptions {
  const line = 'The harbour crane schedule moves to the early shift from Monday onwards. '
  const text = line.repeat(Math.ceil((100 * 1024) / line.length)).slice(0, 100 * 1024)
  const big = mockMessage({
    id: 'big-1',
    accountId: 'acc-work',
    folderId: 'acc-work:INBOX',
    from: { name: 'Priya Raman', address: 'priya@harbourworks.example' },
    to: [{ name: 'Mira Kovač', address: 'mira@fjordline.example' }],
    subject: 'Crane schedule, all of it',
    date: SAMPLE_NOW - 60,
    text,
    messageIdHeader: 'big-1@harbourworks.example',
  })
  return { messages: [big, ...SAMPLE_MESSAGES] }
}
