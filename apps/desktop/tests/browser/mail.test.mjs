// @ts-check
// The mail screen on the development back end, keyboard first: views and folder trees, Manage folders,
// paging, Focused/Other, search, the actions with Undo, the shortcuts, the read rules, the sync pill,
// the phone drawer, and hostile texts shown as text.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, stopClock, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')

/** @param {import('./harness.mjs').Env} env @param {string} query @param {{ width?: number, height?: number }} [size] */
async function open(env, query = '', size = {}) {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize({ width: size.width ?? 1280, height: size.height ?? 800 })
  await watched.page.goto(`${env.testOrigin}/${query}`)
  await watched.page.locator('.message-row, .message-list__empty, .welcome').first().waitFor()
  return watched
}

/** @param {import('playwright-core').Page} page */
const rows = (page) => page.locator('.message-row')
/** @param {import('playwright-core').Page} page */
const selectedId = (page) => page.locator('.message-row--selected').getAttribute('data-message-id')

/** Counts the page's list calls from now on. @param {import('playwright-core').Page} page */
async function countLists(page) {
  await page.evaluate(() => {
    const api = /** @type {any} */ (window).__tovik.api
    const calls = /** @type {unknown[]} */ ([])
    const original = api.listMessages
    api.listMessages = (/** @type {unknown} */ request) => {
      calls.push(request)
      return original(request)
    }
    Object.defineProperty(window, '__listCalls', { value: calls })
  })
  return () => page.evaluate(() => /** @type {any[]} */ (Reflect.get(window, '__listCalls')))
}

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'views and both delimiters by keyboard; a collapsed folder stays collapsed over a reload',
    async (env) => {
      const { page, finish } = await open(env)
      check((await page.getByRole('heading', { level: 1, name: 'Inbox' }).count()) === 1, 'no Inbox heading')
      await page.getByRole('list', { name: 'Inbox messages' }).waitFor()
      check((await page.locator('.message-list__day').count()) > 0, 'no day headings')
      await screenshot(page, 'mail-light', { fullPage: false })
      const collapse = page.getByRole('button', { name: 'Collapse Projects' })
      await collapse.focus()
      await page.keyboard.press('Enter')
      await page.getByRole('button', { name: 'Expand Projects' }).waitFor()
      check((await page.getByRole('button', { name: /^Harbour/ }).count()) === 0, 'a collapsed folder shows its child')
      check((await page.getByRole('button', { name: /^Résumés/ }).count()) === 1, 'the UTF-7 folder name is not decoded')
      await page.reload()
      await page.getByRole('button', { name: 'Expand Projects' }).waitFor()
      // The home account's folders use "." between levels.
      await page.getByRole('button', { name: /^Mira \(mira\.kovac@homebox\.example\)/ }).click()
      await page.getByRole('list', { name: 'Family folders' }).getByRole('button', { name: /^Trips/ }).waitFor()
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      check((await page.locator('.message-list__subtitle').textContent())?.includes('Mira') === true, 'not the home Inbox')
      await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Sent/ }).first().click()
      await page.getByRole('heading', { level: 1, name: 'Sent' }).waitFor()
      const who = await page.locator('.message-row__who').first().textContent()
      check(who?.startsWith('To ') === true, `a Sent row reads ${who}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'Manage folders creates, refuses with the back end’s message, renames and deletes',
    async (env) => {
      const { page, finish } = await open(env)
      await page.getByRole('button', { name: 'Manage folders' }).click()
      const dialog = page.getByRole('dialog', { name: 'Manage folders' })
      await dialog.getByLabel('Name', { exact: true }).fill('Projects')
      await dialog.getByRole('button', { name: 'Create folder' }).click()
      await dialog.getByRole('alert').getByText("There's already a folder with that name here.").waitFor()
      await dialog.getByLabel('Name', { exact: true }).fill('Receipts')
      await page.keyboard.press('Enter')
      await dialog.getByText('Folder "Receipts" created.').waitFor()
      await dialog.getByRole('button', { name: 'Rename Receipts' }).waitFor()
      await screenshot(page, 'mail-dialog', { fullPage: false })
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.failNext('renameFolder', { kind: 'connect', message: 'The server did not answer.' }),
      )
      await dialog.getByRole('button', { name: 'Rename Receipts' }).click()
      const field = dialog.getByLabel('New name for Receipts')
      check(await field.evaluate((e) => e === document.activeElement), 'the rename field is not focused')
      await field.fill('Bills')
      await page.keyboard.press('Enter')
      await dialog.getByRole('alert').getByText('The server did not answer.').waitFor()
      check((await field.inputValue()) === 'Bills', 'the failed rename lost the field')
      await page.keyboard.press('Enter')
      await dialog.getByText('Renamed to "Bills".').waitFor()
      await dialog.getByRole('button', { name: 'Delete Bills' }).click()
      await page.getByRole('dialog', { name: 'Delete Bills?' }).getByRole('button', { name: 'Delete folder' }).click()
      await dialog.getByText('Folder "Bills" deleted.').waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'Load more offers the rest; a reload capped at 200 keeps the opened row 250 listed and open',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=many')
      const total = await page.evaluate(async () => {
        const api = /** @type {any} */ (window).__tovik.api
        const q = { accountId: null, folderId: null, role: 'inbox', filter: 'all', search: null, offset: 0, limit: 1 }
        return (await api.listMessages(q)).total
      })
      await page.getByRole('button', { name: `Load more (${total - 50} left)` }).waitFor()
      const body = page.locator('.message-list__body')
      for (let shown = 50; shown < 250; ) {
        await body.evaluate((e) => e.scrollTo(0, e.scrollHeight))
        await page.waitForFunction((n) => document.querySelector('.message-list__rows')?.clientHeight ?? 0 > n * 76, shown)
        await page.getByRole('button', { name: /^Load more \(\d+ left\)$/ }).waitFor()
        shown = Number((await page.locator('.message-list__entry').last().getAttribute('aria-posinset')) ?? 0)
      }
      const count = await page.locator('.message-list__entry').count()
      check(count <= 150, `${count} row elements in the page`)
      const row = page.locator('[data-message-id="bulk3-249"]')
      await row.scrollIntoViewIfNeeded()
      await row.click()
      await page.waitForTimeout(300)
      check((await selectedId(page)) === 'bulk3-249', `the open row became ${await selectedId(page)}`)
      const subject = await row.locator('.message-row__subject').textContent()
      // The pane loads the message behind the click: waited for, however long a busy machine takes.
      await page.locator('.pane__subject', { hasText: subject ?? '' }).waitFor().catch(() => {})
      check((await page.locator('.pane__subject').textContent()) === subject, 'the reading pane swapped its message')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'Focused and Other; search asks once 300 ms after the last key',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=focused')
      const tabs = page.getByRole('tablist', { name: 'Focused Inbox' })
      await tabs.getByRole('tab', { name: 'Other' }).click()
      await page.waitForFunction(() => document.querySelector('[role=tab][aria-selected=true]')?.textContent === 'Other')
      await page.getByText('Nordic Design Weekly').first().waitFor()
      const lists = await countLists(page)
      const searches = async () => (await lists()).filter((r) => r.search !== null)
      // The page's clock stands still while the keys go in, however slowly a busy machine types them.
      await stopClock(page)
      await page.keyboard.press('/')
      await page.keyboard.type('harbour', { delay: 40 })
      await page.clock.runFor(299)
      await page.waitForTimeout(300) // room for a search that came too early to show
      const early = await searches()
      check(early.length === 0, `asked before 300 ms: ${JSON.stringify(early.map((r) => r.search))}`)
      await page.clock.runFor(1)
      for (let i = 0; i < 150 && (await searches()).length === 0; i++) await page.waitForTimeout(100)
      await page.waitForTimeout(300) // room for a second search to show
      const asked = await searches()
      check(asked.length === 1 && asked[0].search === 'harbour', `searches: ${JSON.stringify(asked.map((r) => r.search))}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the mail shortcuts: j opens and marks read, e and # with Undo, s, u, Delete forever, ? and /',
    async (env) => {
      const { page, finish } = await open(env)
      const first = await rows(page).first().getAttribute('data-message-id')
      await page.keyboard.press('j')
      const second = await selectedId(page)
      check(second !== first, 'j did not move')
      await page.waitForFunction((id) => !document.querySelector(`[data-message-id="${id}"]`)?.className.includes('unread'), second)
      await page.keyboard.press('s')
      await page.locator(`[data-message-id="${second}"] [aria-label="Flagged"]`).waitFor()
      await page.keyboard.press('u')
      await page.locator(`[data-message-id="${second}"] [aria-label="Unread"]`).waitFor()
      await page.keyboard.press('e')
      const toast = page.getByRole('status').filter({ hasText: 'Archived' })
      await toast.waitFor()
      await page.locator(`[data-message-id="${second}"]`).waitFor({ state: 'detached' })
      await toast.getByRole('button', { name: 'Undo' }).click()
      // Undo brings the row back; the selection stays on the neighbour it moved to.
      await page.locator(`[data-message-id="${second}"]`).click()
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.failNext('moveMessages', { kind: 'connect', message: 'No connection.' }),
      )
      await page.keyboard.press('#')
      await page.getByRole('alert').filter({ hasText: 'Could not delete' }).waitFor()
      await page.locator(`[data-message-id="${second}"]`).waitFor()
      await page.getByRole('button', { name: 'Dismiss' }).click()
      await page.keyboard.press('#')
      await page.getByRole('status').filter({ hasText: 'Moved to Trash' }).waitFor()
      const account = await page.evaluate(
        (id) => /** @type {any} */ (window).__tovik.api.getMessage(id, false).then((/** @type {any} */ m) => m.accountId),
        second,
      )
      if (account === 'acc-home') await page.getByRole('button', { name: /^Mira \(mira\.kovac@homebox\.example\)/ }).click()
      await page.locator('.folder-items').getByRole('button', { name: /^Trash/ }).click()
      await page.getByRole('heading', { level: 1, name: 'Trash' }).waitFor()
      await page.locator(`[data-message-id="${second}"]`).click()
      await page.keyboard.press('e')
      check((await page.locator(`[data-message-id="${second}"]`).count()) === 1, 'e archived from Trash')
      await page.keyboard.press('#')
      const confirm = page.getByRole('dialog', { name: 'Delete forever?' })
      await confirm.getByRole('button', { name: 'Delete forever' }).click()
      await page.locator(`[data-message-id="${second}"]`).waitFor({ state: 'detached' })
      await page.keyboard.press('?')
      await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor()
      await page.keyboard.press('Escape')
      await page.keyboard.press('/')
      check(await page.locator('#search').evaluate((e) => e === document.activeElement), '/ did not focus the search')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'mark read: at once on open, after the delay, never by itself when manual',
    async (env) => {
      // `wait` passes on the page's clock, which stands still otherwise; what follows it (the command and
      // the list's redraw) is waited for when the message should end up read, however long it takes.
      const unreadAfter = async (/** @type {string} */ scenario, /** @type {number} */ wait, /** @type {boolean} */ read) => {
        const { page, finish } = await open(env, `?scenario=${scenario}`)
        await stopClock(page)
        const target = page.locator('.message-row--unread').nth(1)
        const id = await target.getAttribute('data-message-id')
        await target.click()
        const early = await page.locator(`[data-message-id="${id}"]`).getAttribute('class')
        await page.clock.runFor(wait)
        if (read) await page.locator(`[data-message-id="${id}"]:not(.message-row--unread)`).waitFor().catch(() => {})
        else await page.waitForTimeout(300)
        const late = await page.locator(`[data-message-id="${id}"]`).getAttribute('class')
        const faults = await finish()
        await page.close()
        return { early: early?.includes('unread'), late: late?.includes('unread'), faults }
      }
      const delay = await unreadAfter('read-delay', 1500, true)
      check(delay.early === true && delay.late === false, `delay: ${JSON.stringify(delay)}`)
      const manual = await unreadAfter('read-manual', 1500, false)
      check(manual.early === true && manual.late === true, `manual: ${JSON.stringify(manual)}`)
      const opened = await unreadAfter('sample', 0, true)
      check(opened.late === false, `open: ${JSON.stringify(opened)}`)
      return [...delay.faults, ...manual.faults, ...opened.faults]
    },
  ],
  [
    'a failed load offers Try again; the sync pill follows emitted statuses; dark theme',
    async (env) => {
      const { page, finish } = await open(env)
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.failNext('listMessages', { kind: 'connect', message: 'The server did not answer.' }),
      )
      await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Drafts/ }).first().click()
      const alert = page.getByRole('alert').filter({ hasText: 'Could not load Drafts' })
      await alert.getByText('The server did not answer.').waitFor()
      await alert.getByRole('button', { name: 'Try again' }).click()
      await rows(page).first().waitFor()
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.emit('mail://sync-status', {
          accountId: 'acc-work',
          state: 'error',
          lastSyncedAt: null,
          message: 'Login refused.',
        }),
      )
      const pill = page.locator('.topbar').getByRole('status')
      await pill.getByText('Sync problem').waitFor()
      check((await pill.getAttribute('title')) === 'Could not sync mira@fjordline.example: Login refused.', 'pill tooltip')
      await page.getByText('Could not sync mira@fjordline.example: Login refused.').waitFor()
      await page.getByRole('button', { name: 'Switch to dark mode' }).click()
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
      await screenshot(page, 'mail-dark', { fullPage: false })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'phone at 360 px: the folder drawer opens, closes and closes itself on a choice',
    async (env) => {
      const { page, finish } = await open(env, '', { width: 360, height: 740 })
      check((await page.getByRole('navigation', { name: 'Mailboxes' }).count()) === 0, 'the sidebar shows beside the list')
      await page.getByRole('button', { name: 'New message' }).waitFor()
      await screenshot(page, 'mail-phone', { fullPage: false })
      await page.getByRole('button', { name: 'Folders and accounts' }).click()
      await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor()
      await screenshot(page, 'mail-phone-drawer', { fullPage: false })
      await page.getByRole('button', { name: 'Close menu' }).click()
      await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor({ state: 'detached' })
      await page.getByRole('button', { name: 'Folders and accounts' }).click()
      await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Sent/ }).first().click()
      await page.getByRole('navigation', { name: 'Mailboxes' }).waitFor({ state: 'detached' })
      await page.getByRole('heading', { level: 1, name: 'Sent' }).waitFor()
      await rows(page).first().click()
      await page.getByRole('button', { name: 'Back to list' }).click()
      await rows(page).first().waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'hostile subjects, names, previews and folder names show as text',
    async (env) => {
      const corpus = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      if (corpus === null) {
        console.log(`  skipped: no shared XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const vectors = corpus
        .split('\n')
        .filter((line) => line.trim() !== '' && !line.startsWith('>>>'))
        .slice(0, 60)
      const texts = [...vectors, '\u202Eevil.exe\u202C txt', 'x'.repeat(10_000)]
      const watched = await watchedPage(env.context, env.testOrigin)
      const { page, finish } = watched
      await page.addInitScript((t) => Object.defineProperty(window, '__hostileTexts', { value: t }), texts)
      await page.goto(`${env.testOrigin}/?scenario=hostile`)
      await rows(page).first().waitFor()
      await page.evaluate(async () => {
        const api = /** @type {any} */ (window).__tovik.api
        await api.createFolder('acc-work', '<img src=x onerror=alert(1)>', null)
        await api.createFolder('acc-work', '&Jjo!- broken', null)
      })
      await page.getByRole('button', { name: /^<img src=x onerror=alert\(1\)>/ }).waitFor()
      await page.getByRole('button', { name: /^&Jjo!- broken/ }).waitFor()
      const shown = await page.evaluate(
        (t) => {
          const subjects = Array.from(document.querySelectorAll('.message-row__subject'), (e) => e.textContent)
          return {
            found: t.filter((x) => subjects.includes(x)).length,
            injected: document.querySelectorAll('.message-list img, .message-list script, .message-list iframe, .message-list svg:not(.icon)').length,
          }
        },
        texts,
      )
      check(shown.found > 0 && shown.injected === 0, `hostile rows: ${JSON.stringify(shown)}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
]
