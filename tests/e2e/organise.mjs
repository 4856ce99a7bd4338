// Scenario 4, organise: a word searched for, a message archived, one deleted and brought back with
// Undo, a flag another client sets on the server shown in the list, and a flag and an archive made
// while the server cannot be reached carried to it once it can. The program reaches Dovecot's IMAP
// through a relay of this scenario (relay.mjs), which it takes down and brings back: the shared Dovecot
// never stops.
// The interface has no "move to a folder of your choice"; its moves are Archive, Delete (to Trash)
// and Undo's move back, and each is checked on the server.
import { check, deliver, doveadm, KEY, scenario } from './lib.mjs'
import { startRelay } from './relay.mjs'
import { emptyMailbox, messages, subjectsIn } from './server_side.mjs'

/** WebDriver's key that lets go of the modifier keys held. */
const RELEASE = '\uE000'

const MAIL = [
  ['Quarterly report', 'The figures for the pineapple plantation are in.'],
  ['Lunch on Friday', 'Shall we try the new place by the station?'],
  ['Trip photos', 'A few of the best ones from the mountains.'],
  ['Invoice 42', 'Please find the amount due below.'],
]

function mime(subject, body, i) {
  return [
    'From: Bob Example <bob@example.test>',
    'To: e2e4@example.test',
    `Subject: ${subject}`,
    `Date: Tue, 15 Dec 2026 0${i}:00:00 +0000`,
    `Message-ID: <organise-${i}@example.test>`,
    'Content-Type: text/plain; charset=utf-8',
    '',
    body,
    '',
  ].join('\n')
}

await scenario('organise', 4, async (app) => {
  const { peers, user } = app
  emptyMailbox(peers, user)
  MAIL.forEach(([subject, body], i) => deliver(peers, user.login, mime(subject, body, i), 'INBOX'))
  const relay = await startRelay(Number(peers.IMAPS_PORT))
  const onServer = (folder) => subjectsIn(peers, user, folder)
  const flagsOf = (folder, subject) => messages(peers, user, folder).find((m) => m.subject === subject)?.flags ?? null
  const listText = () => app.text('.message-list')
  const row = (subject) => app.find(new RegExp(subject), { role: 'button', within: '.message-list' })
  const toolbar = '[role="toolbar"][aria-label="Message actions"]'

  // The account, with its incoming server reached through the relay.
  await app.type('Email address', user.address)
  await app.type('Password or app password', user.password)
  await app.click('Advanced: server settings')
  await app.fillServer('Incoming mail (IMAP)', '127.0.0.1', relay.port, 'TLS')
  await app.fillServer('Outgoing mail (SMTP)', '127.0.0.1', peers.SUBMISSION_PORT, 'STARTTLS')
  await app.click('Add account', { role: 'button' })
  for (const [subject] of MAIL) await app.waitText(subject, { timeout: 30000 })
  await app.shot('inbox')

  // Search for a word of one message's body.
  await app.type(/^Search mail/, 'pineapple')
  await app.waitFor('the search to narrow the list', async () => {
    const text = await listText()
    return text.includes('Quarterly report') && !text.includes('Lunch on Friday')
  })
  await app.shot('search')
  check(true, 'searching "pineapple" lists only the message that holds it')
  // Emptied as a person does: everything chosen, then deleted.
  await app.type(/^Search mail/, `${KEY.CONTROL}a${RELEASE}${KEY.BACKSPACE}`, { clear: false })
  await app.waitText('Lunch on Friday')

  // Archive: the message leaves the list, and the server's Inbox for its Archive.
  await app.click(await row('Lunch on Friday'))
  await app.click('Archive', { within: toolbar })
  await app.waitText('Archived')
  await app.shot('archived')
  await app.waitFor('the archive on the server', () => onServer('Archive').includes('Lunch on Friday') && !onServer('INBOX').includes('Lunch on Friday'))
  check(!(await listText()).includes('Lunch on Friday'), 'an archived message leaves the list and reaches Archive on the server')

  // Delete, then Undo: the message comes back, and on the server it ends in the Inbox, not in Trash.
  await app.click(await row('Trip photos'))
  await app.click('Delete', { within: toolbar })
  await app.waitText('Moved to Trash')
  await app.shot('deleted')
  await app.click('Undo', { within: '.toast' })
  await app.waitFor('the row back in the list', async () => (await listText()).includes('Trip photos'))
  await app.waitFor('Undo on the server', () => onServer('INBOX').includes('Trip photos') && !onServer('Trash').includes('Trip photos'), 30000)
  // Once the server has placed it again, its row keeps the preview of its text.
  await app.click('Check for new mail')
  await app.waitFor("the row's preview after the round trip", () =>
    app.run(`return Array.from(document.querySelectorAll('.message-row')).some((r) => r.innerText.includes('Trip photos') && r.querySelector('.message-row__preview')?.textContent.includes('the mountains'))`))
  await app.shot('undone')
  check(true, 'Undo after Delete brings the message back, in the Inbox on the server too, its preview kept')

  // A flag set by another client on the server shows in the list.
  const invoice = messages(peers, user, 'INBOX').find((m) => m.subject === 'Invoice 42')
  doveadm(peers, 'flags', 'add', '-u', user.login, '\\Flagged', 'mailbox', 'INBOX', 'uid', String(invoice.uid))
  const flagged = () =>
    app.run(`return Array.from(document.querySelectorAll('.message-row')).some((r) => r.innerText.includes('Invoice 42') && r.querySelector('[aria-label="Flagged"]'))`)
  // The server's notice normally brings it; where that notice is missed, the next check does, as a
  // person would press "Check for new mail".
  if (!(await app.waitFor('the flag from the server', flagged, 10000).catch(() => false))) {
    console.log('# the flag did not arrive by itself within 10 s: checking for new mail')
    await app.click('Check for new mail')
    await app.waitFor('the flag from the server after a check', flagged)
  }
  await app.shot('flag-from-server')
  check(true, "a flag another client set on the server shows on the message's row")

  // Offline: the relay is down; a flag set now waits, then reaches the server when it is back.
  await relay.down()
  await app.click(await row('Quarterly report'))
  await app.click('Flag', { within: toolbar })
  await app.waitFor('the flag on the row', () =>
    app.run(`return Array.from(document.querySelectorAll('.message-row')).some((r) => r.innerText.includes('Quarterly report') && r.querySelector('[aria-label="Flagged"]'))`),
  )
  await app.click(await row('Invoice 42'))
  await app.click('Archive', { within: toolbar })
  await app.waitText('Archived')
  await app.shot('offline-changes')
  check(!flagsOf('INBOX', 'Quarterly report').includes('\\Flagged') && onServer('INBOX').includes('Invoice 42'),
    'while the server is unreachable a flag and an archive stay on this device')
  await relay.restore()
  await app.click('Check for new mail')
  await app.waitFor('the offline changes on the server', () =>
    flagsOf('INBOX', 'Quarterly report')?.includes('\\Flagged') && onServer('Archive').includes('Invoice 42') && !onServer('INBOX').includes('Invoice 42'), 60000)
  await app.shot('back-online')
  check(true, 'the flag and the archive made offline reach the server once it can be reached again')
  await relay.down()
})
