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

/** The browser's note that a sandboxed mail frame ran no script. */
export const SANDBOX_REFUSAL =
  /^Blocked script execution in 'about:srcdoc' because the document's frame is sandboxed and the 'allow-scripts' permission is not set\.$/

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
    // A mail frame's sandbox reports each script it refused, the harness's own injected ones
    // included: that is the sandbox working, not a fault.
    if (message.type() === 'error' && !SANDBOX_REFUSAL.test(message.text())) faults.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => faults.push(`request failed: ${request.url()} ${request.failure()?.errorText}`))
  page.on('request', (request) => {
    requests.push(request.url())
    const url = new URL(request.url())
    if (url.origin !== origin && url.protocol !== 'data:') faults.push(`request outside the page's origin: ${url}`)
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
