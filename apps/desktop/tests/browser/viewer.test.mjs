// @ts-check
// The attachment viewer in Chromium under the program's policy: the sample PDF, picture and text;
// the renderer fetched only on the first PDF; keys kept from the page behind; Tab wrapping; Close and
// Back with no history left behind; a generated 75-page PDF whose open action runs script and prints;
// an undrawable PDF, a refused preview, Save and Open results; hostile names and text as text.
import { readdir, readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')

/**
 * A PDF of `pages` pages reading "Page n", whose document opens by running script that prints and
 * raises a dialog, with a cross-reference table that matches it.
 * @param {number} pages
 */
function hostilePdf(pages) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /OpenAction 3 0 R /Names << /JavaScript << /Names [(x) 3 0 R] >> >> >>',
    '', // the page tree, filled in below
    "<< /S /JavaScript /JS (this.print\\(true\\); app.alert\\('hi'\\); app.launchURL\\('https://example.com/', true\\);) >>",
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ]
  const kids = []
  for (let n = 1; n <= pages; n++) {
    const stream = `BT /F1 36 Tf 72 700 Td (Page ${n}) Tj ET`
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`)
    const contents = objects.length
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contents} 0 R /Resources << /Font << /F1 4 0 R >> >> /AA << /O 3 0 R >> >>`,
    )
    kids.push(`${objects.length} 0 R`)
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`
  let pdf = '%PDF-1.4\n'
  const offsets = /** @type {number[]} */ ([])
  objects.forEach((body, i) => {
    offsets.push(pdf.length)
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`
  })
  const xref = pdf.length
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(pdf, 'latin1').toString('base64')
}

/**
 * Opens the viewer's host page; `files` replaces its attachments and `previews` (base64 by index)
 * what the development back end answers for them.
 * @param {import('./harness.mjs').Env} env
 * @param {{ files?: object[], previews?: Record<number, string> }} [setup]
 */
async function host(env, setup = {}) {
  const watched = await watchedPage(env.context, env.testOrigin)
  await watched.page.setViewportSize({ width: 1280, height: 900 })
  await watched.page.addInitScript((s) => {
    if (s.files) Object.defineProperty(window, '__viewerFiles', { value: s.files })
    const types = /** @type {string[]} */ ([])
    Object.defineProperty(window, '__blobTypes', { value: types })
    const create = URL.createObjectURL
    URL.createObjectURL = (blob) => {
      if (blob instanceof Blob) types.push(blob.type)
      return create(blob)
    }
  }, setup)
  await watched.page.goto(`${env.testOrigin}/?view=viewer`)
  await watched.page.getByRole('heading', { name: 'Message m1' }).waitFor()
  if (setup.previews) {
    await watched.page.evaluate((previews) => {
      const api = /** @type {any} */ (window).__tovik.api
      const original = api.previewAttachment
      Object.defineProperty(window, '__restorePreview', { value: () => (api.previewAttachment = original) })
      api.previewAttachment = (/** @type {string} */ id, /** @type {number} */ index) => {
        const text = previews[index]
        if (text === undefined) return original(id, index)
        return Promise.resolve(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)))
      }
    }, setup.previews)
  }
  return watched
}

/** @param {import('playwright-core').Page} page */
const dialogOf = (page) => page.getByRole('dialog')

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    "in the mail screen: the reading pane's card opens the viewer, and closing it leaves the message open",
    async (env) => {
      const { page, finish } = await watchedPage(env.context, env.testOrigin)
      await page.setViewportSize({ width: 1280, height: 800 })
      await page.goto(`${env.testOrigin}/`)
      await page.locator('[data-message-id="m1"]').click()
      await page.getByRole('heading', { level: 2, name: 'Re: Harbour quarterly plan' }).waitFor()
      await page.getByRole('button', { name: 'Preview Harbour-plan-Q1.pdf' }).click()
      const dialog = page.getByRole('dialog', { name: 'Preview of Harbour-plan-Q1.pdf' })
      await dialog.getByRole('img', { name: 'Harbour-plan-Q1.pdf, page 1 of 1' }).waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      check(
        (await page.getByRole('heading', { level: 2, name: 'Re: Harbour quarterly plan' }).count()) === 1,
        'closing the viewer closed the message',
      )
      return finish()
    },
  ],
  [
    'the shipped build: the start-up script, the screens and the PDF files loaded on demand, each hashed into the policy, which allows no eval; the app starts under it',
    async (env) => {
      const names = (await readdir(join(APP_DIR, 'dist', 'assets'))).filter((n) => /\.m?js$/.test(n)).sort()
      const kinds = names.map((n) => n.replace(/-[\w-]{8}\.(m?js)$/, '.$1'))
      const expected = ['CalendarView.js', 'ContactsView.js', 'ManageFolders.js', 'PdfPages.js', 'SettingsView.js',
        'index.js', 'mockMailApi.js', 'pdf.js', 'pdf.worker.min.mjs', 'pdfWorker.js']
      check(kinds.join('|') === expected.join('|'), `the scripts are ${names}`)
      const scriptSrc = env.policy.split('; ').find((d) => d.startsWith('script-src ')) ?? ''
      check((scriptSrc.match(/'sha256-[A-Za-z0-9+/]{43}='/g) ?? []).length === expected.length, `script-src is ${scriptSrc}`)
      // The page starts from one script and one style sheet; the rest waits until it is needed.
      const start = await readFile(join(APP_DIR, 'dist', 'index.html'), 'utf8')
      check((start.match(/<script /g) ?? []).length === 1 && !/modulepreload/.test(start), `the start page is ${start}`)
      check(!/unsafe-eval|wasm-unsafe-eval/.test(env.policy), 'the policy allows eval')
      const { page, finish } = await watchedPage(env.context, env.origin)
      await page.goto(`${env.origin}/`)
      await page.locator('#root *').first().waitFor()
      return finish()
    },
  ],
  [
    'the sample PDF and picture: renderer fetched on first use, keys kept, Tab wraps, Close and Back leave no history',
    async (env) => {
      const { page, finish, requests } = await host(env)
      await page.evaluate(() => history.replaceState({ page: 'message' }, ''))
      const depth = await page.evaluate(() => history.length)
      check(!requests.some((r) => /pdf/i.test(r)), 'a renderer file was fetched before any PDF opened')

      const opener = page.getByRole('button', { name: 'Preview Harbour-plan-Q1.pdf' })
      await opener.click()
      const dialog = page.getByRole('dialog', { name: 'Preview of Harbour-plan-Q1.pdf' })
      await dialog.getByRole('img', { name: 'Harbour-plan-Q1.pdf, page 1 of 1' }).waitFor()
      check(requests.some((r) => /pdf\.worker/.test(r)), 'the worker was not fetched')
      check(await page.evaluate(() => history.state?.tovikViewer === true && history.state.page === 'message'), 'the entry lacks the flag')
      await screenshot(page, 'viewer-pdf', { fullPage: false })

      const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))
      check((await focused()) === 'Close preview', `focus starts on ${await focused()}`)
      await page.keyboard.press('e')
      await page.keyboard.press('r')
      check((await page.evaluate(() => Reflect.get(window, '__keysBehind'))) === 0, 'a key reached the page behind')
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      check((await focused()) === 'Save Harbour-plan-Q1.pdf', `the second Tab reached ${await focused()}`)
      await page.keyboard.press('Tab')
      check((await focused()) === 'Close preview', 'Tab did not wrap to the first button')
      await page.keyboard.press('Shift+Tab')
      check((await focused()) === 'Save Harbour-plan-Q1.pdf', 'Shift+Tab did not wrap to the last button')
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      check(await opener.evaluate((b) => b === document.activeElement), 'focus did not return to the opener')
      check((await page.evaluate(() => history.length)) === depth + 1, 'history depth changed unexpectedly')
      check(await page.evaluate(() => history.state?.tovikViewer !== true), 'the flag lingers after Close')

      // Back closes the viewer and stays on the page.
      await page.getByRole('button', { name: 'Preview pier.png' }).click()
      const picture = page.getByRole('dialog', { name: 'Preview of pier.png' }).getByRole('img', { name: 'pier.png' })
      await picture.waitFor()
      check((await picture.getAttribute('src'))?.startsWith('blob:') === true, 'the picture is not a local object address')
      await page.goBack()
      await page.getByRole('dialog').waitFor({ state: 'detached' })
      await page.getByRole('heading', { name: 'Message m1' }).waitFor()
      check(await page.evaluate(() => history.state?.page === 'message'), 'Back left the message entry')
      return finish()
    },
  ],
  [
    'a 75-page PDF that prints and runs script draws 60 pages quietly; an undrawable PDF and a refused preview offer Save and Open',
    async (env) => {
      const files = [
        { index: 0, fileName: 'long.pdf', mimeType: 'application/pdf', size: 90000, preview: 'pdf' },
        { index: 1, fileName: 'broken.pdf', mimeType: 'application/pdf', size: 20, preview: 'pdf' },
        { index: 1, fileName: 'pier.png', mimeType: 'image/png', size: 96512, preview: 'image' },
      ]
      const broken = Buffer.from('%PDF-1.4\nnot a document at all', 'latin1').toString('base64')
      const { page, finish, requests } = await host(env, { files, previews: { 0: hostilePdf(75), 1: broken } })
      // A narrow window keeps the 60 canvases small, so the run stays quick.
      await page.setViewportSize({ width: 480, height: 700 })
      await page.getByRole('button', { name: 'Preview long.pdf' }).click()
      const dialog = dialogOf(page)
      await dialog.getByText('Showing the first 60 of 75 pages. Open it in another app to see the rest.').waitFor({ timeout: 30_000 })
      check((await dialog.locator('canvas').count()) === 60, `${await dialog.locator('canvas').count()} pages drawn`)
      await dialog.getByRole('img', { name: 'long.pdf, page 60 of 75' }).waitFor()
      await page.waitForTimeout(200)
      const origin = new URL(env.testOrigin).origin
      check(requests.every((r) => new URL(r).origin === origin || r.startsWith('blob:') || r.startsWith('data:')), 'a request left the origin')
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await page.getByRole('button', { name: 'Preview broken.pdf' }).click()
      await dialog.getByText("broken.pdf couldn't be shown here. Open it in another app or save it.").waitFor()
      await dialog.getByRole('button', { name: 'Save', exact: true }).click()
      await dialog.getByRole('status').filter({ hasText: 'Saved: /home/you/Downloads/pier.png' }).waitFor()
      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('openAttachment', { kind: 'internal', message: 'No app opens this file.' }))
      await dialog.getByRole('button', { name: 'Open in another app', exact: true }).click()
      await dialog.getByRole('alert').filter({ hasText: 'No app opens this file.' }).waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await page.evaluate(() => /** @type {any} */ (window).__restorePreview())
      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('previewAttachment', { kind: 'invalid', message: 'That is not really a picture.' }))
      await page.getByRole('button', { name: 'Preview pier.png' }).click()
      await dialog.getByRole('alert').filter({ hasText: 'That is not really a picture.' }).waitFor()
      await dialog.getByRole('button', { name: 'Open in another app', exact: true }).waitFor()
      const opened = await page.evaluate(() => /** @type {any} */ (window).__tovik.api.openedFiles.length)
      await dialog.getByRole('button', { name: 'Open in another app', exact: true }).click()
      await page.waitForFunction((n) => /** @type {any} */ (window).__tovik.api.openedFiles.length === n + 1, opened)
      return finish()
    },
  ],
  [
    'long text shows its first 500,000 characters; an SVG picture is decoded as PNG; hostile names and text stay text',
    async (env) => {
      const corpus = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      if (corpus === null) console.log(`# skipped the hostile names: no XSS corpus at ${XSS_VECTORS}`)
      const vectors = corpus ? corpus.split(/<div id="\d+">/).slice(1).map((v) => v.replace(/<\/div>\s*$/, '')) : []
      const hostileName = vectors.length > 0 ? `${vectors.slice(0, 40).join(' ').replace(/\s+/g, ' ').slice(0, 2000)}.txt` : '<img src=x onerror=alert(1)>.txt'
      const files = [
        { index: 0, fileName: 'long.txt', mimeType: 'text/plain', size: 600000, preview: 'text' },
        { index: 1, fileName: 'logo.svg', mimeType: 'image/svg+xml', size: 300, preview: 'image' },
        { index: 2, fileName: hostileName, mimeType: 'text/plain', size: 10, preview: 'text' },
      ]
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>'
      const text = Buffer.from('x'.repeat(600_000)).toString('base64')
      const hostileText = Buffer.from(vectors.join('\n') || '<script>alert(1)</script>').toString('base64')
      const { page, finish } = await host(env, {
        files,
        previews: { 0: text, 1: Buffer.from(svg).toString('base64'), 2: hostileText },
      })
      await page.getByRole('button', { name: 'Preview long.txt' }).click()
      const dialog = dialogOf(page)
      await dialog.getByText('This file is long; open it in another app to see all of it.').waitFor()
      check((await dialog.locator('pre').evaluate((pre) => pre.textContent?.length)) === 500_000, 'not 500,000 characters shown')
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await page.getByRole('button', { name: 'Preview logo.svg' }).click()
      await dialog.getByRole('img', { name: 'logo.svg' }).waitFor({ state: 'attached' })
      const types = await page.evaluate(() => /** @type {string[]} */ (Reflect.get(window, '__blobTypes')))
      check(types.at(-1) === 'image/png', `the SVG was decoded as ${types.at(-1)}`)
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await page.getByRole('button', { name: `Preview ${hostileName}` }).click()
      await dialog.locator('pre').waitFor()
      check((await dialog.locator('pre *').count()) === 0, 'the text made elements')
      check((await dialog.locator('.viewer__file *').count()) === 0, 'the file name made elements')
      check((await dialog.locator('.viewer__file').innerText()) === hostileName, 'the file name is not shown as typed')
      await page.waitForTimeout(200)
      return finish()
    },
  ],
]
