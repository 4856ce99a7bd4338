// @ts-check
// Adding an account in the real shell on the development back end, by keyboard: the first-run screen
// to the unified Inbox, the form's own refusals, the back end's refusals with their hints, and
// hostile server answers shown as text.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')

/** @param {import('./harness.mjs').Env} env @param {{ width?: number, height?: number, dark?: boolean }} [size] */
async function welcome(env, { width = 1280, height = 900, dark = false } = {}) {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize({ width, height })
  await watched.page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' })
  await watched.page.goto(`${env.testOrigin}/?scenario=empty`)
  await watched.page.getByRole('heading', { level: 1, name: 'Welcome to Tovik Mail' }).waitFor()
  return watched
}

/** The error notice's text, once it shows. @param {import('playwright-core').Page} page */
async function notice(page) {
  const box = page.locator('.add-account__error')
  await box.waitFor()
  return box.innerText()
}

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'no account: welcome, refusals by keyboard, then an address and a password open the unified Inbox',
    async (env) => {
      const { page, finish } = await welcome(env)
      await screenshot(page, 'welcome-light')
      const email = page.getByLabel('Email address')
      const password = page.getByLabel('Password or app password')
      check((await page.getByRole('button', { name: 'Cancel' }).count()) === 0, 'the welcome form offers Cancel')

      // A bad address, sent with Enter from the password field: refused, and the password is gone.
      await email.focus()
      await page.keyboard.type('mira@')
      await page.keyboard.press('Tab')
      await page.keyboard.type('secret')
      await page.keyboard.press('Enter')
      await page.getByRole('alert').filter({ hasText: 'Enter a valid email address.' }).waitFor()
      check((await email.getAttribute('aria-invalid')) === 'true', 'the address is not marked invalid')
      check((await password.inputValue()) === '', 'the refused password stayed in its input')

      // A host without a dot and port 0 under Advanced: refused, Advanced stays open.
      await email.fill('new@nowhere.example')
      await password.focus()
      await page.getByText(/^We could not find settings for nowhere\.example\./).waitFor()
      const host = page.getByRole('group', { name: 'Incoming mail (IMAP)' }).getByLabel('Server')
      const port = page.getByRole('group', { name: 'Incoming mail (IMAP)' }).getByLabel('Port')
      check((await host.inputValue()) === 'imap.nowhere.example', 'the guess is not in the IMAP block')
      await host.fill('  localhost  ')
      check((await host.inputValue()) === 'localhost', 'the host kept its spaces')
      await port.fill('99x3')
      check((await port.inputValue()) === '993', `the port reads ${await port.inputValue()}`)
      await password.fill('secret')
      await password.press('Enter')
      await page.getByText('Check the server names and ports under Advanced.').waitFor()

      // A host that cannot be reached: the connect hint; a refused password: the auth hint.
      await host.fill('imap.nowhere.invalid')
      await password.fill('secret')
      await password.press('Enter')
      check((await notice(page)).includes('Could not reach the mail server'), 'no connect notice')
      check((await password.inputValue()) === '', 'the password stayed after a failure')
      await host.fill('imap.nowhere.example')
      await password.fill('badpw')
      await password.press('Enter')
      await page.getByText('Check the password. Some providers need an app password for mail apps.').waitFor()

      // Google sign-in is not configured in this build: the config hint.
      await page.getByRole('button', { name: 'Continue with Google' }).press('Enter')
      await page.getByText('Use your email and an app password instead for now.').waitFor()

      await password.fill('secret')
      await page.getByLabel('Your name (optional)').fill('Nova')
      await page.getByRole('button', { name: 'Add account' }).press('Enter')
      await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor()
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      check((await page.getByText('new@nowhere.example').count()) > 0, 'the new account is not listed')
      return finish()
    },
  ],
  [
    'Add account from the sidebar: a centred panel with Cancel, and an app-password provider named in the hints',
    async (env) => {
      const { page, finish } = await watchedPage(env.context, env.testOrigin)
      await page.setViewportSize({ width: 1280, height: 900 })
      await page.goto(`${env.testOrigin}/`)
      await page.getByRole('button', { name: 'Add account' }).click()
      const panel = page.getByRole('region', { name: 'Add account' })
      await panel.getByRole('heading', { name: 'Add an email account' }).waitFor()
      await panel.getByLabel('Email address').fill('mira@yahoo.co.uk')
      await panel.getByText(/^Yahoo needs an app password here/).waitFor()
      await panel.getByLabel('Password or app password').fill('badpw')
      await panel.getByLabel('Password or app password').press('Enter')
      await panel.getByText(/^Yahoo needs an app password for mail apps, not your normal password\./).waitFor()
      await panel.getByRole('button', { name: 'Cancel' }).click()
      check((await page.getByRole('region', { name: 'Add account' }).count()) === 0, 'Cancel left the panel open')
      return finish()
    },
  ],
  [
    'hostile server answers show as text; welcome in dark and on a phone',
    async (env) => {
      const text = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      const { page, finish } = await welcome(env, { dark: true })
      await screenshot(page, 'welcome-dark')
      await page.setViewportSize({ width: 390, height: 844 })
      await screenshot(page, 'welcome-phone')
      if (text === null) {
        console.log(`# skipped the hostile answers: no XSS corpus at ${XSS_VECTORS}`)
        return finish()
      }
      const vectors = text.split(/<div id="\d+">/).slice(1).map((v) => v.replace(/<\/div>\s*$/, ''))
      check(vectors.length > 100, `only ${vectors.length} vectors read`)
      const hostile = vectors.join('\n')
      await page.evaluate((message) => {
        const api = /** @type {any} */ (window).__tovik.api
        api.failNext('addAccount', { kind: 'auth', message })
      }, hostile)
      await page.getByLabel('Email address').fill('mira@tovik.example')
      await page.getByLabel('Password or app password').fill('secret')
      await page.getByRole('button', { name: 'Add account' }).click()
      const shown = await notice(page)
      check(shown.includes(vectors[0].trim().split('\n')[0]), 'the hostile message is not shown as text')
      check((await page.locator('.add-account__error *:not(p)').count()) === 0, 'the message made elements')
      await page.waitForTimeout(200)
      return finish()
    },
  ],
]
