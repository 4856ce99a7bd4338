// First start on an empty profile: the welcome screen, a password account added with a wrong and then
// the right password, the Inbox filled from Dovecot with the server's unread count.
import { check, deliver, doveadm, scenario, unseen } from './lib.mjs'

const message = (n, subject) => `From: Ann Example <ann@example.test>
To: e2e1@example.test
Subject: ${subject}
Date: Tue, 15 Dec 2026 0${n}:00:00 +0000
Message-ID: <first-start-${n}@example.test>
Content-Type: text/plain; charset=utf-8

Message number ${n}.
`

await scenario('first_start', 1, async (app) => {
  const { peers, user } = app
  doveadm(peers, 'expunge', '-u', user.login, 'mailbox', '*', 'all')
  const subjects = ['Harbour walk on Saturday', 'Minutes of the allotment meeting', 'Your library books']
  subjects.forEach((s, i) => deliver(peers, user.login, message(i + 1, s)))
  doveadm(peers, 'flags', 'add', '-u', user.login, '\\Seen', 'mailbox', 'INBOX', 'header', 'Subject', subjects[2])

  await app.waitText('Welcome to Tovik Mail')
  await app.find('Add an email account', { role: 'heading' })
  await app.shot('welcome')

  await app.addPasswordAccount({ password: 'not-the-password' })
  const alert = await app.find(/./, { role: 'alert', timeout: 30000 })
  const said = await app.text(alert)
  check(/password|sign/i.test(said), `a wrong password is refused: "${said.replace(/\s+/g, ' ')}"`)
  check((await app.value('Password or app password')) === '', 'the password field is emptied')
  await app.shot('wrong-password')

  await app.type('Password or app password', user.password)
  await app.click('Add account', { role: 'button' })
  await app.waitText(subjects[0], { timeout: 60000 })
  for (const s of subjects) await app.waitText(s)
  const expected = unseen(peers, user.login)
  check(expected === 2, `the server holds ${expected} unread`)
  // The sidebar's Inbox of all accounts comes first: "Inbox", its count, and "unread" for screen readers.
  const inbox = await app.find(/^Inbox\b/, { role: 'button' })
  await app.waitFor(`the Inbox to count ${expected}`, async () => (await app.run('return arguments[0].textContent', [inbox])).replace(/\s+/g, ' ').trim() === `Inbox ${expected} unread`)
  check(true, `the Inbox shows ${expected} unread, as doveadm counts`)
  await app.shot('inbox')
})
