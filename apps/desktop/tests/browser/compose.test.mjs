// @ts-check
// The compose screen and the Outbox view on the development back end, keyboard first: a reply by key
// with its signature and quote, the formatting keys and Preview (the shared XSS corpus typed as a
// body runs nothing there), chips and suggestions, From and signatures, attaching past the size
// limit, Save draft and the discard dialog, Send with Undo and delivery, the sample Outbox and its
// actions, mailto links at start and while running, and requests held while a draft has changes.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, stopClock, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')

/** @param {import('./harness.mjs').Env} env @param {string} query @param {{ width?: number, height?: number }} [size] */
async function open(env, query = '?scenario=compose&fixedClock', size = {}) {
  const watched = await watchedPage(env.context, env.testOrigin)
  watched.page.on('popup', (popup) => {
    watched.faults.push(`a window opened by itself: ${popup.url()}`)
    popup.close().catch(() => undefined)
  })
  await watched.page.setViewportSize({ width: size.width ?? 1280, height: size.height ?? 800 })
  await watched.page.goto(`${env.testOrigin}/${query}`)
  await watched.page.locator('.message-row, .compose').first().waitFor()
  return watched
}

/** @param {import('playwright-core').Page} page */
const body = (page) => page.getByLabel('Message', { exact: true })
/** @param {import('playwright-core').Page} page */
const bodyText = (page) => body(page).inputValue()
/** @param {import('playwright-core').Page} page */
const selection = (page) =>
  body(page).evaluate((/** @type {HTMLTextAreaElement} */ t) => t.value.slice(t.selectionStart, t.selectionEnd))
/** @param {import('playwright-core').Page} page @param {string} label */
const chips = (page, label = 'To') =>
  page
    .getByRole('list', { name: `${label} recipients` })
    .getByRole('listitem')
    .allTextContents()
/** @param {import('playwright-core').Page} page */
const outboxSize = (page) => page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listOutbox()).length)
/** @param {import('playwright-core').Page} page @param {string} command @param {string} kind @param {string} message */
const failNext = (page, command, kind, message) =>
  page.evaluate(([c, k, m]) => /** @type {any} */ (window).__tovik.api.failNext(c, { kind: k, message: m }), [command, kind, message])
/** @param {import('playwright-core').Page} page @param {string} event @param {unknown} payload */
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => /** @type {any} */ (window).__tovik.api.emit(e, p), /** @type {const} */ ([event, payload]))
/** Pastes text into the focused field as the clipboard would. @param {import('playwright-core').Page} page @param {string} text */
const paste = (page, text) =>
  page.evaluate((t) => {
    const data = new DataTransfer()
    data.setData('text/plain', t)
    document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
  }, text)
/** @param {import('playwright-core').Page} page */
const discardDialog = (page) => page.getByRole('dialog', { name: 'Discard this message?' })

/** The corpus's vectors, or null when the shared folder is absent. */
async function vectors() {
  const corpus = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
  if (corpus === null) return null
  return corpus
    .split('<div id="')
    .slice(1)
    .map((part) => `<div id="${part}`.trim())
}

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'r replies above the quote with the reply signature; Ctrl+B/I/K, Preview, and the corpus as a body runs nothing',
    async (env) => {
      const { page, finish } = await open(env)
      await page.getByRole('heading', { level: 2, name: 'Re: Harbour quarterly plan' }).waitFor()
      await page.keyboard.press('r')
      await page.getByRole('heading', { level: 1, name: 'Reply', exact: true }).waitFor()
      check((await chips(page)).join('|') === 'Priya Raman', `the reply goes to ${await chips(page)}`)
      await page.waitForFunction(() => document.querySelector('textarea')?.value.startsWith('\n\n-- \nM.\n\nOn '))
      check(await body(page).evaluate((t) => t === document.activeElement), 'the body is not focused')
      await page.keyboard.type('Thanks, Priya.')
      const text = await bodyText(page)
      check(text.startsWith('Thanks, Priya.\n\n-- \nM.\n\nOn ') && text.includes('\n> Hi Mira,'), `the reply reads ${JSON.stringify(text.slice(0, 80))}`)
      check((await page.getByLabel('Signature').inputValue()) === 'sig-short', 'the reply default is not chosen')

      await page.keyboard.press('Control+b')
      check((await selection(page)) === 'bold text', 'Ctrl+B does not select its placeholder')
      await page.keyboard.press('Control+B')
      check((await bodyText(page)).startsWith('Thanks, Priya.bold text\n'), 'Ctrl+B twice does not unmark')
      await page.keyboard.press('Control+i')
      check((await selection(page)) === 'bold text' && (await bodyText(page)).startsWith('Thanks, Priya.*bold text*'), 'Ctrl+I')
      await page.keyboard.press('Control+k')
      check((await bodyText(page)).startsWith('Thanks, Priya.*[bold text](https://)*') && (await selection(page)) === 'https://', 'Ctrl+K')

      await failNext(page, 'previewBody', 'internal', 'The preview could not be made.')
      await page.getByRole('button', { name: 'Preview' }).click()
      await page.getByRole('alert').getByText('The preview could not be made.').waitFor()
      check(await body(page).isVisible(), 'a failed preview left editing')

      const list = await vectors()
      if (list === null) console.log(`  skipped the corpus: no shared XSS corpus at ${XSS_VECTORS}`)
      else await body(page).fill(list.join('\n'))
      await page.getByRole('button', { name: 'Preview' }).click()
      const frame = page.getByTitle('Preview of your message')
      await frame.waitFor()
      check((await frame.getAttribute('sandbox')) === 'allow-popups allow-same-origin', 'the preview frame is not sandboxed')
      check(await body(page).isHidden(), 'the body shows beside the preview')
      check(await page.getByRole('button', { name: 'Bold' }).isDisabled(), 'formatting works while previewing')
      await page.getByRole('button', { name: 'Edit', pressed: true }).click()
      await body(page).waitFor()
      const injected = await page.evaluate(() => document.body.querySelectorAll('script, iframe, object, embed, base, meta, link, style').length)
      check(injected === 0, 'something of the body got into the page')

      await body(page).focus()
      await page.keyboard.press('Escape')
      await discardDialog(page).getByRole('button', { name: 'Keep editing' }).click()
      check((await page.getByRole('heading', { level: 1, name: 'Reply', exact: true }).count()) === 1, 'Keep editing closed compose')
      await page.keyboard.press('Escape')
      await discardDialog(page).getByRole('button', { name: 'Discard' }).click()
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'chips and suggestions by keyboard, paste with ";", From and signatures, attaching past the limit, Save draft',
    async (env) => {
      const { page, finish } = await open(env)
      await page.keyboard.press('c')
      await page.getByRole('heading', { level: 1, name: 'New message' }).waitFor()
      const to = page.getByRole('combobox', { name: 'To' })
      check(await to.evaluate((e) => e === document.activeElement), 'To is not focused in a new message')
      await page.keyboard.type('pri')
      const suggestions = page.getByRole('listbox', { name: 'Suggested recipients' })
      await suggestions.waitFor()
      await page.keyboard.press('ArrowDown')
      check((await to.getAttribute('aria-activedescendant')) !== null, 'Down highlights nothing')
      await page.keyboard.press('Enter')
      check((await chips(page)).join('|') === 'Priya Raman', `Enter picked ${await chips(page)}`)
      await page.keyboard.type('jon')
      await suggestions.waitFor()
      await page.keyboard.press('ArrowUp')
      await page.keyboard.press('Tab')
      check((await chips(page)).join('|') === 'Priya Raman|Jonas Berg', `Tab picked ${await chips(page)}`)
      await page.keyboard.type('luk')
      await suggestions.waitFor()
      await page.keyboard.press('Escape')
      await suggestions.waitFor({ state: 'hidden' })
      check((await discardDialog(page).count()) === 0, 'the first Escape asked to close')
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Backspace')
      await page.keyboard.type('typo@, ')
      check((await page.locator('.chip--bad').count()) === 1, 'a bad entry is not drawn as a bad chip')
      await page.keyboard.press('Backspace')
      check((await to.inputValue()) === 'typo@', 'Backspace does not take the last chip back')
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Backspace')
      await paste(page, 'a@x.example; "Berg, Jo" <jo@x.example>')
      const pasted = await chips(page)
      check(pasted.join('|') === 'Priya Raman|Jonas Berg|a@x.example|Berg, Jo', `the paste gave ${pasted.join('|')}`)

      // From and signatures: the new-message default, swapped while untouched, None, and an edited block.
      await page.getByRole('img', { name: 'Your signature' }).waitFor()
      check((await bodyText(page)) === '\n\n-- \nMira Kovač\nFjordline', `the new body is ${JSON.stringify(await bodyText(page))}`)
      await page.getByLabel('From').selectOption('acc-home')
      await page.waitForFunction(() => document.querySelector('textarea')?.value === '\n\n-- \nMira')
      check((await page.getByRole('img', { name: 'Your signature' }).count()) === 0, 'the work picture stays for home')
      await page.getByLabel('Signature').selectOption('')
      check((await bodyText(page)) === '', 'None leaves the block')
      await page.getByLabel('Signature').selectOption('sig-home')
      await body(page).focus()
      await page.keyboard.press('Control+End')
      await page.keyboard.type(' K.')
      await page.getByLabel('From').selectOption('acc-work')
      await page.getByLabel('Signature').locator('option[value="sig-work"]').waitFor({ state: 'attached' })
      check((await bodyText(page)) === '\n\n-- \nMira K.', `an edited block became ${JSON.stringify(await bodyText(page))}`)

      await page.getByRole('button', { name: 'Attach files' }).click()
      const files = page.getByRole('list', { name: 'Attached files' })
      await files.getByText('Harbour tour.mp4').waitFor()
      const hint = page.locator('.compose__size')
      const line = await hint.textContent()
      check(
        line === 'Attachments 30 MB. mira@fjordline.example accepts messages up to 25 MB once encoded. This is probably too large to send.',
        `the size line reads ${line}`,
      )
      check((await hint.getAttribute('class'))?.includes('compose__size--over') === true, 'the line is not an error')
      await screenshot(page, 'compose-light', { fullPage: false })
      const before = await outboxSize(page)
      await page.keyboard.press('Control+Enter')
      await page.getByRole('alert').getByText('Too large to send').waitFor()
      check((await outboxSize(page)) === before, 'a refused message was queued')
      await page.getByRole('button', { name: 'Remove Harbour tour.mp4' }).click()
      check((await hint.getAttribute('class')) === 'compose__size', 'the hint stays an error')

      await failNext(page, 'saveDraft', 'connect', 'The mail server did not answer.')
      await page.getByRole('button', { name: 'Save draft' }).click()
      await page.getByRole('alert').getByText('The mail server did not answer.').waitFor()
      await page.getByRole('button', { name: 'Save draft' }).click()
      await page.getByRole('status').getByText('Draft saved.').waitFor()
      await page.keyboard.press('Escape')
      await page.getByRole('heading', { level: 1, name: 'Inbox' }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'Send: a double Ctrl+Enter queues one; Undo too late; Undo reopens it; sent again it ends as "Sent"',
    async (env) => {
      const { page, finish } = await open(env)
      const before = await outboxSize(page)
      await page.keyboard.press('c')
      await page.keyboard.type('ana@x.example')
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      check((await page.getByLabel('Subject').evaluate((e) => e === document.activeElement)) === true, 'Tab does not reach Subject')
      await page.keyboard.type('Quay times')
      await page.keyboard.press('Control+Enter')
      await page.keyboard.press('Control+Enter')
      const toast = page.getByRole('status').filter({ hasText: 'You have 5 seconds to undo.' })
      await toast.waitFor()
      check((await outboxSize(page)) === before + 1, `a double send queued ${(await outboxSize(page)) - before}`)
      await failNext(page, 'outboxEdit', 'invalid', 'cannot edit a message that is sending')
      await toast.getByRole('button', { name: 'Undo' }).click()
      await page.getByRole('alert').filter({ hasText: 'Too late to undo; it is already sending: Please check this' }).waitFor()
      await page.getByRole('button', { name: 'Dismiss' }).click()

      // From here the page's clock moves only when the test moves it: the 5 seconds to undo cannot run
      // out while a busy machine clicks, and the delivery comes when they are over.
      await stopClock(page)
      await page.getByRole('button', { name: 'New message' }).click()
      await page.keyboard.type('ana@x.example')
      await page.getByLabel('Subject').fill('Quay times, again')
      await page.keyboard.press('Control+Enter')
      await toast.getByRole('button', { name: 'Undo' }).click()
      await page.getByRole('heading', { level: 1, name: 'New message' }).waitFor()
      check((await page.getByLabel('Subject').inputValue()) === 'Quay times, again', 'Undo did not bring the message back')
      check((await chips(page)).join('|') === 'ana@x.example', 'Undo lost the recipient')
      const queued = await page.evaluate(async () => (await /** @type {any} */ (window).__tovik.api.listOutbox()).map((/** @type {{ subject: string }} */ e) => e.subject))
      check(!queued.includes('Quay times, again'), 'the taken-back message is still queued')
      await body(page).focus()
      await page.keyboard.press('Control+Enter')
      await page.clock.runFor(5500) // the 5 seconds to undo, and the test back end's start
      await page.getByRole('status').filter({ hasText: 'Your message is on its way.' }).waitFor()
      await page.clock.runFor(1300) // its delivery
      await page.getByRole('status').filter({ hasText: 'Your message was delivered to your mail server.' }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the sample Outbox: retrying, sending 64 %, too large; a refused Send now, Cancel and Edit message',
    async (env) => {
      const { page, finish } = await open(env)
      await page.getByRole('navigation', { name: 'Mailboxes' }).getByRole('button', { name: /^Outbox/ }).click()
      await page.getByRole('heading', { level: 1, name: 'Outbox' }).waitFor()
      await page.getByText('3 messages waiting').waitFor()
      const rows = page.getByRole('list', { name: 'Outbox messages' }).getByRole('button')
      const pills = await page.locator('.outbox__pill').allTextContents()
      check(pills.join('|') === 'Sending 64%|Retrying in 40 s|Too large to send', `the pills read ${pills.join('|')}`)
      const banner = page.getByRole('region', { name: 'Delivery status' })
      await banner.getByText('Sending, 64% uploaded').waitFor()
      check((await banner.getByRole('progressbar', { name: 'Upload progress' }).count()) === 1, 'no progress bar')
      check((await banner.getByRole('button').count()) === 0, 'a sending message offers actions')
      await screenshot(page, 'outbox', { fullPage: false })

      await rows.nth(1).click()
      await banner.getByText('Waiting for a better connection').waitFor()
      await failNext(page, 'outboxSendNow', 'invalid', 'This message changed a moment ago (it may be sending now). Try again.')
      await banner.getByRole('button', { name: 'Send now' }).click()
      await page.getByRole('alert').getByText('This message changed a moment ago').waitFor()
      await banner.getByRole('button', { name: 'Cancel sending' }).click()
      await page.getByText('2 messages waiting').waitFor()

      await rows.nth(1).click()
      await banner.getByText('Couldn’t send: the message is too large').waitFor()
      check((await banner.getByRole('button', { name: 'Send now' }).count()) === 0, 'a too-large message offers Send now')
      check((await banner.getByRole('button', { name: 'Delete message' }).count()) === 1, 'no Delete message')
      await banner.getByRole('button', { name: 'Edit message' }).click()
      await page.getByRole('heading', { level: 1, name: 'Edit message' }).waitFor()
      check((await chips(page)).join('|') === 'luka@homebox.example', 'the edited message lost its recipient')
      check(!(await bodyText(page)).includes('-- \n'), 'a message taken back got a signature')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'mailto at start and by event; requests wait while a draft has changes, and Undo’s draft is never dropped',
    async (env) => {
      const link = encodeURIComponent('mailto:ana@x.example?subject=From%20the%20start')
      const { page, finish } = await open(env, `?scenario=compose&fixedClock&launch=${link}`)
      await page.getByRole('heading', { level: 1, name: 'New message' }).waitFor()
      check((await page.getByLabel('Subject').inputValue()) === 'From the start', 'the start link did not open')
      await body(page).focus()
      await page.keyboard.type('Changed.')
      await emit(page, 'mail://mailto', { url: 'mailto:bo@x.example?subject=Second' })
      await discardDialog(page).getByRole('button', { name: 'Keep editing' }).click()
      check((await page.getByLabel('Subject').inputValue()) === 'From the start', 'a mailto link replaced a changed draft')
      await page.keyboard.press('Escape')
      await discardDialog(page).getByRole('button', { name: 'Discard' }).click()
      await page.waitForFunction(() => document.querySelector('input[id$="-subject"]')?.getAttribute('value') === 'Second')
      check((await chips(page)).join('|') === 'bo@x.example', 'the held link lost its recipient')

      await body(page).focus()
      await page.keyboard.type('Also changed.')
      await emit(page, 'mail://compose', {})
      await discardDialog(page).getByRole('button', { name: 'Save draft' }).click()
      await page.waitForFunction(() => document.querySelector('input[id$="-subject"]')?.getAttribute('value') === '')

      await page.keyboard.type('cy@x.example')
      await page.keyboard.press('Control+Enter')
      const undo = page.getByRole('status').filter({ hasText: 'You have 5 seconds to undo.' }).getByRole('button', { name: 'Undo' })
      await undo.waitFor()
      await page.getByRole('button', { name: 'New message' }).click()
      await body(page).focus()
      await page.keyboard.type('A new one.')
      await undo.click()
      await discardDialog(page).getByRole('button', { name: 'Keep editing' }).click()
      await emit(page, 'mail://compose', {})
      await discardDialog(page).getByRole('button', { name: 'Discard' }).click()
      await page.waitForFunction(() => document.querySelector('.chip')?.textContent === 'cy@x.example')
      await screenshot(page, 'compose-held', { fullPage: false })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'compose in the dark theme and on a phone',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=compose&fixedClock', { width: 390, height: 844 })
      await page.getByRole('button', { name: 'New message' }).click()
      await page.getByRole('heading', { level: 1, name: 'New message' }).waitFor()
      await page.keyboard.type('Priya Raman <priya@harbourworks.example>, ')
      await page.getByLabel('Subject').fill('Pier visit')
      await page.getByRole('img', { name: 'Your signature' }).waitFor()
      check((await page.getByText('Ctrl+Enter to send').isVisible()) === false, 'the send hint shows on a phone')
      await screenshot(page, 'compose-phone', { fullPage: false })
      await page.setViewportSize({ width: 1280, height: 800 })
      await page.getByRole('button', { name: 'Switch to dark mode' }).click()
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
      await screenshot(page, 'compose-dark', { fullPage: false })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
]
