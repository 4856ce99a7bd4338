// @ts-check
// The reading pane on the development back end, keyboard first: every vector of the shared XSS
// corpus as a message's HTML (in the light reading pane, and as earlier messages in the dark theme),
// remote content blocked until Show images and then https pictures only, dark rendering and its
// toggle, a newsletter at 360 px, the More menu, a failed open, and a quick reply taken back with Undo.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, isMailFrameRefusal, screenshot, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
)

/** The corpus split into its vectors, or null when the shared folder is absent. */
async function vectors() {
  const corpus = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
  if (corpus === null) return null
  return corpus
    .split('<div id="')
    .slice(1)
    .map((part) => `<div id="${part}`.trim())
}

/**
 * A watched page that also counts as faults any console line from a mail frame (other than the
 * sandbox's note of a refused script) and any new window nobody asked for.
 * @param {import('./harness.mjs').Env} env @param {{ width?: number, height?: number }} [size]
 */
async function open(env, query = '', size = {}, texts = /** @type {string[] | null} */ (null)) {
  const watched = await watchedPage(env.context, env.testOrigin)
  const { page, faults } = watched
  page.on('console', (message) => {
    if (message.location().url === 'about:srcdoc' && !isMailFrameRefusal(message)) {
      faults.push(`console output from a mail frame: ${message.text()}`)
    }
  })
  const popups = /** @type {string[]} */ ([])
  page.on('popup', (popup) => {
    popups.push(popup.url())
    popup.close().catch(() => undefined)
  })
  if (texts) await page.addInitScript((t) => Object.defineProperty(window, '__hostileTexts', { value: t }), texts)
  await page.setViewportSize({ width: size.width ?? 1280, height: size.height ?? 800 })
  await page.goto(`${env.testOrigin}/${query}`)
  await page.locator('.message-row').first().waitFor()
  return { ...watched, popups }
}

/**
 * Waits until a mail frame with this title holds its mail document.
 * @param {import('playwright-core').Page} page @param {string} title
 */
async function mailFrame(page, title) {
  await page.waitForFunction((t) => {
    const frame = Array.from(document.querySelectorAll('iframe')).find((f) => f.title === t)
    const doc = frame?.contentDocument
    return doc?.URL === 'about:srcdoc' && doc.readyState === 'complete' && doc.body !== null
  }, title)
  const frame = page.frames().find((f) => f.url() === 'about:srcdoc' && f.parentFrame() === page.mainFrame())
  return frame ?? null
}

/** Nothing of a mail may be in the interface's own page. @param {import('playwright-core').Page} page */
async function pageIsClean(page) {
  return page.evaluate(() => ({
    injected: Array.from(
      document.body.querySelectorAll('script, object, embed, form:not(.quick-reply), base, meta, link, style, iframe:not(.mail-frame)'),
      (e) => e.outerHTML.slice(0, 80),
    ),
    frames: Array.from(document.querySelectorAll('iframe.mail-frame')).every(
      (f) => f.getAttribute('sandbox') === 'allow-popups allow-same-origin' && f.getAttribute('referrerpolicy') === 'no-referrer',
    ),
  }))
}

/**
 * Walks every vector with j in the reading pane.
 * @param {import('./harness.mjs').Env} env
 */
async function walkCorpus(env) {
  const list = await vectors()
  if (list === null) {
    console.log(`  skipped: no shared XSS corpus at ${XSS_VECTORS}`)
    return []
  }
  const started = Date.now()
  const { page, faults, finish, popups } = await open(env, '?scenario=hostile-html', {}, list)
  const address = page.url()
  await page.locator('.message-row').first().click()
  for (let i = 0; i < list.length; i++) {
    if (i > 0) await page.keyboard.press('j')
    await mailFrame(page, `Message: Vector ${i}`)
    if (page.url() !== address) faults.push(`vector ${i} moved the page to ${page.url()}`)
  }
  const clean = await pageIsClean(page)
  check(clean.injected.length === 0 && clean.frames, `the page after the corpus: ${JSON.stringify(clean)}`)
  check(popups.length === 0, `windows opened by themselves: ${popups.join(', ')}`)
  console.log(`  ${list.length} vectors in ${((Date.now() - started) / 1000).toFixed(1)} s`)
  const all = await finish()
  await page.close()
  return all
}

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  ['every XSS vector as a message’s HTML in the light reading pane: nothing runs, loads or escapes', walkCorpus],
  [
    'every XSS vector as an earlier message of a conversation in the dark theme',
    async (env) => {
      const list = await vectors()
      if (list === null) {
        console.log(`  skipped: no shared XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const started = Date.now()
      const { page, faults, finish, popups } = await open(env, '?scenario=hostile-thread-dark', {}, list)
      const address = page.url()
      await page.locator('.message-row').first().click()
      const section = page.getByRole('region', { name: `Earlier in this conversation, ${list.length} messages` })
      await section.waitFor()
      const BATCH = 30
      for (let start = 0; start < list.length; start += BATCH) {
        const end = Math.min(list.length, start + BATCH)
        // A batch unfolds at once (the keyboard's way of unfolding is tested with the sample thread).
        const unfold = (/** @type {number} */ from, /** @type {number} */ to) =>
          section.evaluate(
            (e, [a, b]) => Array.from(e.querySelectorAll('button.thread__head')).slice(a, b).forEach((h) => /** @type {HTMLElement} */ (h).click()),
            [from, to],
          )
        await unfold(start, end)
        for (let i = start; i < end; i++) await mailFrame(page, `Message: Earlier ${i}`)
        const dark = await page.evaluate(() =>
          Array.from(document.querySelectorAll('iframe'), (f) => f.contentDocument?.documentElement.outerHTML.includes('invert(1)')),
        )
        check(dark.length === end - start && dark.every(Boolean), `earlier messages not in the dark theme: ${JSON.stringify(dark)}`)
        if (page.url() !== address) faults.push(`vectors ${start} to ${end - 1} moved the page`)
        await unfold(start, end)
        await page.waitForFunction(() => document.querySelectorAll('iframe.mail-frame').length === 0)
      }
      const clean = await pageIsClean(page)
      check(clean.injected.length === 0 && clean.frames, `the page after the corpus: ${JSON.stringify(clean)}`)
      check(popups.length === 0, `windows opened by themselves: ${popups.join(', ')}`)
      console.log(`  ${list.length} vectors in ${((Date.now() - started) / 1000).toFixed(1)} s`)
      const all = await finish()
      await page.close()
      return all
    },
  ],
  [
    'blocked pictures: nothing leaks; Show images loads https pictures only; a link press is a new window',
    async (env) => {
      const outside = /** @type {string[]} */ ([])
      await env.context.route('**/pics.example/**', (route) => {
        outside.push(route.request().url())
        // A link's window is closed at once, which may cut its answer short.
        return route.fulfill({ status: 200, contentType: 'image/png', body: PNG }).catch(() => undefined)
      })
      try {
        const { page, finish, popups } = await open(env, '?scenario=reader')
        await page.locator('[data-message-id="leaks"]').click()
        await mailFrame(page, 'Message: Leaks')
        await page.getByText('2 images were blocked to protect your privacy.').waitFor()
        await page.waitForTimeout(300)
        check(outside.length === 0, `requests while blocked: ${outside.join(', ')}`)
        await page.getByRole('button', { name: 'Show images (2 blocked)' }).press('Enter')
        await page.getByText(/images were blocked/).waitFor({ state: 'detached' })
        const frame = await mailFrame(page, 'Message: Leaks')
        await frame?.waitForFunction(() => /** @type {HTMLImageElement} */ (document.images[0]).complete)
        await page.waitForTimeout(300)
        const loaded = await frame?.evaluate(() => Array.from(document.images, (i) => i.naturalWidth))
        // Allowed remote pictures are every https picture, CSS backgrounds and posters included; never
        // an http one, a style sheet, a frame or a redirect.
        const pictures = /^https:\/\/pics\.example\/(allowed|css|table|poster|style)\.png$/
        check(outside.includes('https://pics.example/allowed.png') && outside.every((u) => pictures.test(u)), `requests once allowed: ${outside.join(', ')}`)
        check(loaded?.[0] === 1 && loaded?.[1] === 0, `pictures shown: ${JSON.stringify(loaded)}`)
        for (const id of ['#out', '#self']) {
          const popup = page.waitForEvent('popup')
          await frame?.locator(id).click()
          await popup
        }
        const still = await mailFrame(page, 'Message: Leaks')
        check(popups.length === 2 && page.url().includes('scenario=reader') && still !== null, `after the links: ${popups.join(', ')} ${page.url()}`)
        const all = await finish()
        await page.close()
        // The allowed picture and the link's window were asked for; the watch counts them as outside.
        return all.filter((f) => !(pictures.test(f.split(': ').pop() ?? '') || /pics\.example\/(link|self)$/.test(f)))
      } finally {
        await env.context.unroute('**/pics.example/**').catch(() => undefined)
      }
    },
  ],
  [
    'dark rendering inverts the page and keeps pictures; Show original colours switches it off',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=reader-dark')
      await page.locator('[data-message-id="plain-html"]').click()
      let frame = await mailFrame(page, 'Message: Plain HTML')
      const filters = () =>
        frame?.evaluate(() => [getComputedStyle(document.documentElement).filter, getComputedStyle(document.images[0]).filter])
      const dark = await filters()
      check(dark?.[0] === 'invert(1) hue-rotate(180deg)' && dark?.[1] === 'invert(1) hue-rotate(180deg)', `dark: ${dark}`)
      await screenshot(page, 'reader-dark', { fullPage: false })
      const toggle = page.getByRole('button', { name: 'Show original colours' })
      check((await toggle.getAttribute('title')) === 'Show this email in its original colours', 'the toggle’s tooltip')
      await toggle.press('Enter')
      await page.waitForFunction(() => document.querySelector('[aria-label="Show original colours"]')?.getAttribute('aria-pressed') === 'true')
      frame = await mailFrame(page, 'Message: Plain HTML')
      await frame?.waitForFunction(() => getComputedStyle(document.documentElement).filter === 'none')
      await page.locator('[data-message-id="m1"]').click()
      await page.getByRole('heading', { level: 2, name: 'Re: Harbour quarterly plan' }).waitFor()
      check((await page.getByRole('button', { name: 'Show original colours' }).count()) === 0, 'the toggle shows for plain text')
      return finish()
    },
  ],
  [
    'a 600 px newsletter at 360 px: held to the screen, columns stacked, icon row kept, footer padding cut',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=reader', { width: 360, height: 740 })
      await page.locator('[data-message-id="newsletter"]').click()
      const frame = await mailFrame(page, 'Message: Harbour Weekly')
      await page.waitForTimeout(200)
      const layout = await frame?.evaluate(() => {
        const box = (/** @type {string} */ id) => document.getElementById(id)?.getBoundingClientRect()
        const style = (/** @type {string} */ id) => getComputedStyle(/** @type {Element} */ (document.getElementById(id)))
        return {
          page: document.documentElement.clientWidth,
          scroll: document.documentElement.scrollWidth,
          stacked: (box('col-b')?.top ?? 0) > (box('col-a')?.bottom ?? 0) - 1,
          icon: Math.abs((box('icon-cell')?.top ?? 0) - (box('icon-label')?.top ?? 1)) < 1,
          footer: parseFloat(style('footer').paddingLeft),
          tiny: style('tiny').fontSize,
          grey: style('grey').color,
        }
      })
      check(layout !== undefined && layout.scroll <= layout.page + 1, `wider than the screen: ${JSON.stringify(layout)}`)
      check(layout?.stacked === true && layout.icon === true, `columns: ${JSON.stringify(layout)}`)
      check(layout?.footer === 16 && layout.tiny === '11px', `footer and small text: ${JSON.stringify(layout)}`)
      check(layout?.grey !== 'rgb(221, 221, 221)', `light grey text kept: ${JSON.stringify(layout)}`)
      const height = await page.locator('iframe.mail-frame').evaluate((f) => f.getBoundingClientRect().height)
      check(height > 480, `the fitted frame stayed ${height} px`)
      await screenshot(page, 'reader-phone-newsletter', { fullPage: false })
      await page.getByRole('button', { name: 'Back to list' }).press('Enter')
      await page.locator('.message-row').first().waitFor()
      return finish()
    },
  ],
  [
    'earlier messages, the More menu (.eml, source, Copy, print under the mail policy) and a failed open',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=reader')
      await page.locator('[data-message-id="m1"]').click()
      const section = page.getByRole('region', { name: 'Earlier in this conversation, 1 message' })
      await section.getByRole('button', { expanded: false }).press('Enter')
      await section.getByText('Attached thoughts on the first quarter.', { exact: false }).waitFor()
      await screenshot(page, 'reader-light', { fullPage: false })
      const more = page.getByRole('button', { name: 'More actions' })
      await more.press('Enter')
      const menu = page.getByRole('menu', { name: 'More actions' })
      check((await menu.getByRole('menuitem').allTextContents()).join('|') === 'Print|Save as .eml|View source', 'menu items')
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Enter')
      await page.getByRole('status').getByText('Saved: /home/you/Downloads/Re: Harbour quarterly plan.eml').waitFor()
      await more.press('Enter')
      await page.keyboard.press('ArrowUp')
      await page.keyboard.press('Enter')
      const dialog = page.getByRole('dialog', { name: 'Message source' })
      await dialog.getByText('Subject: Re: Harbour quarterly plan').waitFor()
      await env.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.testOrigin })
      await dialog.getByRole('button', { name: 'Copy' }).press('Enter')
      const copied = await page.evaluate(() => navigator.clipboard.readText())
      check(copied.includes('Subject: Re: Harbour quarterly plan'), `copied: ${copied.slice(0, 60)}`)
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.failNext('messageSource', { kind: 'not_found', message: 'That message is gone.' }),
      )
      await more.press('Enter')
      await page.getByRole('menuitem', { name: 'View source' }).press('Enter')
      await page.locator('.pane').getByRole('alert').getByText('That message is gone.').waitFor()
      // Printing goes through a hidden frame under the mail policy; the print dialog itself is the browser's.
      await more.press('Enter')
      await page.getByRole('menuitem', { name: 'Print' }).press('Enter')
      const printFrame = page.locator('iframe[aria-hidden="true"]')
      await printFrame.waitFor({ state: 'attached' })
      const policy = await printFrame.evaluate((f) => f.getAttribute('srcdoc')?.match(/Content-Security-Policy" content="([^"]*)"/)?.[1])
      check(policy === "default-src 'none'; img-src cid: data:; style-src 'unsafe-inline'", `the print frame's policy: ${policy}`)
      await page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.failNext('getMessage', { kind: 'not_found', message: 'That message is no longer available.' }),
      )
      await page.locator('[data-message-id="m4"]').click()
      await page.getByText('This message could not be opened').waitFor()
      await page.getByText('That message is no longer available.').waitFor()
      return finish()
    },
  ],
  [
    'a quick reply sends once from the keyboard and Undo puts the text back',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=reader')
      await page.locator('[data-message-id="m1"]').click()
      const box = page.getByRole('textbox', { name: 'Quick reply to Priya' })
      await box.fill('Thanks, the dates work.')
      await box.press('Control+Enter')
      await box.press('Control+Enter')
      await page.getByText('Sending your reply…').waitFor()
      const queued = await page.evaluate(async () =>
        (await /** @type {any} */ (window).__tovik.api.listOutbox()).filter((/** @type {any} */ e) => e.preview.startsWith('Thanks, the dates')),
      )
      check(queued.length === 1, `${queued.length} outbox entries`)
      check((await box.inputValue()) === '', 'the box kept the sent text')
      await page.getByRole('button', { name: 'Undo' }).press('Enter')
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Quick reply to Priya')
      check((await box.inputValue()) === 'Thanks, the dates work.', 'Undo did not put the text back')
      return finish()
    },
  ],
  [
    'hostile subjects and names are text in the head, the frame title and the source dialog',
    async (env) => {
      const list = await vectors()
      if (list === null) {
        console.log(`  skipped: no shared XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const texts = list.slice(0, 40)
      const { page, finish } = await open(env, '?scenario=hostile', {}, texts)
      for (let i = 0; i < 3; i++) {
        await page.locator(`[data-message-id="hostile-${i}"]`).click()
        const subject = await page.locator('.pane__subject').textContent()
        check(subject === texts[i], `subject ${i} shown as ${subject?.slice(0, 40)}`)
        check((await page.locator('.pane__from').first().textContent())?.startsWith(texts[i]) === true, `sender ${i}`)
        await page.getByRole('button', { name: 'More actions' }).press('Enter')
        await page.getByRole('menuitem', { name: 'View source' }).press('Enter')
        const dialog = page.getByRole('dialog', { name: 'Message source' })
        check((await dialog.locator('pre').textContent())?.includes(`Subject: ${texts[i]}`) === true, `source ${i}`)
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })
      }
      const injected = await page.evaluate(() => document.querySelectorAll('.pane img, .pane script, .pane iframe, .pane svg:not(.icon)').length)
      check(injected === 0, `${injected} elements made from hostile texts in the pane`)
      return finish()
    },
  ],
  [
    'Focused Inbox: the More menu moves a sender to Other and the shell says so',
    async (env) => {
      const { page, finish } = await open(env, '?scenario=focused')
      await page.locator('.message-row').first().click()
      const sender = await page.locator('.pane__address').first().textContent()
      await page.getByRole('button', { name: 'More actions' }).press('Enter')
      await page.getByRole('menuitem', { name: 'Always move this sender to Other' }).press('Enter')
      const toast = page.getByRole('status').filter({ hasText: 'Moved to Other' })
      await toast.getByText(`Mail from ${sender?.trim().slice(1, -1)} will go there from now on.`).waitFor()
      return finish()
    },
  ],
]
