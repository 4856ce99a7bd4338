// @ts-check
// The settings screen in the real shell on the development back end, keyboard first: every group
// with the device features on and off, one `setSettings` per change shown at once, a failed save
// put back, a failed load that offers no control, the account rows per sign-in kind, signatures
// (add, paste, save, delete, picture sizes) and automatic replies with one and with two accounts.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')

/** @param {import('./harness.mjs').Env} env @param {string} query */
async function settings(env, query = '') {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize({ width: 1280, height: 900 })
  await watched.page.goto(`${env.testOrigin}/?${query}`)
  await watched.page.getByRole('button', { name: 'Settings', exact: true }).click()
  await watched.page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor()
  return watched
}

/** Counts `setSettings` calls from now on. @param {import('playwright-core').Page} page */
async function countSaves(page) {
  await page.evaluate(() => {
    const api = /** @type {any} */ (window).__tovik.api
    const calls = /** @type {unknown[]} */ ([])
    const original = api.setSettings
    api.setSettings = (/** @type {unknown} */ next) => {
      calls.push(next)
      return original(next)
    }
    Object.defineProperty(window, '__saves', { value: calls })
  })
  return () => page.evaluate(() => /** @type {any[]} */ (Reflect.get(window, '__saves')))
}

/** @param {import('playwright-core').Page} page @param {string} name */
const group = (page, name) => page.getByRole('region', { name, exact: true })

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'every group with the device features on; a change shows in the next frame and saves once; a failed save is put back',
    async (env) => {
      const { page, finish } = await settings(env)
      const headings = await page.locator('.settings__heading').allTextContents()
      const expected = 'Appearance|Images in email|Reading|Checking for mail|Sending|Notifications|On this computer|Automatic replies|Accounts'
      check(headings.join('|') === expected, `the groups read ${headings}`)
      const computer = group(page, 'On this computer')
      await computer.getByLabel('Open Tovik Mail when I sign in to this computer').waitFor()
      await computer.getByText('Quit it from the tray icon. At sign-in it opens straight into the tray.').waitFor()
      check((await page.getByLabel('Match my system').isChecked()), 'the theme is not the stored one')
      check((await page.getByLabel('Mark as read after', { exact: true }).count()) === 0, 'the delay choice shows while marking at once')

      const saves = await countSaves(page)
      const threads = page.getByLabel('Group replies into conversations')
      await threads.focus()
      const shown = await page.evaluate(
        () =>
          new Promise((done) => {
            const box = /** @type {HTMLInputElement} */ (document.activeElement)
            box.click()
            requestAnimationFrame(() => done(box.checked))
          }),
      )
      check(shown === false, 'the unticked box did not show within a frame')
      await page.waitForFunction(() => /** @type {any[]} */ (Reflect.get(window, '__saves')).length === 1)
      const first = (await saves())[0]
      check(first.threads === false && first.notifications === true, `the change sent ${JSON.stringify(first)}`)

      await page.getByLabel('Mark as read after a few seconds open (a quick peek stays unread)').check()
      const delay = page.getByLabel('Mark as read after', { exact: true })
      await delay.waitFor()
      check((await delay.inputValue()) === '3', 'the delay choice does not show the stored delay')
      await delay.selectOption('10')
      check((await page.getByLabel('Check for new mail every').locator('option').allTextContents()).join('|') === '1 minute|2 minutes|5 minutes|10 minutes|15 minutes|30 minutes', 'the check list')
      check((await page.getByLabel('Undo send').locator('option').allTextContents())[0] === 'Off: send at once', 'the undo list')
      const reminders = await page.getByLabel('Reminder for new events').locator('option').allTextContents()
      check(reminders[0] === 'No reminder' && reminders.at(-1) === '1 day before' && reminders.length === 9, `the reminder list: ${reminders}`)

      const sound = page.getByLabel('Play a sound with new mail')
      await page.getByLabel('Show a notification when new mail arrives').uncheck()
      check(await sound.isDisabled(), 'the sound box is enabled with notifications off')
      check(await page.getByRole('button', { name: 'Play sound' }).isEnabled(), 'Play sound is disabled with notifications off')
      await page.getByRole('button', { name: 'Play sound' }).click()
      await page.getByLabel('Show a notification when new mail arrives').check()
      check(await sound.isEnabled(), 'the sound box stayed disabled')
      const count = (await saves()).length
      check(count === 5, `five changes sent ${count} saves`)
      await screenshot(page, 'settings-light', { fullPage: false })

      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('setSettings', { kind: 'storage', message: 'The disk is full.' }))
      await page.getByLabel('Focused Inbox: put newsletters and notifications in a separate Other tab').click()
      const toast = page.getByRole('alert').filter({ hasText: 'Could not save settings: Could not save on this device' })
      await toast.getByText('The disk is full.').waitFor()
      check(!(await page.getByLabel(/^Focused Inbox/).isChecked()), 'a failed save was not put back')

      await page.getByLabel('Dark', { exact: true }).check()
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
      await page.getByRole('button', { name: 'Dismiss' }).click()
      await screenshot(page, 'settings-dark', { fullPage: false })
      const stored = await page.evaluate(() => /** @type {any} */ (window).__tovik.api.getSettings())
      check(stored.theme === 'dark' && stored.markReadDelaySecs === 10 && stored.focusedInbox === false, `stored ${JSON.stringify(stored)}`)
      await page.keyboard.press('Escape')
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'without a tray there is no "On this computer"; a tray without start at login shows only its box',
    async (env) => {
      const { page, finish } = await settings(env, 'scenario=settings-notray')
      await group(page, 'Notifications').waitFor()
      check((await group(page, 'On this computer').count()) === 0, 'a device without a tray shows the group')
      await page.goto(`${env.testOrigin}/?scenario=settings-tray-only`)
      await page.getByRole('button', { name: 'Settings', exact: true }).click()
      const computer = group(page, 'On this computer')
      await computer.getByLabel('Keep running in the tray when the window is closed').waitFor()
      check((await computer.getByRole('checkbox').count()) === 1, 'start at login shows without the device offering it')
      const hint = (await computer.locator('.settings__hint').textContent()) ?? ''
      check(hint.endsWith('Quit it from the tray icon.'), `the hint reads ${hint}`)
      await page.setViewportSize({ width: 390, height: 800 })
      await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor()
      await screenshot(page, 'settings-phone', { fullPage: false })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'settings that failed to load offer no control, so the fallback record is never stored',
    async (env) => {
      const { page, finish } = await settings(env, 'fail=getSettings')
      await page.locator('.settings').getByRole('alert').getByText('Settings could not be loaded.').waitFor()
      check((await page.getByLabel('Show a notification when new mail arrives').count()) === 0, 'the fallback record is offered')
      await group(page, 'Accounts').getByRole('button', { name: 'Add account' }).click()
      await page.getByRole('heading', { level: 1, name: 'Add account' }).waitFor()
      const stored = await page.evaluate(() => /** @type {any} */ (window).__tovik.api.getSettings())
      check(stored.notifications === true && stored.sound === true, 'the stored settings changed')
      const faults = (await finish()).filter((f) => !f.includes('The back end did not answer'))
      await page.close()
      return faults
    },
  ],
  [
    'account rows: the name, the password and removal for password and Google accounts',
    async (env) => {
      const { page, finish } = await settings(env, 'scenario=settings-accounts')
      const work = page.getByRole('region', { name: 'mira@fjordline.example' })
      const google = page.getByRole('region', { name: 'mira.kovac@gmail.com' })
      await work.getByText('Password, imap.fjordline.example').waitFor()
      await google.getByText('Google sign-in, imap.gmail.com').waitFor()
      check((await google.getByRole('button', { name: 'Change password' }).count()) === 0, 'a Google account offers a password')

      const name = work.getByLabel('Name shown to recipients')
      const saveName = work.getByRole('button', { name: 'Save name' })
      check(await saveName.isDisabled(), 'Save name is enabled for the stored name')
      await name.fill('   ')
      await saveName.click()
      check((await work.getByRole('status').count()) === 0, 'a name of spaces was saved')
      await name.fill('  Mira K. Kovač ')
      await name.press('Enter')
      await work.getByText('Name saved.').waitFor()
      const stored = await page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listAccounts())[0].displayName)
      check(stored === 'Mira K. Kovač', `the name stored is ${stored}`)
      await page.waitForFunction(() => {
        const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Save name')
        return button instanceof HTMLButtonElement && button.disabled
      })

      await work.getByRole('button', { name: 'Change password' }).click()
      const field = work.getByLabel('New password or app password')
      await field.focus()
      await page.keyboard.press('Enter')
      await field.waitFor()
      await field.fill('badpw')
      await page.keyboard.press('Enter')
      const alert = work.getByRole('alert')
      await alert.getByText('Sign-in was not accepted').waitFor()
      await alert.getByText('The server rejected the new password.').waitFor()
      await alert.getByText('Check the password. Some providers need an app password for mail apps.').waitFor()
      check((await page.locator('input[type="password"], input[autocomplete="new-password"]').count()) === 0, 'the form stayed open after sending')
      check(!(await page.content()).includes('badpw'), 'the password stayed in the page')
      await work.getByRole('button', { name: 'Change password' }).click()
      await field.fill('a better one')
      await work.getByRole('button', { name: 'Show password' }).click()
      await work.getByRole('button', { name: 'Update password' }).click()
      await work.getByText('Password updated.').waitFor()
      check((await alert.count()) === 0, 'the old failure stayed')

      await google.getByRole('button', { name: 'Remove' }).click()
      const dialog = page.getByRole('dialog', { name: 'Remove mira.kovac@gmail.com?' })
      await dialog.getByText('Your mail on the server is not touched; you can add the account again later.', { exact: false }).waitFor()
      await dialog.getByRole('button', { name: 'Remove account' }).click()
      await google.waitFor({ state: 'detached' })
      check((await page.getByLabel('Account', { exact: true }).count()) === 0, 'one account left still offers an account choice')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'signatures: picture sizes, add (pressed twice: one), paste, save, defaults and delete',
    async (env) => {
      const { page, finish } = await settings(env, 'scenario=settings-accounts')
      const work = page.getByRole('region', { name: 'mira@fjordline.example' })
      const full = work.getByRole('region', { name: 'Signature: Full' })
      await full.getByRole('img', { name: 'Signature design: Full' }).waitFor()
      const sizes = await full.getByLabel('Size in messages').locator('option').allTextContents()
      check(sizes.join('|') === 'Small (160 px wide)|Medium (240 px wide)|Medium (300 px wide)', `the sizes: ${sizes}`)
      await full.getByLabel('Size in messages').selectOption('240')
      await work.getByText('Picture size saved.').waitFor()
      check((await full.getByRole('img').getAttribute('width')) === '240', 'the picture is not shown at its new width')

      await page.evaluate(() => {
        const add = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Add another signature')
        add?.click()
        add?.click()
      })
      await work.getByText('New signature added. Type it below, or add a picture.').waitFor()
      const count = await page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listSignatures('acc-work')).items.length)
      check(count === 2, `a double press made ${count - 1} signatures`)
      const second = work.getByRole('region', { name: 'Signature: Signature 2' })
      const box = second.getByRole('textbox', { name: 'Words' })
      await box.focus()
      await page.evaluate(() => {
        const data = new DataTransfer()
        data.setData('text/plain', 'Mira\r\n\nFjordline <Ops>')
        const target = /** @type {HTMLElement} */ (document.activeElement)
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      })
      await work.getByText('Signature pasted and saved.').waitFor()
      const html = await page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listSignatures('acc-work')).items[1].html)
      check(html === '<div>Mira</div><div><br></div><div>Fjordline &lt;Ops&gt;</div>', `the paste saved ${html}`)
      check((await box.innerHTML()) === html, 'the box does not show what was stored')

      const save = second.getByRole('button', { name: 'Save signature' })
      check(await save.isDisabled(), 'Save signature is enabled with nothing edited')
      await second.getByLabel('Name').fill('Short')
      await box.click()
      await page.keyboard.press('End')
      await page.keyboard.type(' ok')
      await work.getByRole('region', { name: 'Signature: Signature 2' }).getByRole('button', { name: 'Save signature' }).click()
      await work.getByText('Signature saved.').waitFor()
      const short = work.getByRole('region', { name: 'Signature: Short' })
      await short.waitFor()

      await work.getByLabel('For replies and forwards').selectOption({ label: 'Short' })
      await work.getByText('Saved.', { exact: true }).waitFor()
      const set = await page.evaluate(async () => await /** @type {any} */ (window).__tovik.api.listSignatures('acc-work'))
      check(set.defaultNew === 'sig-full' && set.defaultReply === set.items[1].id, `the defaults: ${set.defaultNew}, ${set.defaultReply}`)
      await screenshot(page, 'settings-signatures')

      await full.getByRole('button', { name: 'Remove picture' }).click()
      await work.getByText('Picture removed.').waitFor()
      await full.getByRole('button', { name: 'Add a picture' }).waitFor()

      await short.getByRole('button', { name: 'Delete signature' }).click()
      const dialog = page.getByRole('dialog', { name: 'Delete Short?' })
      await dialog.getByText('Messages you already sent keep it.').waitFor()
      await dialog.getByRole('button', { name: 'Delete signature' }).click()
      await work.getByText('Signature deleted.').waitFor()
      await short.waitFor({ state: 'detached' })

      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('saveSignature', { kind: 'too_large', message: 'That signature is too large to keep.' }))
      await work.getByRole('button', { name: 'Add another signature' }).click()
      await work.getByRole('alert').getByText('That signature is too large to keep.').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'automatic replies: two accounts with a choice, one without the feature, a refused and a good save',
    async (env) => {
      const { page, finish } = await settings(env, 'scenario=settings-accounts')
      const replies = group(page, 'Automatic replies')
      const choice = replies.getByLabel('Account')
      const labels = await choice.locator('option').allTextContents()
      check(labels.join('|') === 'Mira Kovač (mira@fjordline.example)|Mira K (mira.kovac@gmail.com)', `the account choice: ${labels}`)
      const form = replies.getByRole('form', { name: 'Automatic replies' })
      await form.getByText('Automatic replies are off.').waitFor()
      await form.getByLabel('Send automatic replies').check()
      await form.getByRole('button', { name: 'Save automatic replies' }).click()
      await form.getByRole('alert').getByText('Write the reply people will get.').waitFor()
      check((await form.getByText('Automatic replies are off.').count()) === 1, 'a refused save changed the status')
      await form.getByLabel('Message').fill('Away until the new year.')
      await form.getByLabel('Until (optional)').fill('2027-01-04')
      check((await form.getByLabel('From (optional)').getAttribute('max')) === '2027-01-04', 'From may be set after Until')
      await form.getByLabel('Reply to the same person').selectOption('7')
      await form.getByRole('button', { name: 'Save automatic replies' }).click()
      await form.getByText('Saved. Automatic replies are on until Mon 4 Jan.').waitFor()
      await form.getByLabel('Subject').fill('Away')
      await form.getByText('Automatic replies are on until Mon 4 Jan.', { exact: true }).waitFor()
      await choice.selectOption('acc-google')
      await replies.getByText('This account’s server does not keep automatic replies.').waitFor()
      check((await replies.getByRole('form').count()) === 0, 'an account without the feature shows the form')
      await choice.selectOption('acc-work')
      await replies.getByText('Automatic replies are on until Mon 4 Jan.').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'one account: no account choice, a failing server check in place of the form, a cancelled picture dialog says nothing',
    async (env) => {
      const { page, finish } = await settings(env, 'scenario=one-account&fail=getOutOfOffice')
      const replies = group(page, 'Automatic replies')
      await replies.getByRole('alert').getByText('The back end did not answer.').waitFor()
      check((await replies.getByLabel('Account').count()) === 0, 'one account offers an account choice')
      const work = page.getByRole('region', { name: 'mira@fjordline.example' })
      await work.getByRole('button', { name: 'Add a signature' }).click()
      await work.getByText('New signature added. Type it below, or add a picture.').waitFor()
      await work.getByRole('button', { name: 'Add a picture' }).click()
      await work.getByText('New signature added. Type it below, or add a picture.').waitFor({ state: 'detached' })
      await work.getByRole('button', { name: 'Add a picture' }).and(page.locator(':enabled')).waitFor()
      check((await work.getByRole('status').count()) === 0, 'a cancelled picture dialog showed a success text')
      check((await work.getByRole('img').count()) === 0, 'a cancelled picture dialog added a picture')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'stored signatures from the XSS corpus run no script and fetch nothing in the editable boxes',
    async (env) => {
      const text = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      if (text === null) {
        console.log(`# skipped: no XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const vectors = text.split(/<div id="\d+">/).slice(1).map((v) => v.replace(/<\/div>\s*$/, ''))
      check(vectors.length > 100, `only ${vectors.length} vectors read`)
      const { page, finish, requests } = await watchedPage(env.context, env.testOrigin)
      await page.setViewportSize({ width: 1280, height: 900 })
      await page.addInitScript((t) => Object.defineProperty(window, '__hostileTexts', { value: t }), vectors)
      await page.goto(`${env.testOrigin}/?scenario=signatures-hostile`)
      const before = requests.length
      await page.getByRole('button', { name: 'Settings', exact: true }).click()
      await page.getByRole('region', { name: `Signature: Hostile ${vectors.length - 1}` }).waitFor()
      // Give timers, pictures and frames a moment to do what they would.
      await page.waitForTimeout(300)
      const found = await page.evaluate(() => {
        const boxes = Array.from(document.querySelectorAll('.signature__box'))
        const bad = []
        for (const box of boxes) {
          for (const el of Array.from(box.querySelectorAll('*'))) {
            if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'FORM', 'INPUT', 'STYLE', 'LINK', 'META', 'BASE', 'svg', 'math'].includes(el.tagName)) bad.push(el.tagName)
            for (const { name, value } of Array.from(el.attributes)) {
              if (name.startsWith('on') || /javascript:/i.test(value) || (name === 'src' && !/^(data:image\/|cid:)/i.test(value))) bad.push(`${el.tagName} ${name}`)
            }
          }
        }
        return { boxes: boxes.length, bad }
      })
      check(found.boxes === vectors.length, `${found.boxes} boxes for ${vectors.length} signatures`)
      check(found.bad.length === 0, `the boxes hold ${found.bad.slice(0, 10)}`)
      // The page's own fonts may load now; anything else would be the signatures'.
      const fetched = requests.slice(before).filter((url) => !url.startsWith('data:') && !url.startsWith(`${env.testOrigin}/assets/`))
      check(fetched.length === 0, `the signatures fetched ${fetched.slice(0, 5)}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
]
