// Browser benchmark of the mail screen on the development back end with 100,000 generated messages in
// one Inbox, conversations on, in headless Chromium (Debian's): the first row after the app mounts,
// wheel scrolling through 5,000 rows with endless scrolling (long tasks, frame times, row elements in
// the page), j over 100 rows, and the search's one call after the last key.
// Run by hand after `npm ci` in apps/desktop:  node bench/ui_mailbox.mjs
import { launchChromium, p95, servePage } from './support/page.mjs'

const ROWS_TO_SCROLL = 5000
const J_PRESSES = 100

const served = await servePage()
const origin = served.origin
const browser = await launchChromium()
const context = browser.context

try {
  const page = await context.newPage()
  await page.addInitScript(() => {
    const marks = { mounted: 0, firstRow: 0 }
    Object.defineProperty(window, '__marks', { value: marks })
    new MutationObserver(() => {
      const root = document.getElementById('root')
      if (!marks.mounted && root?.firstChild) marks.mounted = performance.now()
      if (!marks.firstRow && document.querySelector('.message-row')) {
        requestAnimationFrame(() => {
          if (!marks.firstRow) marks.firstRow = performance.now()
        })
      }
    }).observe(document, { childList: true, subtree: true })
  })
  await page.goto(`${origin}/?scenario=huge`)
  await page.locator('.message-row').first().waitFor({ timeout: 60_000 })
  await page.waitForTimeout(200)
  const marks = await page.evaluate(() => Reflect.get(window, '__marks'))
  const firstRowMs = marks.firstRow - marks.mounted

  // Wheel scrolling with endless scrolling, watched frame by frame.
  await page.evaluate(() => {
    const watch = { frames: [], longTasks: [], maxRows: 0, running: true }
    Object.defineProperty(window, '__watch', { value: watch })
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) watch.longTasks.push(entry.duration)
    }).observe({ type: 'longtask', buffered: false })
    let last = performance.now()
    const frame = (t) => {
      watch.frames.push(t - last)
      last = t
      watch.maxRows = Math.max(watch.maxRows, document.querySelectorAll('.message-row').length)
      if (watch.running) requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
  })
  const box = await page.locator('.message-list__body').boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  const started = Date.now()
  let reached = 0
  while (reached < ROWS_TO_SCROLL && Date.now() - started < 120_000) {
    for (let i = 0; i < 10; i++) {
      await page.mouse.wheel(0, 400)
      await page.waitForTimeout(16)
    }
    reached = await page.evaluate(() => {
      const entries = document.querySelectorAll('.message-list__entry')
      return Number(entries[entries.length - 1]?.getAttribute('aria-posinset') ?? 0)
    })
  }
  const scrolled = await page.evaluate(() => {
    const watch = Reflect.get(window, '__watch')
    watch.running = false
    return { frames: watch.frames.slice(1), longTasks: watch.longTasks, maxRows: watch.maxRows }
  })

  // j over 100 rows: the frame in which the active row moved.
  await page.locator('.message-list__body').evaluate((e) => e.scrollTo(0, 0))
  await page.locator('.message-row').first().click()
  const jTimes = await page.evaluate(async (presses) => {
    const times = []
    for (let i = 0; i < presses; i++) {
      const before = document.querySelector('.message-row--selected')?.getAttribute('data-message-id')
      const start = performance.now()
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true }))
      let frames = 0
      while (document.querySelector('.message-row--selected')?.getAttribute('data-message-id') === before && frames < 30) {
        await new Promise((r) => requestAnimationFrame(r))
        frames++
      }
      await new Promise((r) => requestAnimationFrame(r))
      times.push({ ms: performance.now() - start, frames })
    }
    return times
  }, J_PRESSES)

  // Search: calls after the last key, and rows after the answer.
  await page.evaluate(() => {
    const api = Reflect.get(window, '__tovik').api
    const calls = []
    Object.defineProperty(window, '__calls', { value: calls })
    const original = api.listMessages
    api.listMessages = (request) => {
      const call = { search: request.search, at: performance.now(), answered: 0 }
      calls.push(call)
      return original(request).then((page) => {
        call.answered = performance.now()
        return page
      })
    }
  })
  await page.locator('#search').focus()
  await page.keyboard.type('budget 7', { delay: 60 })
  const lastKey = await page.evaluate(() => performance.now())
  const search = await page.evaluate(
    async ({ lastKey }) => {
      const calls = Reflect.get(window, '__calls')
      const deadline = performance.now() + 3000
      while (performance.now() < deadline && !calls.some((c) => c.answered)) await new Promise((r) => setTimeout(r, 5))
      const call = calls.find((c) => c.answered)
      while (performance.now() < deadline && !document.querySelector('.message-row__subject')?.textContent?.toLowerCase().includes('budget')) {
        await new Promise((r) => requestAnimationFrame(r))
      }
      return {
        calls: calls.filter((c) => c.search !== null).length,
        afterLastKey: call ? call.at - lastKey : -1,
        backEnd: call ? call.answered - call.at : -1,
        rowsAfterAnswer: call ? performance.now() - call.answered : -1,
      }
    },
    { lastKey },
  )

  const longest = Math.max(0, ...scrolled.longTasks)
  const frameP95 = p95(scrolled.frames)
  const jWithinFrame = jTimes.filter((t) => t.frames <= 1).length
  console.log(`first row after mount: ${firstRowMs.toFixed(0)} ms (limit 300)`)
  console.log(
    `scrolled to row ${reached}: ${scrolled.longTasks.length} long tasks, longest ${longest.toFixed(0)} ms (limit 50), ` +
      `frame p95 ${frameP95.toFixed(1)} ms (limit 20), at most ${scrolled.maxRows} row elements (limit 150)`,
  )
  console.log(
    `j ×${J_PRESSES}: ${jWithinFrame} moved within the next frame, p95 ${p95(jTimes.map((t) => t.ms)).toFixed(1)} ms`,
  )
  console.log(
    `search: ${search.calls} call(s), ${search.afterLastKey.toFixed(0)} ms after the last key (300), back end ${search.backEnd.toFixed(0)} ms, ` +
      `rows ${search.rowsAfterAnswer.toFixed(0)} ms after the answer (limit 100)`,
  )
} finally {
  await browser.close()
  served.close()
}
