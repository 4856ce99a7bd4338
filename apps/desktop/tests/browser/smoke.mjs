// @ts-check
// Browser smoke test: serves the built interface from memory on a loopback port under the program's
// content security policy (csp.json plus a hash of every script, as the desktop shell serves it) and
// loads it in Debian's Chromium through playwright-core. Any policy violation, console error, page
// error or failed request fails it. Builds dist/ first when it is missing or older than its sources.
import { createHash } from 'node:crypto'
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, extname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const APP_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const DIST_DIR = join(APP_DIR, 'dist')
const CHROMIUM = '/usr/bin/chromium'
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
/** The whole run, browser start included, must end within this. */
const RUN_TIMEOUT_MS = 120_000
const STEP_TIMEOUT_MS = 15_000
const BUILD_INPUTS = ['src', 'index.html', 'vite.config.ts', 'package.json', 'package-lock.json', 'tsconfig.json']

const MEDIA_TYPES = /** @type {Record<string, string>} */ ({
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json',
  '.json': 'application/json',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
})

/** @param {string} path @returns {Promise<string[]>} */
async function filesUnder(path) {
  const info = await stat(path).catch(() => null)
  if (!info) return []
  if (!info.isDirectory()) return [path]
  const names = await readdir(path)
  const nested = await Promise.all(names.map((name) => filesUnder(join(path, name))))
  return nested.flat()
}

async function ensureBuilt() {
  const built = await stat(join(DIST_DIR, 'index.html')).catch(() => null)
  const inputs = (await Promise.all(BUILD_INPUTS.map((p) => filesUnder(join(APP_DIR, p))))).flat()
  const times = await Promise.all(inputs.map(async (file) => (await stat(file)).mtimeMs))
  const newest = Math.max(0, ...times)
  if (built && built.mtimeMs >= newest) return
  console.log(built ? 'dist/ is older than its sources: building' : 'no dist/ yet: building')
  const { build } = await import('vite')
  await build({ root: APP_DIR, logLevel: 'warn' })
}

/** Every built file by its URL path, read once: nothing is read from disk while serving. */
async function loadAssets() {
  /** @type {Map<string, Buffer>} */
  const assets = new Map()
  for (const file of await filesUnder(DIST_DIR)) {
    assets.set('/' + relative(DIST_DIR, file).split(sep).join('/'), await readFile(file))
  }
  return assets
}

/** @param {Map<string, Buffer>} assets */
async function contentSecurityPolicy(assets) {
  const { directives } = JSON.parse(await readFile(join(APP_DIR, 'csp.json'), 'utf8'))
  const hashes = [...assets]
    .filter(([path]) => path.endsWith('.js') || path.endsWith('.mjs'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`)
  return /** @type {string[]} */ (directives)
    .map((d) => (d.startsWith('script-src ') ? [d, ...hashes].join(' ') : d))
    .join('; ')
}

/**
 * A path that is no file falls back as the shell's does: the path with ".html", the path's
 * "index.html", and last the start page.
 * @param {Map<string, Buffer>} assets @param {string} path
 */
function lookup(assets, path) {
  const base = path.replace(/\/+$/, '')
  for (const candidate of [path, `${base}.html`, `${base}/index.html`, '/index.html']) {
    const bytes = assets.get(candidate)
    if (bytes) return { path: candidate, bytes }
  }
  return null
}

/** @param {Map<string, Buffer>} assets @param {string} policy */
async function serve(assets, policy) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname)
    const found = request.method === 'GET' || request.method === 'HEAD' ? lookup(assets, path) : null
    if (!found) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, {
      'Content-Type': MEDIA_TYPES[extname(found.path)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    })
    response.end(request.method === 'HEAD' ? undefined : found.bytes)
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', () => done(undefined)))
  const address = server.address()
  if (!address || typeof address === 'string') throw new Error('the test server has no port')
  return { server, origin: `http://127.0.0.1:${address.port}` }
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
 * Opens a page and collects everything that counts as a fault while it is used.
 * @param {import('playwright-core').BrowserContext} context @param {string} origin
 */
async function watchedPage(context, origin) {
  const page = await context.newPage()
  page.setDefaultTimeout(STEP_TIMEOUT_MS)
  const faults = /** @type {string[]} */ ([])
  page.on('console', (message) => {
    if (message.type() === 'error') faults.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => faults.push(`request failed: ${request.url()} ${request.failure()?.errorText}`))
  page.on('request', (request) => {
    const url = new URL(request.url())
    if (url.origin !== origin && url.protocol !== 'data:') faults.push(`request outside the page's origin: ${url}`)
  })
  page.on('response', (response) => {
    if (response.status() >= 400) faults.push(`HTTP ${response.status()} for ${response.url()}`)
  })
  await page.addInitScript(watchViolations)
  const finish = async () => {
    const violations = /** @type {string[]} */ (await page.evaluate(() => Reflect.get(window, '__violations') ?? []))
    faults.push(...violations.map((v) => `policy violation: ${v}`))
    return faults
  }
  return { page, faults, finish }
}

/** @param {boolean} condition @param {string} what */
function check(condition, what) {
  if (!condition) throw new Error(what)
}

/** @typedef {{ context: import('playwright-core').BrowserContext, origin: string, policy: string }} Env */

/** @type {Array<[string, (env: Env) => Promise<string[]>]>} */
const TESTS = [
  [
    'outside the shell the page runs on the development back end, under the policy, without faults',
    async ({ context, origin, policy }) => {
      const { page, finish } = await watchedPage(context, origin)
      const response = await page.goto(`${origin}/`)
      check(response?.headers()['content-security-policy'] === policy, 'the page came without the policy header')
      check((await page.title()) === 'Tovik Mail', `the title is ${await page.title()}`)
      await page.getByText('Mira Kovač <mira@fjordline.example>').waitFor()
      await page.getByText('Re: Harbour quarterly plan').waitFor()
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready
        return { inter: document.fonts.check('16px Inter'), grotesk: document.fonts.check('600 16px "Space Grotesk"') }
      })
      check(fonts.inter && fonts.grotesk, `web fonts missing: ${JSON.stringify(fonts)}`)
      const used = await page.evaluate(() => getComputedStyle(document.body).fontFamily)
      check(used.includes('Inter'), `the body's font is ${used}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'inside the shell every command goes through the bridge object and events reach the page',
    async ({ context, origin }) => {
      const { page, finish } = await watchedPage(context, origin)
      await page.addInitScript(() => {
        const calls = /** @type {Array<{ command: string, args: unknown }>} */ ([])
        const listeners = /** @type {Map<string, (payload: unknown) => void>} */ (new Map())
        const account = {
          id: 'b1',
          email: 'bridge@example.org',
          displayName: 'Bridge Person',
          auth: 'password',
          color: '#1E6B3A',
          imap: { host: 'imap.example.org', port: 993, security: 'tls' },
          smtp: { host: 'smtp.example.org', port: 465, security: 'tls' },
          sizeLimitBytes: null,
          createdAt: 0,
        }
        const answers = /** @type {Record<string, unknown>} */ ({
          list_accounts: [account],
          list_messages: { items: [], total: 0 },
        })
        Object.defineProperty(window, '__TOVIK_BRIDGE__', {
          value: {
            invoke: (/** @type {string} */ command, /** @type {object} */ args) => {
              calls.push({ command, args: JSON.parse(JSON.stringify(args)) })
              return command in answers
                ? Promise.resolve(answers[command])
                : Promise.reject(`unknown command ${command}`)
            },
            listen: (/** @type {string} */ event, /** @type {(payload: unknown) => void} */ handler) => {
              listeners.set(event, handler)
              return () => listeners.delete(event)
            },
          },
        })
        Object.defineProperty(window, '__bridgeCalls', { value: calls })
        Object.defineProperty(window, '__bridgeEmit', {
          value: (/** @type {string} */ event, /** @type {unknown} */ payload) => listeners.get(event)?.(payload),
        })
      })
      await page.goto(`${origin}/`)
      await page.getByText('Bridge Person <bridge@example.org>').waitFor()
      check((await page.getByText('mira@fjordline.example').count()) === 0, 'the development back end answered too')
      /** @returns {Promise<Array<{ command: string, args: any }>>} */
      const calls = () => page.evaluate(() => Reflect.get(window, '__bridgeCalls'))
      const first = await calls()
      const list = first.find((c) => c.command === 'list_messages')
      check(list?.args?.threads === true && list?.args?.query?.role === 'inbox', `list_messages sent ${JSON.stringify(list)}`)
      check(!('threads' in (list?.args?.query ?? {})), 'the threads flag travelled inside the query')
      await page.evaluate(() => Reflect.get(window, '__bridgeEmit')('mail://accounts-changed', {}))
      await page.waitForFunction(
        (count) => Reflect.get(window, '__bridgeCalls').filter((/** @type {{command: string}} */ c) => c.command === 'list_accounts').length > count,
        first.filter((c) => c.command === 'list_accounts').length,
      )
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the policy refuses an inline script while the bundle runs',
    async ({ context, origin }) => {
      const { page, finish } = await watchedPage(context, origin)
      await page.goto(`${origin}/`)
      await page.getByText('Mira Kovač <mira@fjordline.example>').waitFor()
      const ran = await page.evaluate(() => {
        const script = document.createElement('script')
        script.textContent = 'window.__inlineRan = true'
        document.head.append(script)
        return Reflect.get(window, '__inlineRan') === true
      })
      check(!ran, 'an inline script ran')
      const faults = await finish()
      await page.close()
      const expected = faults.filter((f) => /script-src|inline script/i.test(f))
      check(expected.length > 0, `the refusal was not reported: ${JSON.stringify(faults)}`)
      return faults.filter((f) => !expected.includes(f))
    },
  ],
]

async function main() {
  await ensureBuilt()
  const assets = await loadAssets()
  const policy = await contentSecurityPolicy(assets)
  const { server, origin } = await serve(assets, policy)
  const profile = await mkdtemp(join(tmpdir(), 'tovik-mail-browser-'))
  let context = null
  let passed = 0
  let failed = 0
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout: STEP_TIMEOUT_MS,
    })
    for (const [name, test] of TESTS) {
      try {
        const faults = await test({ context, origin, policy })
        if (faults.length > 0) throw new Error(faults.join('\n  '))
        passed++
        console.log(`ok - ${name}`)
      } catch (error) {
        failed++
        console.log(`not ok - ${name}\n  ${error instanceof Error ? error.message : String(error)}`)
      }
    }
  } finally {
    await context?.close()
    server.close()
    await rm(profile, { recursive: true, force: true })
  }
  console.log(`browser: ${passed} passed, ${failed} failed`)
  return failed === 0 && passed === TESTS.length
}

const timer = setTimeout(() => {
  console.error(`browser: gave up after ${RUN_TIMEOUT_MS / 1000} s`)
  process.exit(1)
}, RUN_TIMEOUT_MS)
timer.unref()

main().then(
  (ok) => process.exit(ok ? 0 : 1),
  (error) => {
    console.error(error)
    process.exit(1)
  },
)
