// The browser benchmarks' page: the tests' build of the interface on the development back end (its
// scenarios chosen by query string), built when missing, served from memory on a loopback port, and
// Debian's headless Chromium with a throwaway profile to open it in.
import { createRequire } from 'node:module'
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, extname, join, relative, sep } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

export const APP_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'apps', 'desktop')
const PAGE_DIR = join(APP_DIR, 'test-results', 'page')
const fromApp = createRequire(join(APP_DIR, 'package.json'))
/** A package of the interface's node_modules. */
export const load = (name) => import(pathToFileURL(fromApp.resolve(name)).href)

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' }

async function filesUnder(path) {
  const info = await stat(path).catch(() => null)
  if (!info) return []
  if (!info.isDirectory()) return [path]
  return (await Promise.all((await readdir(path)).map((n) => filesUnder(join(path, n))))).flat()
}

/** Serves the page, building it first when missing; any path it lacks gets index.html, as in the app. */
export async function servePage() {
  if (!(await stat(join(PAGE_DIR, 'index.html')).catch(() => null))) {
    const vite = await load('vite')
    await (vite.build ?? vite.default.build)({ configFile: join(APP_DIR, 'vite.test-page.config.ts'), logLevel: 'warn' })
  }
  const assets = new Map()
  for (const file of await filesUnder(PAGE_DIR)) assets.set('/' + relative(PAGE_DIR, file).split(sep).join('/'), await readFile(file))
  const server = createServer((request, response) => {
    const asked = new URL(request.url ?? '/', 'http://localhost').pathname
    const path = assets.has(asked) ? asked : '/index.html'
    response.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(assets.get(path))
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}

const ARGS = ['--headless', '--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-sync']

/** Headless Chromium with a profile of its own, which close() removes; `options` go to the launch. */
export async function launchChromium(options = { viewport: { width: 1280, height: 800 }, args: ARGS }) {
  const playwright = await load('playwright-core')
  const { chromium } = playwright.chromium ? playwright : playwright.default
  const profile = await mkdtemp(join(tmpdir(), 'tovik-bench-'))
  const context = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, ...options })
  const close = async () => {
    await context.close()
    await rm(profile, { recursive: true, force: true })
  }
  return { context, close }
}

/** The 95th percentile of `values`, 0 for none. */
export function p95(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0
}
