// Writing: a signature with a picture made in Settings; a new message to a recipient picked from the
// suggestions, with Markdown formatting and an attached file; Send, Undo within the delay, Send again:
// exactly one delivery at the relay sink and one copy in Sent; then a reply and a forward.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { check, deliver, doveadm, KEY, picture, relayed, scenario } from './lib.mjs'

const LOGO = picture(160, 48, [36, 80, 200])

const question = `From: Bea Sender <bea@example.test>
To: e2e3@example.test
Subject: Question about the trip
Date: Tue, 15 Dec 2026 09:00:00 +0000
Message-ID: <write-question@example.test>
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8

Which train do we take?
`

const SUBJECT = 'Plans for Saturday'
const mine = (m) => m.envelope.mail_from === 'e2e3@example.test'
const sentCount = (app, subject) =>
  doveadm(app.peers, 'search', '-u', app.user.login, 'mailbox', 'Sent', 'header', 'Subject', subject).split('\n').filter((l) => l.trim()).length

/** Waits for the send toast to say "Sent" and go. */
async function sent(app) {
  await app.waitText('Your message was delivered to your mail server.', { timeout: 60000 })
}

await scenario('write', 3, async (app) => {
  const { peers, user } = app
  doveadm(peers, 'expunge', '-u', user.login, 'mailbox', '*', 'all')
  deliver(peers, user.login, question)
  const before = relayed(peers, mine).length
  const files = join(app.home, 'files')
  mkdirSync(files)
  writeFileSync(join(files, 'agenda.txt'), 'Saturday: train at 8, lunch at the harbour.\n')
  writeFileSync(join(files, 'logo.png'), LOGO)

  await app.addPasswordAccount({ name: 'Eve Writer' })
  await app.waitText('Question about the trip', { timeout: 60000 })

  // A signature with words and a picture, in Settings.
  await app.click('Settings')
  // The automatic replies above the signatures grow from one line to their form once the mail server
  // has answered, which moves everything under them: a click aimed before that lands elsewhere.
  await app.waitText(/Automatic replies are (off|on)/, { timeout: 60000 })
  await app.click('Add a signature', { role: 'button' })
  const words = await app.field('Words')
  await app.click(words)
  await app.keys('Eve Writer, trip organiser')
  await app.click('Save signature', { role: 'button' })
  await app.waitText('Signature saved.')
  app.dialogs.pick([join(files, 'logo.png')])
  await app.click('Add a picture', { role: 'button' })
  await app.waitText('Picture added.')
  await app.shot('signature')
  await app.click('Close settings', { role: 'button' })

  // The new message.
  await app.click('New message', { role: 'button' })
  await app.type('To', 'bea')
  await app.click(/Bea Sender/, { role: 'option' })
  await app.waitFor('the recipient chip', () => app.run(`return !!document.querySelector('[aria-label="To recipients"]')`))
  await app.type('Subject', SUBJECT)
  // From the subject on with the keyboard: Tab past the tools into the body, whose signature sits under
  // two empty lines; writing starts at the top.
  for (let i = 0; i < 20 && (await app.run('return document.activeElement?.tagName')) !== 'TEXTAREA'; i++)
    await app.keys(KEY.TAB)
  await app.keys('Meet at ')
  await app.click('Bold', { role: 'button' })
  await app.keys(`noon${KEY.END}${KEY.ENTER}${KEY.ENTER}- bring water${KEY.ENTER}- bring a hat`)
  app.dialogs.pick([join(files, 'agenda.txt')])
  await app.click('Attach files', { role: 'button' })
  await app.find('agenda.txt', { within: '[aria-label="Attached files"]' })
  const typed = await app.value('Message')
  check(/^Meet at \*\*noon\*\*\n\n- bring water\n- bring a hat\n[\s\S]*-- \nEve Writer, trip organiser$/.test(typed), `Bold wraps the typed word in Markdown, above the signature (${JSON.stringify(typed)})`)
  await app.shot('compose')
  await app.click('Preview', { role: 'button' })
  await app.waitFor('the preview', async () => (await app.frameText('Preview')).includes('noon'))
  await app.shot('preview')
  await app.click('Edit', { role: 'button' })

  // Send, then Undo within the delay: nothing leaves, and the message comes back to compose.
  await app.click('Send', { role: 'button' })
  await app.find('Undo', { role: 'button' })
  await app.shot('undo-offered')
  await app.click('Undo', { role: 'button' })
  await app.waitFor('compose again', async () => (await app.value('Subject')) === SUBJECT)
  check(relayed(peers, mine).length === before, 'after Undo nothing reached the relay')
  await app.shot('undone')

  await app.click('Send', { role: 'button' })
  await sent(app)
  await app.waitFor('the copy in Sent', () => sentCount(app, SUBJECT) === 1, 30000)
  const delivered = relayed(peers, mine).slice(before)
  check(delivered.length === 1, `exactly one delivery at the sink (${delivered.length})`)
  check(sentCount(app, SUBJECT) === 1, 'exactly one copy in Sent')
  const eml = delivered[0].eml
  check(delivered[0].envelope.rcpt_tos.includes('bea@example.test'), 'sent to the suggested address')
  check(/<strong>noon<\/strong>/.test(eml.replace(/=\r?\n/g, '')), 'the Markdown went out as HTML')
  check(eml.includes('agenda.txt'), 'the attachment went out')
  check(/Content-Type: image\/png/i.test(eml), 'the signature picture went out')
  check(eml.replace(/=\r?\n/g, '').includes('trip organiser'), 'the signature went out')
  await app.shot('sent')

  // Reply and forward the question.
  await app.click('Inbox', { role: 'button' }).catch(() => app.click(/^Inbox/, { role: 'button' }))
  await app.click(/Question about the trip/, { role: 'button' })
  await app.click('Reply', { role: 'button' })
  await app.waitFor('the reply', async () => (await app.value('Subject')) === 'Re: Question about the trip')
  // A click on the first line, above the signature and the quote.
  await app.clickAt(await app.field('Message'), 40, 14)
  await app.keys('The 8 o’clock one.')
  check((await app.value('Message')).startsWith('The 8 o’clock one.\n'), 'the reply is written above the quote')
  await app.find('Your signature', { role: 'img' })
  await app.shot('reply')
  await app.click('Send', { role: 'button' })
  await sent(app)
  await app.waitFor('the reply at the sink', () => relayed(peers, mine).slice(before).some((m) => /Subject: Re: Question about the trip/.test(m.eml)), 30000)
  const reply = relayed(peers, mine).slice(before).find((m) => /Subject: Re: Question about the trip/.test(m.eml))
  check(/In-Reply-To: <write-question@example.test>/i.test(reply.eml), 'the reply answers the question')

  await app.click(/Question about the trip/, { role: 'button' })
  await app.click('Forward', { role: 'button' })
  await app.type('To', `carl@example.test${KEY.ENTER}`)
  await app.shot('forward')
  await app.click('Send', { role: 'button' })
  await sent(app)
  await app.waitFor('the forward at the sink', () => relayed(peers, mine).slice(before).some((m) => /Subject: Fwd?: Question about the trip/i.test(m.eml)), 30000)
  check(relayed(peers, mine).slice(before).length === 3, 'three deliveries in all')
})
