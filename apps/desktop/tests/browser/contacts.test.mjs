// @ts-check
// The contacts screen in the real shell on the development back end, keyboard first: the list and the
// card, writing and finding mail, creating, editing and deleting, the settled search with people from
// mail, book notes, failures in the pane, the phone layout, and outside text that stays text.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, stopClock, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')
const TAGS_ALLOWED = new Set([
  'DIV', 'SPAN', 'BUTTON', 'H1', 'H2', 'P', 'UL', 'LI', 'SECTION', 'HEADER', 'ARTICLE', 'DL', 'DT', 'DD',
  'svg', 'path', 'circle', 'INPUT',
])

/** @param {import('./harness.mjs').Env} env @param {string} query @param {{ width: number, height: number }} [size] */
async function contacts(env, query = 'scenario=contacts', size = { width: 1280, height: 820 }) {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize(size)
  await watched.page.goto(`${env.testOrigin}/?${query}`)
  if (size.width <= 640) {
    await watched.page.getByRole('button', { name: 'Folders and accounts' }).click()
  }
  await watched.page.getByRole('button', { name: 'Contacts', exact: true }).click()
  await watched.page.locator('.contacts').waitFor()
  return watched
}

/** Counts `listContacts` calls from now on. @param {import('playwright-core').Page} page */
async function countLoads(page) {
  await page.evaluate(() => {
    const api = /** @type {any} */ (window).__tovik.api
    const calls = /** @type {Array<{ query: string, at: number }>} */ ([])
    const original = api.listContacts
    api.listContacts = (/** @type {string} */ query) => {
      calls.push({ query, at: performance.now() })
      return original(query)
    }
    Object.defineProperty(window, '__contactLoads', { value: calls })
  })
  return () => page.evaluate(() => /** @type {Array<{ query: string, at: number }>} */ (Reflect.get(window, '__contactLoads')))
}

/** @param {import('playwright-core').Page} page @param {string} name */
const row = (page, name) => page.getByRole('list', { name: 'Contacts' }).getByRole('button', { name: new RegExp(`^${name}`) })

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'the list, the card, write and see emails, book notes and the contacts-changed event',
    async (env) => {
      const { page, finish } = await contacts(env)
      await row(page, 'Ana Lund').waitFor()
      const names = await page.locator('.contact-row__name').allTextContents()
      check(names.join('|') === '+47 900 12 345|Ana Lund|Jonas Berg|Priya Raman', `the list reads ${names}`)
      await page.getByText("mira.kovac@homebox.example: contacts didn't sync. The address book server did not answer.").waitFor()
      await page.getByText('Pick a contact to see their details.').waitFor()
      // The sync on opening sends every change, so no row waits any more.
      await page.getByRole('button', { name: 'Sync contacts' }).and(page.locator(':enabled')).waitFor()
      check((await page.getByLabel('Waiting to sync').count()) === 0, 'a synced contact has a clock mark')

      await row(page, 'Ana Lund').focus()
      await page.keyboard.press('Enter')
      const card = page.getByRole('article', { name: 'Ana Lund' })
      await card.waitFor()
      check((await row(page, 'Ana Lund').getAttribute('aria-current')) === 'true', 'the row on view is not marked current')
      const text = (await card.textContent()) ?? ''
      for (const part of ['Skipper, Fjordline', "Saved in mira@fjordline.example's address book", 'Emailana@fjordline.example', 'Other emailana.lund@homebox.example', 'Phone+47 400 00 001', 'NotesPrefers mornings.']) {
        check(text.includes(part), `the card lacks ${part}: ${text}`)
      }
      await screenshot(page, 'contacts-light', { fullPage: false })
      await card.getByRole('button', { name: 'Write to ana.lund@homebox.example' }).click()
      await page.getByRole('list', { name: 'To recipients' }).getByTitle('"Ana Lund" <ana.lund@homebox.example>').waitFor()
      await page.keyboard.press('Escape')
      await page.getByRole('button', { name: 'Contacts', exact: true }).click()
      await row(page, 'Ana Lund').click()
      await page.getByRole('button', { name: 'See emails' }).click()
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      check((await page.locator('#search').inputValue()) === 'ana@fjordline.example', 'See emails did not search for the address')

      await page.getByRole('button', { name: 'Contacts', exact: true }).click()
      await row(page, '\\+47 900 12 345').click()
      await page.getByRole('article', { name: '+47 900 12 345' }).getByText('Saved on this device only').waitFor()
      check((await page.getByRole('button', { name: 'Write email' }).count()) === 0, 'a contact without address offers Write email')
      check((await page.getByRole('button', { name: 'See emails' }).count()) === 0, 'a contact without address offers See emails')

      // A changed address book arrives from the back end: its notes replace the old and the list reloads.
      const loads = await countLoads(page)
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.emit('mail://contacts-changed', {
          books: [{ accountId: 'acc-work', state: 'error', message: 'Signed out.' }],
        }),
      )
      await page.getByText("mira@fjordline.example: contacts didn't sync. Signed out.").waitFor()
      check((await page.getByText(/homebox.example: contacts didn't sync/).count()) === 0, 'the old note stayed')
      await page.waitForFunction(() => /** @type {any[]} */ (Reflect.get(window, '__contactLoads')).length === 1)
      check((await loads()).length === 1, 'the event did not reload the list once')
      await page.getByRole('button', { name: 'Close contacts' }).click()
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'create, edit and delete by keyboard; a refused save stays in the editor; a double press saves once; the sync mark',
    async (env) => {
      const { page, finish } = await contacts(env)
      await row(page, 'Ana Lund').waitFor()
      await page.getByRole('button', { name: 'New contact' }).focus()
      await page.keyboard.press('Enter')
      await page.getByRole('heading', { name: 'New contact' }).waitFor()
      check((await page.evaluate(() => document.activeElement?.closest('label')?.textContent)) === 'Name', 'the editor opened without focus on Name')
      const saveTo = page.getByLabel('Save to')
      check((await saveTo.inputValue()) === 'acc-work', 'a new contact does not go to the first synced account')
      check((await saveTo.locator('option').allTextContents()).join('|') === 'mira@fjordline.example (synced with the mail server)|This device only', 'the Save to choices')
      // Nothing typed: the back end refuses and the editor stays.
      await page.getByRole('button', { name: 'Save contact' }).click()
      await page.locator('.contact-editor').getByRole('alert').getByText('Add a name, an email address or a phone number.').waitFor()
      check((await page.locator('.contacts__pane > [role="alert"]').count()) === 0, 'a failed save showed in the pane line')
      await page.getByLabel('Name', { exact: true }).focus()
      await page.keyboard.type('Sol Dahl')
      await page.keyboard.press('Tab')
      await page.keyboard.type('sol@fjordline.example')
      await page.getByRole('button', { name: 'Add another' }).first().click()
      await page.getByLabel('Email 2').fill('sol.dahl@homebox.example')
      await page.getByLabel('Phone 1').fill('+47 1')
      await page.getByLabel('Company').fill('Fjordline')
      await page.evaluate(() => {
        const save = /** @type {HTMLButtonElement} */ (document.querySelector('.contact-editor button[type="submit"]'))
        save.click()
        save.click()
      })
      const card = page.getByRole('article', { name: 'Sol Dahl' })
      await card.waitFor()
      const saved = await page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listContacts('sol')).length)
      check(saved === 1, `a double press saved ${saved} contacts`)
      await card.getByText("Saved in mira@fjordline.example's address book · waiting to sync").waitFor()
      check((await row(page, 'Sol Dahl').getByLabel('Waiting to sync').count()) === 1, 'a changed contact has no clock mark')

      await card.getByRole('button', { name: 'Edit' }).click()
      await page.getByRole('heading', { name: 'Edit contact' }).waitFor()
      const slots = await page.locator('.contact-editor input[type="email"]').evaluateAll((els) => els.map((e) => /** @type {HTMLInputElement} */ (e).value))
      check(slots.join('|') === 'sol@fjordline.example|sol.dahl@homebox.example|', `the address slots: ${slots}`)
      check((await page.getByLabel('Save to').count()) === 0, 'an edited contact offers Save to')
      await page.getByLabel('Job title').fill('Purser')
      await page.keyboard.press('Enter')
      await page.getByRole('article', { name: 'Sol Dahl' }).getByText('Purser, Fjordline').waitFor()
      // Escape goes back a step: the editor to the card.
      await page.getByRole('button', { name: 'Edit' }).click()
      await page.getByRole('heading', { name: 'Edit contact' }).waitFor()
      await page.keyboard.press('Escape')
      await page.getByRole('article', { name: 'Sol Dahl' }).waitFor()

      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('deleteContact', { kind: 'storage', message: 'The address book is busy.' }))
      await page.getByRole('button', { name: 'Delete' }).click()
      const dialog = page.getByRole('dialog', { name: 'Delete Sol Dahl?' })
      await dialog.getByText("This also deletes the contact from mira@fjordline.example's address book on the server.").waitFor()
      await dialog.getByRole('button', { name: 'Delete contact' }).click()
      await page.locator('.contacts__pane > [role="alert"]').getByText('The address book is busy.').waitFor()
      await page.getByRole('button', { name: 'Delete' }).click()
      await page.getByRole('dialog').getByRole('button', { name: 'Delete contact' }).click()
      await page.getByText('Pick a contact to see their details.').waitFor()
      await row(page, 'Sol Dahl').waitFor({ state: 'detached' })

      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('syncContacts', { kind: 'connect', message: 'No connection.' }))
      await page.getByRole('button', { name: 'Sync contacts' }).click()
      await page.locator('.contacts__pane > [role="alert"]').getByText('No connection.').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'three quick letters load once 200 ms later; people from mail not saved yet can be saved',
    async (env) => {
      const { page, finish } = await contacts(env)
      await row(page, 'Ana Lund').waitFor()
      const loads = await countLoads(page)
      await page.getByLabel('Search contacts').focus()
      // The page's clock stands still while the keys go in, however slowly a busy machine types them.
      await stopClock(page)
      await page.keyboard.type('luk')
      await page.clock.runFor(199)
      await page.waitForTimeout(300) // room for a load that came too early to show
      const early = await loads()
      check(early.length === 0, `loaded before 200 ms: ${JSON.stringify(early)}`)
      await page.clock.runFor(1)
      await page.getByRole('heading', { name: 'From your mail' }).waitFor()
      const calls = await loads()
      check(calls.length === 1 && calls[0].query === 'luk', `typing loaded ${JSON.stringify(calls)}`)
      await page.clock.resume()
      await page.getByText('No contacts match.').waitFor({ state: 'detached' })
      const people = page.getByRole('list', { name: 'People from your mail' })
      await people.getByText('luka@homebox.example').waitFor()
      // Priya is saved with her address in capitals: she is a contact, not a person from mail.
      await page.getByLabel('Search contacts').fill('priya')
      await row(page, 'Priya Raman').waitFor()
      await page.getByRole('heading', { name: 'From your mail' }).waitFor({ state: 'detached' })
      await page.getByLabel('Search contacts').fill('zzz')
      await page.getByText('No contacts match.').waitFor()
      await page.getByLabel('Search contacts').fill('luka')
      await page.getByRole('button', { name: 'Save Luka Kovač as a contact' }).click()
      await page.getByRole('heading', { name: 'New contact' }).waitFor()
      check((await page.getByLabel('Name', { exact: true }).inputValue()) === 'Luka Kovač', 'the name was not filled in')
      check((await page.getByLabel('Email 1').inputValue()) === 'luka@homebox.example', 'the address was not filled in')
      await page.getByRole('button', { name: 'Cancel' }).click()
      await page.getByText('Pick a contact to see their details.').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'with no synced address book a new contact stays on this device; an empty book says so',
    async (env) => {
      const { page, finish } = await contacts(env, 'scenario=contacts-local')
      await page.getByText('No contacts yet. Add one with New contact.').waitFor()
      await page.getByRole('button', { name: 'New contact' }).click()
      const options = await page.getByLabel('Save to').locator('option').allTextContents()
      check(options.join('|') === 'This device only', `Save to offers ${options}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the phone layout shows the list or the pane, with Back to contacts',
    async (env) => {
      const { page, finish } = await contacts(env, 'scenario=contacts', { width: 390, height: 800 })
      await row(page, 'Ana Lund').waitFor()
      check((await page.getByText('Pick a contact to see their details.').count()) === 0, 'the phone shows the empty pane')
      await screenshot(page, 'contacts-phone', { fullPage: false })
      await row(page, 'Ana Lund').click()
      await page.getByRole('article', { name: 'Ana Lund' }).waitFor()
      check((await page.getByRole('list', { name: 'Contacts' }).count()) === 0, 'the phone shows the list beside the card')
      await screenshot(page, 'contacts-phone-card', { fullPage: false })
      await page.getByRole('button', { name: 'Back to contacts' }).click()
      await row(page, 'Ana Lund').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'names, companies and notes from address books are text: no vector of the XSS corpus makes an element',
    async (env) => {
      const text = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      if (text === null) {
        console.log(`# skipped: no XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const vectors = text.split(/<div id="\d+">/).slice(1).map((v) => v.replace(/<\/div>\s*$/, '').slice(0, 400))
      check(vectors.length > 100, `only ${vectors.length} vectors read`)
      const watched = await watchedPage(env.context, env.testOrigin)
      const { page, finish } = watched
      await page.setViewportSize({ width: 1280, height: 820 })
      await page.addInitScript((t) => Object.defineProperty(window, '__hostileTexts', { value: t }), vectors)
      await page.goto(`${env.testOrigin}/?scenario=contacts-hostile`)
      await page.getByRole('button', { name: 'Contacts', exact: true }).click()
      const rows = page.getByRole('list', { name: 'Contacts' }).getByRole('button')
      await rows.first().waitFor()
      check((await rows.count()) === vectors.length, 'the list lacks contacts')
      for (const i of [0, 5, 17, 60, 101]) {
        await rows.nth(i).click()
        await page.locator('.contact-card__notes').waitFor()
      }
      await page.getByRole('button', { name: 'Edit' }).click()
      await page.getByRole('heading', { name: 'Edit contact' }).waitFor()
      const tags = await page.evaluate(() => [...new Set(Array.from(document.querySelectorAll('.contacts *'), (e) => e.tagName))])
      const stray = tags.filter((t) => !TAGS_ALLOWED.has(t) && !['FORM', 'LABEL', 'FIELDSET', 'LEGEND', 'TEXTAREA', 'SELECT', 'OPTION'].includes(t))
      check(stray.length === 0, `outside text made elements: ${stray}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
]
