// Browser benchmark of the compose screen on the development back end in headless Chromium (Debian's):
// r on a message with a 100 KB body until compose is painted, 2,000 characters typed at Playwright's
// fastest into that reply above its 100 KB quote (long tasks, key to next frame, and the body holding
// exactly the typed text above the quote), and five letters typed into To within 300 ms (the
// recipient lookups they cause and when). The same showing and typing on a bare text area in a blank
// page runs in the same run as this machine's yardstick, and the ratios are printed.
// Run by hand after `npm ci` in apps/desktop:  node bench/ui_compose.mjs
import { launchChromium, p95, servePage } from './support/page.mjs'

const TYPED_CHARS = 2000
const TO_LETTERS = 'priya'

const served = await servePage()
const origin = served.origin
const browser = await launchChromium()
const context = browser.context

/** Letters and blanks only, so no key does anything but type. */
function typedText(length) {
  const words = ['harbour', 'crane', 'shift', 'quay', 'tide', 'pier', 'monday', 'early']
  let text = ''
  for (let i = 0; text.length < length; i++) text += `${words[i % words.length]} `
  return text.slice(0, length)
}

/** The same work on a bare text area of the compose body's size: the yardstick for this machine. */
async function bareTextarea(quote, text) {
  const page = await context.newPage()
  await page.setContent('<textarea style="width:810px;height:320px;padding:12px;font:15px/1.5 sans-serif"></textarea>')
  const shownMs = await page.evaluate(async (value) => {
    const start = performance.now()
    const area = document.querySelector('textarea')
    area.value = value
    area.focus()
    area.setSelectionRange(0, 0)
    await new Promise((r) => requestAnimationFrame(r))
    return performance.now() - start
  }, quote)
  await page.evaluate(() => {
    const keys = []
    Object.defineProperty(window, '__keys', { value: keys })
    document.addEventListener('keydown', (e) => requestAnimationFrame((f) => keys.push(f - e.timeStamp)), true)
  })
  const started = Date.now()
  await page.keyboard.type(text)
  const typingMs = Date.now() - started
  await page.waitForTimeout(200)
  const keys = await page.evaluate(() => Reflect.get(window, '__keys'))
  await page.close()
  return { shownMs, typingMs, p95: p95(keys) }
}

try {
  const page = await context.newPage()
  await page.goto(`${origin}/?scenario=compose-bench&fixedClock`)
  await page.getByRole('heading', { level: 2, name: 'Crane schedule, all of it' }).waitFor({ timeout: 60_000 })
  // The reply shortcut needs the loaded message; give the reading pane a moment to settle.
  await page.waitForTimeout(300)

  // r: from the key to the first frame that shows compose.
  const replyMs = await page.evaluate(async () => {
    const start = performance.now()
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', bubbles: true, cancelable: true }))
    while (!document.querySelector('.compose__body')) await new Promise((r) => requestAnimationFrame(r))
    await new Promise((r) => requestAnimationFrame(r))
    return performance.now() - start
  })
  const area = page.getByLabel('Message', { exact: true })
  await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA')
  const original = await area.inputValue()

  // 2,000 characters above the quote, watched key by key and for long tasks.
  await page.evaluate(() => {
    const watch = { keys: [], longTasks: [] }
    Object.defineProperty(window, '__watch', { value: watch })
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) watch.longTasks.push(entry.duration)
    }).observe({ type: 'longtask', buffered: false })
    document.addEventListener(
      'keydown',
      (event) => {
        const at = event.timeStamp
        requestAnimationFrame((frame) => watch.keys.push(frame - at))
      },
      true,
    )
  })
  const text = typedText(TYPED_CHARS)
  const typingStarted = Date.now()
  await page.keyboard.type(text)
  const typingMs = Date.now() - typingStarted
  await page.waitForTimeout(200)
  const typed = await page.evaluate(() => {
    const watch = Reflect.get(window, '__watch')
    return { keys: watch.keys, longTasks: watch.longTasks }
  })
  const after = await area.inputValue()
  const exact = after === text + original

  // Five letters into To within 300 ms: the lookups they cause, after the last key.
  await page.keyboard.press('Escape')
  await page.getByRole('button', { name: 'Discard' }).last().click()
  await page.getByRole('heading', { level: 2, name: 'Crane schedule, all of it' }).waitFor()
  await page.keyboard.press('c')
  await page.getByRole('combobox', { name: 'To' }).waitFor()
  await page.evaluate(() => {
    const api = Reflect.get(window, '__tovik').api
    const calls = []
    const keys = []
    Object.defineProperty(window, '__calls', { value: { calls, keys } })
    const original = api.suggestRecipients
    api.suggestRecipients = (query) => {
      calls.push({ query, at: performance.now() })
      return original(query)
    }
    document.addEventListener('keydown', () => keys.push(performance.now()), true)
  })
  await page.keyboard.type(TO_LETTERS, { delay: 30 })
  await page.waitForTimeout(600)
  const lookups = await page.evaluate(() => Reflect.get(window, '__calls'))
  const lastKey = lookups.keys[lookups.keys.length - 1]
  const firstKey = lookups.keys[0]

  const bare = await bareTextarea(original, text)
  const longest = Math.max(0, ...typed.longTasks)
  console.log(`r on a 100 KB message: compose painted ${replyMs.toFixed(0)} ms after the key (limit 150)`)
  console.log(
    `typed ${TYPED_CHARS} characters in ${typingMs} ms above a ${(original.length / 1024).toFixed(0)} KB quote: ` +
      `body ${exact ? 'exact' : 'WRONG'}, ${typed.longTasks.length} long tasks, longest ${longest.toFixed(0)} ms (limit 50), ` +
      `key to next frame p95 ${p95(typed.keys).toFixed(1)} ms (limit 16) over ${typed.keys.length} keys`,
  )
  console.log(
    `a bare text area on this machine: shown ${bare.shownMs.toFixed(0)} ms, typed in ${bare.typingMs} ms, ` +
      `key to next frame p95 ${bare.p95.toFixed(1)} ms; compose/bare: typing ×${(typingMs / bare.typingMs).toFixed(2)}, ` +
      `p95 ×${(p95(typed.keys) / Math.max(0.1, bare.p95)).toFixed(2)}`,
  )
  console.log(
    `"${TO_LETTERS}" into To in ${(lastKey - firstKey).toFixed(0)} ms: ${lookups.calls.length} suggestRecipients call(s) (limit 1), ` +
      `${lookups.calls.map((c) => `"${c.query}" ${(c.at - lastKey).toFixed(0)} ms after the last key`).join(', ')} (target 120)`,
  )
} finally {
  await browser.close()
  served.close()
}
