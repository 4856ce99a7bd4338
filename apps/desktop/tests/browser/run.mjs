// @ts-check
// The browser tests' runner. It builds the shipped interface (dist/) and the tests' own page
// (test-results/page/) when either is missing or older than its sources, serves each from memory on a
// loopback port of its own under the program's content security policy (csp.json plus a hash of every
// script, as the desktop shell serves it), and runs every `*.test.mjs` beside it in Debian's Chromium
// through playwright-core. Every fault a page's watch collects fails its test. Screenshots go to the
// ignored test-results/screenshots/.
import { createHash } from 'node:crypto'
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, extname, join, relative, sep } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { chromium } from 'playwright-core'
import { APP_DIR, resumeStoppedClock, STEP_TIMEOUT_MS } from './harness.mjs'

const HERE = dirname(fileURLToPath(import.meta.url))
const DIST_DIR = join(APP_DIR, 'dist')
const TEST_PAGE_DIR = join(APP_DIR, 'test-results', 'page')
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
/** The whole run, builds and browser start included, must end within this: a guard against a hang,
 * with room for a slow two-core machine (each step has its own, shorter limit). */
const RUN_TIMEOUT_MS = 900_000
const APP_INPUTS = ['src', 'index.html', 'vite.config.ts', 'package.json', 'package-lock.json', 'tsconfig.json']
const TEST_PAGE_INPUTS = ['src', 'tests/browser/page', 'vite.test-page.config.ts', 'package-lock.json']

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

/**
 * @param {string} outDir @param {string[]} inputs
 * @param {string | undefined} configFile the Vite configuration (the project's own when not given)
 */
async function ensureBuilt(outDir, inputs, configFile) {
  const built = await stat(join(outDir, 'index.html')).catch(() => null)
  const files = (await Promise.all(inputs.map((p) => filesUnder(join(APP_DIR, p))))).flat()
  const times = await Promise.all(files.map(async (file) => (await stat(file)).mtimeMs))
  const newest = Math.max(0, ...times)
  if (built && built.mtimeMs >= newest) return
  const what = relative(APP_DIR, outDir)
  console.log(built ? `${what}/ is older than its sources: building` : `no ${what}/ yet: building`)
  const { build } = await import('vite')
  await build(configFile ? { configFile, logLevel: 'warn' } : { root: APP_DIR, logLevel: 'warn' })
}

/** Every built file by its URL path, read once: nothing is read from disk while serving. */
/** @param {string} dir */
async function loadAssets(dir) {
  /** @type {Map<string, Buffer>} */
  const assets = new Map()
  for (const file of await filesUnder(dir)) {
    assets.set('/' + relative(dir, file).split(sep).join('/'), await readFile(file))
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

/** The test files beside this runner, in name order, or only those named on the command line. */
async function testFiles() {
  const wanted = process.argv.slice(2)
  const names = (await readdir(HERE)).filter((n) => n.endsWith('.test.mjs')).sort()
  return wanted.length ? names.filter((n) => wanted.some((w) => n.includes(w))) : names
}

/**
 * Removes the browser's temporary profile. Chromium's last processes may go on writing into it for a
 * while after the context has closed on a busy machine: tried again for up to a minute, and a profile
 * that still cannot go is reported and left, since no test's outcome depends on it.
 * @param {string} profile
 */
async function removeProfile(profile) {
  for (let attempt = 0; ; attempt++) {
    try {
      await rm(profile, { recursive: true, force: true })
      return
    } catch (error) {
      if (attempt >= 120) {
        console.error(`# left ${profile} behind: ${error instanceof Error ? error.message : String(error)}`)
        return
      }
      await new Promise((done) => setTimeout(done, 500))
    }
  }
}

async function main() {
  await ensureBuilt(DIST_DIR, APP_INPUTS, undefined)
  await ensureBuilt(TEST_PAGE_DIR, TEST_PAGE_INPUTS, join(APP_DIR, 'vite.test-page.config.ts'))
  const appAssets = await loadAssets(DIST_DIR)
  const policy = await contentSecurityPolicy(appAssets)
  const testAssets = await loadAssets(TEST_PAGE_DIR)
  const app = await serve(appAssets, policy)
  const testPage = await serve(testAssets, await contentSecurityPolicy(testAssets))
  const profile = await mkdtemp(join(tmpdir(), 'tovik-mail-browser-'))
  let context = null
  let passed = 0
  let failed = 0
  const started = Date.now()
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout: STEP_TIMEOUT_MS,
    })
    for (const file of await testFiles()) {
      /** @type {{ tests: import('./harness.mjs').TestList }} */
      const { tests } = await import(pathToFileURL(join(HERE, file)).href)
      for (const [name, test] of tests) {
        try {
          const faults = await test({ context, origin: app.origin, testOrigin: testPage.origin, policy })
          if (faults.length > 0) throw new Error(faults.join('\n  '))
          passed++
          console.log(`ok - ${file}: ${name}`)
        } catch (error) {
          failed++
          console.log(`not ok - ${file}: ${name}\n  ${error instanceof Error ? error.message : String(error)}`)
        } finally {
          await resumeStoppedClock(context)
        }
      }
    }
  } finally {
    await context?.close()
    app.server.close()
    testPage.server.close()
    await removeProfile(profile)
  }
  console.log(`browser tests took ${((Date.now() - started) / 1000).toFixed(1)} s`)
  console.log(`browser: ${passed} passed, ${failed} failed`)
  return failed === 0 && passed > 0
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
