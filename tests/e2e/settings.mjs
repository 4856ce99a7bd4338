// Scenario 6, settings: automatic replies turned on and off again (the Sieve script ManageSieve keeps
// on the server, read from Dovecot's side), the theme switched in Settings and back from the top bar,
// and start at login turned on and off (the XDG autostart entry in the profile's config folder).
import { existsSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { check, scenario } from './lib.mjs'
import { ticked } from './forms.mjs'
import { sieve } from './server_side.mjs'

await scenario('settings', 6, async (app) => {
  const { peers, user, env, program } = app
  await app.addPasswordAccount()
  await app.waitFor('the account in the sidebar', () => app.hasText(user.address), 30000)
  // Its mailbox is empty: the folders show once the first sync has stored them, with no message.
  await app.waitFor("the account's own Inbox in the sidebar", () =>
    app.run(`return Array.from(document.querySelectorAll('nav[aria-label="Mailboxes"] button')).filter((b) => /^Inbox/.test(b.innerText.trim())).length >= 2`), 30000)
  await app.s.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))')
  await app.shot('empty-mailbox')
  // With the folders listed, Settings sits low in the sidebar: scrolled to, as a person would.
  const settings = await app.find('Settings', { role: 'button', within: 'nav[aria-label="Mailboxes"]' })
  await app.run("arguments[0].scrollIntoView({ block: 'center' })", [settings])
  await app.click(settings)

  // Automatic replies on: our script is on the server and is the active one.
  await app.waitText('Send automatic replies', { timeout: 30000 })
  await app.click(await app.field('Send automatic replies'))
  await app.type('Subject', 'Away this week', { within: 'form[aria-label="Automatic replies"]' })
  await app.type('Message', 'I am on holiday until Monday.', { within: 'form[aria-label="Automatic replies"]' })
  await app.click('Save automatic replies')
  await app.waitFor('the save', async () => !(await app.hasText('Saving…')) && (await ticked(app, 'Send automatic replies')))
  await app.shot('automatic-replies-on')
  const on = await app.waitFor('the script on the server', () => {
    const s = sieve(peers, user)
    return s.active && /vacation/.test(s.scripts[s.active] ?? '') ? s : null
  })
  const script = on.scripts[on.active]
  check(script.includes('I am on holiday until Monday.') && script.includes('Away this week'), `the active script "${on.active}" on the server holds the reply`)

  // And off: no active script sends them any more.
  await app.click(await app.field('Send automatic replies'))
  await app.click('Save automatic replies')
  const off = await app.waitFor('the replies off on the server', () => {
    const s = sieve(peers, user)
    return !s.active || !/vacation/.test(s.scripts[s.active] ?? '') ? s : null
  })
  await app.shot('automatic-replies-off')
  check(true, `automatic replies off: the server's active script is ${off.active ? `"${off.active}", without a vacation action` : 'none'}`)

  // The theme: Dark in Settings, back to light with the top bar's switch.
  const theme = () => app.run("return document.documentElement.getAttribute('data-theme')")
  await app.click('Dark', { role: 'radio' })
  await app.waitFor('the dark theme', async () => (await theme()) === 'dark')
  await app.shot('theme-dark')
  await app.click('Switch to light mode')
  await app.waitFor('the light theme', async () => (await theme()) === 'light')
  check(await ticked(app, 'Light'), 'the theme follows Settings and the top bar, and Settings shows the choice')

  // Start at login: the autostart entry appears, starting this program hidden, and goes again.
  const entry = join(env.XDG_CONFIG_HOME, 'autostart', 'org.tovik.Mail.desktop')
  const label = 'Open Tovik Mail when I sign in to this computer'
  await app.click(await app.field(label))
  await app.waitFor('the autostart entry', () => existsSync(entry))
  await app.waitFor('the box ticked', () => ticked(app, label))
  const text = readFileSync(entry, 'utf8')
  check(text.includes(`Exec="${resolve(program)}" --hidden`), `the autostart entry starts this program hidden (${text.match(/^Exec=.*$/m)?.[0]})`)
  await app.shot('start-at-login')
  await app.click(await app.field(label))
  await app.waitFor('the entry to go', () => !existsSync(entry) || /^Hidden=true$/m.test(readFileSync(entry, 'utf8')))
  check(!(await ticked(app, label)), 'turned off, the autostart entry goes')
})
