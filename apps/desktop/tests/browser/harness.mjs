// @ts-check
// What every browser test file shares: the fault watch around a page, the check helper and screenshots.
import { mkdir } from 'node:fs/promises'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

export const APP_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const SCREENSHOT_DIR = join(APP_DIR, 'test-results', 'screenshots')
export const STEP_TIMEOUT_MS = 15_000

/**
 * What a test gets: the browser context, the origin serving the shipped interface (dist/), the origin
 * serving the tests' own page, and the policy header both are served with.
 * @typedef {{ context: import('playwright-core').BrowserContext, origin: string, testOrigin: string, policy: string }} Env
 * @typedef {Array<[string, (env: Env) => Promise<string[]>]>} TestList
 */

/**
 * What the browser says when a mail frame's content policy or sandbox refuses something (the
 * harness's own injected scripts included): the locks working, not a fault.
 */
const MAIL_FRAME_REFUSAL = new RegExp(
  [
    'violates the following Content Security Policy directive',
    "^Blocked (script execution|autofocusing) .* sandboxed and the 'allow-scripts' permission is not set",
    '^Refused to execute the redirect specified via .* The document is sandboxed',
    "^'javascript' URLs may not be used as base URLs",
    '^Not allowed to load local resource: ',
  ].join('|'),
)
/** A frame inside a mail frame refused by the mail's policy; the browser names no location for it. */
const NESTED_FRAME_REFUSAL = /^Framing '[^']*' violates the following Content Security Policy directive: "(default-src 'none'|frame-src 'self')"/

/** A console line from a mail frame that only reports a refusal. @param {import('playwright-core').ConsoleMessage} message */
export function isMailFrameRefusal(message) {
  const { url } = message.location()
  if (url === '') return NESTED_FRAME_REFUSAL.test(message.text())
  return url === 'about:srcdoc' && MAIL_FRAME_REFUSAL.test(message.text())
}

/** @param {import('playwright-core').Request} request */
function fromMailFrame(request) {
  try {
    return request.frame().url() === 'about:srcdoc'
  } catch {
    return false
  }
}

/** Records policy violations inside the page, where the browser reports them. */
function watchViolations() {
  const found = /** @type {string[]} */ ([])
  Object.defineProperty(window, '__violations', { value: found })
  document.addEventListener('securitypolicyviolation', (e) => {
    found.push(`${e.effectiveDirective} blocked ${e.blockedURI || 'inline code'}`)
  })
}

/**
 * Opens a page and collects everything that counts as a fault while it is used: console errors, page
 * errors, failed requests, requests outside the page's origin, HTTP errors and policy violations.
 * @param {import('playwright-core').BrowserContext} context @param {string} origin
 */
export async function watchedPage(context, origin) {
  const page = await context.newPage()
  page.setDefaultTimeout(STEP_TIMEOUT_MS)
  const faults = /** @type {string[]} */ ([])
  const requests = /** @type {string[]} */ ([])
  page.on('console', (message) => {
    if (message.type() === 'error' && !isMailFrameRefusal(message)) faults.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`))
  const outside = (/** @type {import('playwright-core').Request} */ request) => {
    const url = new URL(request.url())
    return url.origin !== origin && url.protocol !== 'data:'
  }
  page.on('requestfailed', (request) => {
    // A request a mail frame's policy refused never left the browser.
    if (fromMailFrame(request) && request.failure()?.errorText === 'csp') return
    faults.push(`request failed: ${request.url()} ${request.failure()?.errorText}`)
  })
  page.on('request', (request) => {
    requests.push(request.url())
    // A mail frame's requests are judged when they end: refused by its policy, or gone out.
    if (outside(request) && !fromMailFrame(request)) faults.push(`request outside the page's origin: ${request.url()}`)
  })
  page.on('requestfinished', (request) => {
    if (outside(request) && fromMailFrame(request)) faults.push(`request outside the page's origin: ${request.url()}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) faults.push(`HTTP ${response.status()} for ${response.url()}`)
  })
  page.on('dialog', (dialog) => {
    faults.push(`the page opened a ${dialog.type()} box: ${dialog.message()}`)
    dialog.dismiss().catch(() => undefined)
  })
  await page.addInitScript(watchViolations)
  const finish = async () => {
    const violations = /** @type {string[]} */ (await page.evaluate(() => Reflect.get(window, '__violations') ?? []))
    faults.push(...violations.map((v) => `policy violation: ${v}`))
    return faults
  }
  return { page, faults, requests, finish }
}

/** @param {boolean} condition @param {string} what */
export function check(condition, what) {
  if (!condition) throw new Error(what)
}

/**
 * Saves a picture under test-results/screenshots/ for a person to look at: the whole page, or only
 * the window (for dialogs, whose backdrop covers the window).
 * @param {import('playwright-core').Page} page @param {string} name @param {{ fullPage?: boolean }} [options]
 */
export async function screenshot(page, name, { fullPage = true } = {}) {
  await mkdir(SCREENSHOT_DIR, { recursive: true })
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`), fullPage })
}

/**
 * Puts the page's timers on a clock of the test's that stands still until `page.clock.runFor` moves it.
 * @param {import('playwright-core').Page} page
 */
export async function stopClock(page) {
  stoppedClocks.add(page.context())
  await page.clock.install()
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000))
}

/** The contexts whose clock a test stood still. @type {WeakSet<import('playwright-core').BrowserContext>} */
const stoppedClocks = new WeakSet()

/**
 * Lets time flow again after a test that stood the clock still: the clock belongs to the whole context,
 * so every later page's timers would otherwise wait for a move that never comes.
 * @param {import('playwright-core').BrowserContext} context
 */
export async function resumeStoppedClock(context) {
  if (!stoppedClocks.delete(context)) return
  await context.clock.resume().catch(() => {})
}
