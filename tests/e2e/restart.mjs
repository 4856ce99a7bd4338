// Quit and start again: the account, its mail, what was read and the chosen theme are all still there;
// started hidden (as at sign-in), the tray's "Open Tovik Mail" shows the window; a mailto: link given
// to a second launch opens compose in the first.
import { check, deliver, doveadm, scenario } from './lib.mjs'

const message = (n, subject) => `From: Ann Example <ann@example.test>
To: e2e7@example.test
Subject: ${subject}
Date: Tue, 15 Dec 2026 0${n}:00:00 +0000
Message-ID: <restart-${n}@example.test>
Content-Type: text/plain; charset=utf-8

Message number ${n}.
`

const visibility = (app) => app.run('return document.visibilityState')
const theme = (app) => app.run('return document.documentElement.dataset.theme || document.documentElement.className')

await scenario('restart', 7, async (app) => {
  const { peers, user } = app
  doveadm(peers, 'expunge', '-u', user.login, 'mailbox', '*', 'all')
  deliver(peers, user.login, message(1, 'Tickets for the concert'))
  deliver(peers, user.login, message(2, 'Rota for January'))
  await app.addPasswordAccount()
  await app.waitText('Rota for January', { timeout: 60000 })
  await app.click(/Tickets for the concert/, { role: 'button' })
  // Opened, it is marked read after the reading delay.
  await app.waitFor('the message read', () => app.run(`return document.querySelectorAll('.message-row--unread').length === 1`))
  await app.click('Settings')
  await app.click('Dark', { role: 'radio' })
  await app.waitFor('the dark theme', async () => /dark/.test(await theme(app)))
  const dark = await theme(app)
  await app.click('Close settings', { role: 'button' })
  await app.waitFor('the mail again', async () => (await app.hasText('Rota for January')) && !(await app.hasText('Images in email')))
  await app.shot('before-quit')

  await app.quit()
  check(true, 'the tray\'s "Quit Tovik Mail" ends the program')

  // As at sign-in: hidden, then the tray's "Open Tovik Mail".
  await app.launch(['--hidden'])
  // Nothing is laid out in a window not shown, so the page's text is read from its elements.
  await app.waitFor('the Inbox in the hidden window', () => app.run(`return document.body.textContent.includes('Rota for January')`), 30000)
  check((await visibility(app)) === 'hidden', 'started with --hidden, the window is not shown')
  await app.tray('Open Tovik Mail')
  await app.waitFor('the window', async () => (await visibility(app)) === 'visible')
  await app.waitText('Rota for January')
  check(true, 'the tray\'s "Open Tovik Mail" shows the window')
  check(!(await app.hasText('Welcome to Tovik Mail')), 'no welcome screen: the account is still there')
  check((await theme(app)) === dark, 'the theme is still dark')
  const unread = await app.run(`return document.querySelectorAll('.message-row--unread').length`)
  check(unread === 1, `one message is still unread (${unread})`)
  await app.shot('after-restart')

  const status = await app.launchAgain(['mailto:friend@example.test?subject=Concert%20tickets&body=Two%20seats'])
  check(status === 0, 'a second launch with a mailto: link hands it over and ends')
  await app.waitFor('compose from the link', async () => (await app.value('Subject').catch(() => '')) === 'Concert tickets')
  await app.find(/friend@example\.test/, { within: '[aria-label="To recipients"]' })
  check((await app.value('Message')).startsWith('Two seats'), 'the link\'s body is in the message')
  await app.shot('mailto-compose')
})
