// Browser benchmark of the message list's time labels: formatListTime and dayGroup over 100,000
// instants in headless Chromium (Debian's), with the interface's own src/lib/format compiled as is.
// Run by hand after `npm ci` in apps/desktop:  node bench/ui_format.mjs
import { createRequire } from 'node:module'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const APP_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', 'apps', 'desktop')
const fromApp = createRequire(join(APP_DIR, 'package.json'))
const load = (name) => import(pathToFileURL(fromApp.resolve(name)).href)

const INSTANTS = 100_000
const LIMIT_MS = 200
const ROUNDS = 7

const playwright = await load('playwright-core')
const { chromium } = playwright.chromium ? playwright : playwright.default
const vite = await load('vite')
const { transformWithEsbuild } = vite.transformWithEsbuild ? vite : vite.default

const source = await readFile(join(APP_DIR, 'src', 'lib', 'format.ts'), 'utf8')
const { code } = await transformWithEsbuild(source, 'format.ts', { loader: 'ts', format: 'esm', target: 'es2022' })
const module = `data:text/javascript;base64,${Buffer.from(code).toString('base64')}`

const profile = await mkdtemp(join(tmpdir(), 'tovik-bench-'))
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
})
try {
  const page = await context.newPage()
  const result = await page.evaluate(
    async ({ module, count, rounds }) => {
      const { formatListTime, dayGroup } = await import(module)
      const now = 1794562200
      // Spread over two years back, as a long mailbox is, with a few in the future.
      const instants = Array.from({ length: count }, (_, i) => now + 86400 * 3 - Math.floor((i * 63_072_000) / count))
      const times = []
      let sink = 0
      for (let round = 0; round < rounds; round++) {
        for (const zone of [undefined, 'Europe/Oslo']) {
          const start = performance.now()
          for (const seconds of instants) {
            sink += formatListTime(seconds, now, zone).length + dayGroup(seconds, now, zone).length
          }
          times.push({ zone: zone ?? 'device', ms: performance.now() - start })
        }
      }
      return { times, sink }
    },
    { module, count: INSTANTS, rounds: ROUNDS },
  )
  for (const zone of ['device', 'Europe/Oslo']) {
    const runs = result.times.filter((t) => t.zone === zone).map((t) => t.ms)
    const best = Math.min(...runs)
    const median = runs.sort((a, b) => a - b)[Math.floor(runs.length / 2)]
    console.log(
      `formatListTime + dayGroup, ${INSTANTS} instants, zone ${zone}: best ${best.toFixed(1)} ms, median ${median.toFixed(1)} ms (limit ${LIMIT_MS} ms)`,
    )
  }
  // The first round fills the caches and warms the compiler; the verdict is the median of the rest.
  const later = result.times.slice(2).map((t) => t.ms).sort((a, b) => a - b)
  const median = later[Math.floor(later.length / 2)]
  console.log(median <= LIMIT_MS ? `within the limit (median ${median.toFixed(1)} ms)` : `OVER THE LIMIT: median ${median.toFixed(1)} ms`)
} finally {
  await context.close()
  await rm(profile, { recursive: true, force: true })
}
