// @ts-check
// Screens whose first load failed, on the development back end: each says what could not be loaded
// with the back end's message and "Try again" (never a "Loading" that stays), and recovers with it;
// after a failed settings load the theme switch stores nothing.
import { check, screenshot, watchedPage } from './harness.mjs'

const BUSY = { kind: 'storage', message: 'The database is busy.' }

/** @param {import('./harness.mjs').Env} env @param {string} query */
async function open(env, query = '') {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize({ width: 1280, height: 800 })
  await watched.page.goto(`${env.testOrigin}/${query}`)
  await watched.page.locator('.message-row').first().waitFor()
  return watched
}

/**
 * Makes one mailbox command fail until `restore` runs.
 * @param {import('playwright-core').Page} page @param {string} command
 */
async function failing(page, command) {
  await page.evaluate(
    ([name, error]) => {
      const api = /** @type {any} */ (window).__tovik.api
      const original = api[name]
      api[name] = () => Promise.reject(error)
      Reflect.set(window, '__restore', () => (api[name] = original))
    },
    /** @type {[string, typeof BUSY]} */ ([command, BUSY]),
  )
  return () => page.evaluate(() => /** @type {any} */ (window).__restore())
}

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'a failed settings load: the theme switch stays off, Settings offers Try again and recovers',
    async (env) => {
      const { page, finish } = await open(env, '?fail=getSettings')
      await page.getByRole('alert').getByText('Could not load settings', { exact: false }).waitFor()
      const toggle = page.getByRole('button', { name: 'Switch to dark mode' })
      check(await toggle.isDisabled(), 'the theme switch is enabled over the fallback settings')
      await page.getByRole('button', { name: 'Dismiss' }).click()
      await page.getByRole('button', { name: 'Settings', exact: true }).click()
      const failed = page.locator('.settings__error')
      await failed.getByText('Settings could not be loaded.').waitFor()
      await failed.getByText('The back end did not answer.').waitFor()
      await screenshot(page, 'recovery-settings', { fullPage: false })
      await failed.getByRole('button', { name: 'Try again' }).click()
      await page.getByRole('radio', { name: 'Dark' }).waitFor()
      check(!(await page.getByRole('radio', { name: 'Dark' }).isDisabled()), 'the settings stay disabled after Try again')
      check(!(await toggle.isDisabled()), 'the theme switch stays disabled after Try again')
      return finish()
    },
  ],
  [
    'a failed first Outbox load shows the failure with Try again, then the entries',
    async (env) => {
      const { page, finish } = await open(env, '?fail=listOutbox')
      await page.getByRole('button', { name: 'Dismiss' }).click()
      await page.getByRole('button', { name: /^Outbox/ }).click()
      const list = page.getByRole('region', { name: 'Outbox' })
      await list.getByText('Could not load the Outbox').waitFor()
      check((await list.getByLabel('Loading messages').count()) === 0, 'the Outbox still shows "Loading messages"')
      await screenshot(page, 'recovery-outbox', { fullPage: false })
      await list.getByRole('button', { name: 'Try again' }).click()
      await list.getByRole('list', { name: 'Outbox messages' }).waitFor()
      return finish()
    },
  ],
  [
    'a failed first load of the events and of the contacts shows the failure with Try again',
    async (env) => {
      const { page, finish } = await open(env)
      let restore = await failing(page, 'listEvents')
      await page.getByRole('button', { name: 'Calendar', exact: true }).click()
      const main = page.locator('.calendar__main')
      await main.getByText('Could not load events').waitFor()
      await main.getByText('The database is busy.').waitFor()
      check((await main.getByText('Loading events…').count()) === 0, 'the calendar still shows "Loading events…"')
      await screenshot(page, 'recovery-calendar', { fullPage: false })
      await restore()
      await main.getByRole('button', { name: 'Try again' }).click()
      await main.getByRole('grid', { name: 'Month' }).waitFor()
      await page.getByRole('button', { name: 'Close calendar' }).click()

      restore = await failing(page, 'listContacts')
      await page.getByRole('button', { name: 'Contacts', exact: true }).click()
      const list = page.getByRole('region', { name: 'Contact list' })
      await list.getByText('Could not load contacts').waitFor()
      check((await list.getByText('Loading contacts…').count()) === 0, 'the contacts still show "Loading contacts…"')
      await screenshot(page, 'recovery-contacts', { fullPage: false })
      await restore()
      await list.getByRole('button', { name: 'Try again' }).click()
      await list.getByText('Could not load contacts').waitFor({ state: 'detached' })
      return finish()
    },
  ],
]
