// Browser benchmark of the calendar screen in headless Chromium (Debian's): a month with 2,000
// occurrences on the development back end. It measures the grid drawn after `listEvents` answers,
// Next and Previous until painted with the longest task meanwhile, the frames an arrow key takes to
// move the focus, and `byDay` over 2,000 occurrences with one 400 days long.
// Run by hand after `npm ci` in apps/desktop:  node bench/calendar_ui.mjs
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'

import { APP_DIR, launchChromium, load, servePage } from './support/page.mjs'

const ROUNDS = 5
const LIMITS = { drawMs: 200, flipMs: 150, flipWorstMs: 150, longTaskMs: 50, arrowFrames: 1, byDayMs: 20 }

const vite = await load('vite')
const { build, transformWithEsbuild } = vite.build ? vite : vite.default

// The tests' page is always built afresh, so the figures are for the sources as they are.
process.chdir(APP_DIR)
await build({ configFile: join(APP_DIR, 'vite.test-page.config.ts'), logLevel: 'warn' })

const served = await servePage()
const origin = served.origin

const source = await readFile(join(APP_DIR, 'src', 'features', 'calendar', 'calendarTime.ts'), 'utf8')
const { code } = await transformWithEsbuild(source, 'calendarTime.ts', { loader: 'ts', format: 'esm', target: 'es2022' })
const timeModule = `data:text/javascript;base64,${Buffer.from(code).toString('base64')}`

const browser = await launchChromium({
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
const context = browser.context
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
try {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 820 })
  await page.goto(`${origin}/?view=calendar&scenario=calendar-busy`)
  await page.locator('[data-day="2026-11-13"][aria-label$="events"]').waitFor()

  const result = await page.evaluate(async (rounds) => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => done(performance.now())))
    const longTasks = []
    new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' })
    const api = window.__tovik.api
    const real = api.listEvents.bind(api)
    let answered = 0
    api.listEvents = (from, to) =>
      real(from, to).then((list) => {
        answered = performance.now()
        return list
      })
    const button = (name) => document.querySelector(`button[aria-label="${name}"]`)
    const drawn = (key) => document.querySelector(`[data-day="${key}"]`)?.getAttribute('aria-label')?.endsWith('events')
    const draws = []
    const flips = []
    const longest = []
    // Round 0 warms the page up (first compile of the month's code) and is left out of the figures.
    for (let round = 0; round <= rounds; round++) {
      const kept = round > 0
      for (const [name, key] of [
        ['Next month', '2026-12-10'],
        ['Previous month', '2026-11-10'],
      ]) {
        longTasks.length = 0
        answered = 0
        const pressed = performance.now()
        button(name).click()
        // Painted: the new month's title and cells are on screen at the next frame.
        let now = await frame()
        while (!document.querySelector(`[data-day="${key}"]`)) now = await frame()
        if (kept) flips.push(now - pressed)
        while (!answered || !drawn(key)) now = await frame()
        if (kept) draws.push(now - answered)
        await frame()
        if (kept) longest.push(Math.max(...longTasks, 0))
        else longest.push(-Math.max(...longTasks, 0))
      }
    }
    // An arrow key: frames from the key until the focus is on the next day.
    const arrows = []
    for (let i = 0; i < rounds; i++) {
      const cell = document.querySelector('.cal-cell[tabindex="0"]')
      cell.focus()
      const cells = [...document.querySelectorAll('.cal-cell')]
      const next = cells[cells.indexOf(cell) + 1]?.getAttribute('data-day') ?? ''
      cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
      let frames = 0
      while (document.activeElement?.getAttribute('data-day') !== next && frames < 10) {
        await frame()
        frames++
      }
      arrows.push(frames)
    }
    // The development back end's own share: expanding and copying the list happens on this thread too.
    const started = performance.now()
    await real(Date.UTC(2026, 10, 30) / 1000, Date.UTC(2027, 0, 11) / 1000)
    const backEnd = performance.now() - started
    return { draws, flips, longest, arrows, backEnd }
  }, ROUNDS)

  const byDayMs = await page.evaluate(
    async ({ module, rounds }) => {
      const { byDay } = await import(module)
      const first = Date.UTC(2026, 9, 26, 7) / 1000
      const events = Array.from({ length: 2000 }, (_, i) => ({
        allDay: false,
        start: i === 0 ? first - 200 * 86400 : first + (i % 42) * 86400 + (i % 12) * 3600,
        end: i === 0 ? first + 200 * 86400 : first + (i % 42) * 86400 + (i % 12) * 3600 + 3600,
      }))
      const times = []
      for (let i = 0; i < rounds; i++) {
        const start = performance.now()
        byDay(events)
        times.push(performance.now() - start)
      }
      return times
    },
    { module: timeModule, rounds: ROUNDS },
  )

  const figures = {
    drawMs: median(result.draws),
    flipMs: median(result.flips),
    flipWorstMs: Math.max(...result.flips),
    longTaskMs: Math.max(...result.longest.filter((t) => t >= 0)),
    arrowFrames: Math.max(...result.arrows),
    byDayMs: median(byDayMs),
  }
  const words = {
    drawMs: 'grid drawn after listEvents answers (median ms)',
    flipMs: 'Next/Previous until painted (median ms)',
    flipWorstMs: 'Next/Previous until painted (worst ms)',
    longTaskMs: 'longest task meanwhile (ms)',
    arrowFrames: 'frames an arrow key takes to move the focus (worst)',
    byDayMs: 'byDay, 2,000 occurrences, one 400 days long (median ms)',
  }
  console.log(`warm-up round's longest task: ${(-Math.min(...result.longest)).toFixed(0)} ms (not counted)`)
  console.log(`flips ${result.flips.map((f) => f.toFixed(0))}, draws ${result.draws.map((f) => f.toFixed(0))}`)
  console.log(`(the development back end's listEvents itself takes ${result.backEnd.toFixed(1)} ms on the page thread)`)
  let ok = true
  for (const [key, value] of Object.entries(figures)) {
    const pass = value <= LIMITS[key]
    ok &&= pass
    console.log(`${pass ? 'ok  ' : 'SLOW'} ${words[key]}: ${value.toFixed(1)} (limit ${LIMITS[key]})`)
  }
  process.exitCode = ok ? 0 : 1
} finally {
  await browser.close()
  served.close()
}
