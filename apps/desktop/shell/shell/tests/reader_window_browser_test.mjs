// Reading and answering mail in the desktop program's own web view (WebKitGTK under a virtual display),
// with stored mail read through the program's own commands:
// - the shortcut keys typed while a message's frame has the focus (after a click in the mail) move to
//   the next and the previous message; the key presses and the click are real ones from the display
//   (xdotool), since WebKitWebDriver's own key strokes bypass the window;
// - a quick reply and a reply all to people whose names hold "," or ";" pass the back end's checks and
//   are queued with those names whole;
// - printing a message opens the platform's print dialog for the message's own printed page; the test
//   prints it to a file there and reads the file's text. WebKit ignores printing while a page is
//   driven, so this step starts the program on its own and reaches the controls with the pointer.
//
//   node reader_window_browser_test.mjs <tovik-mail-test> <test_mailbox> <xdotool> <screenshot dir>
// Run inside `xvfb-run -a dbus-run-session`.
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { check, ELEMENT, profileEnv, runScenario, sleep, startDriver, until } from '../../../../../tests/e2e/webdriver.mjs'

const [program, mailbox, xdotool, shots] = process.argv.slice(2).map((arg) => resolve(arg))
const HERE = dirname(fileURLToPath(import.meta.url))
const PDFJS = resolve(HERE, '../../../node_modules/pdfjs-dist/legacy/build/pdf.mjs')

const home = mkdtempSync(join(tmpdir(), 'tovik-window-'))
const env = profileEnv(home)
const profile = join(env.XDG_CONFIG_HOME, 'org.tovik.Mail')
mkdirSync(profile, { recursive: true })
mkdirSync(shots, { recursive: true })

const mail = (hour, subject, head, body) =>
  [
    `From: ${head.from}`,
    `To: ${head.to ?? 'reader@corpus.example'}`,
    ...(head.cc ? [`Cc: ${head.cc}`] : []),
    `Subject: ${subject}`,
    `Date: Tue, 15 Dec 2026 ${hour}:00:00 +0000`,
    `Message-ID: <window-${hour}@corpus.example>`,
    'MIME-Version: 1.0',
    'Content-Type: text/html; charset=utf-8',
    '',
    body,
    '',
  ].join('\r\n')
const MESSAGES = [
  mail(13, 'Plans for Saturday', {
    from: '"Berg, Jonas" <jonas@corpus.example>',
    to: 'reader@corpus.example, "Lind; Ana" <ana@corpus.example>',
    cc: '"Dahl, Cy" <cy@corpus.example>',
  }, '<h1>Saturday</h1><p>We take the early train and meet at the harbour for lunch.</p><p>Bring water and a hat.</p>'),
  mail(12, 'Second message', { from: 'Ann Example <ann@corpus.example>' }, '<p>The second body.</p>'),
  mail(11, 'Third message', { from: 'Ann Example <ann@corpus.example>' }, '<p>The third body.</p>'),
]
const files = MESSAGES.map((m, i) => {
  const file = join(home, `m${i}.eml`)
  writeFileSync(file, m)
  return file
})
execFileSync(mailbox, [join(profile, 'mail.db'), 'mail', ...files])

const xdo = (...args) => execFileSync(xdotool, args, { encoding: 'utf8' }).trim()
/** The window of that title, or '' when there is none. */
const windowNamed = (title) => {
  try {
    return xdo('search', '--name', title).split('\n')[0]
  } catch {
    return ''
  }
}
const mainWindow = () => until('the window', () => windowNamed('^Tovik Mail$'), 30000)
/** Whether a program holds the single-instance name on this session's bus. */
const programOnTheBus = () =>
  execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', 'string:org.tovik.Mail'], { encoding: 'utf8' }).includes('boolean true')
/** A real click that many CSS pixels from the window's top left corner (the page fills the window). */
const clickAt = (win, x, y) => xdo('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y)), 'click', '1')

let driver
let s
const run = (script, args) => s.run(script, args)
const runAsync = (script, args) => s.runAsync(script, args)
const find = async (css) => (await s.call('POST', '/element', { using: 'css selector', value: css }))[ELEMENT]
const shot = async (name) => writeFileSync(join(shots, `${name}.png`), await s.screenshot())
const heading = () => run(`return document.querySelector('[aria-label="Reading pane"] .pane__subject')?.textContent ?? null`)
const invoke = (command, args = {}) =>
  runAsync(
    `const done = arguments[arguments.length - 1]
     window.__TOVIK_TEST__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }))`,
    [command, args],
  )

/** The centre of an element, in CSS pixels of the page. */
const centre = (css) =>
  run(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }`, [css])

async function keysInsideTheFrame(win) {
  await s.call('POST', `/element/${await find('.message-row')}/click`, {})
  await until('the first message', async () => (await heading()) === 'Plans for Saturday')
  await until('its frame', () => run(`return !!document.querySelector('iframe.mail-frame')?.contentDocument?.body?.textContent.includes('early train')`))
  const frame = await run(`const r = document.querySelector('iframe.mail-frame').getBoundingClientRect(); return { x: r.x, y: r.y }`)
  clickAt(win, frame.x + 60, frame.y + 90)
  await until('the focus in the frame', async () => (await run('return document.activeElement?.tagName')) === 'IFRAME')
  xdo('windowfocus', win)
  xdo('key', 'j')
  await until('j in the frame to open the next message', async () => (await heading()) === 'Second message', 10000)
  check(true, 'j typed inside a message frame opens the next message')
  await until('its frame', () => run(`return !!document.querySelector('iframe.mail-frame')?.contentDocument?.body?.textContent.includes('second body')`))
  clickAt(win, frame.x + 60, frame.y + 40)
  await until('the focus in the frame', async () => (await run('return document.activeElement?.tagName')) === 'IFRAME')
  xdo('key', 'k')
  await until('k in the frame to open the previous message', async () => (await heading()) === 'Plans for Saturday', 10000)
  check(true, 'k typed inside a message frame opens the previous message')
}

async function repliesToNamesWithSeparators() {
  await until('the quick reply', () => run(`return !!document.querySelector('.quick-reply textarea')`))
  await s.call('POST', `/element/${await find('.quick-reply textarea')}/value`, { text: 'The early train suits me.' })
  await s.call('POST', `/element/${await find('.quick-reply button[type=submit]')}/click`, {})
  await until('the quick reply to be queued', async () => ((await invoke('list_outbox')).v ?? []).length === 1, 20000)
  const refusal = await run(`return document.querySelector('.quick-reply [role=alert]')?.textContent ?? null`)
  check(refusal === null, `the quick reply is not refused (${refusal})`)
  const [quick] = (await invoke('list_outbox')).v
  check(JSON.stringify(quick.to) === JSON.stringify([{ name: 'Berg, Jonas', address: 'jonas@corpus.example' }]),
    `the quick reply goes to "Berg, Jonas" whole (${JSON.stringify(quick.to)})`)

  await run(`Array.from(document.querySelectorAll('[aria-label="Message actions"] button')).find((b) => b.textContent.trim() === 'Reply all').click()`)
  await until('compose', () => run(`return !!document.querySelector('[aria-label="To recipients"]')`))
  const chips = await run(`return Array.from(document.querySelectorAll('.chip')).map((c) => (c.classList.contains('chip--bad') ? 'bad:' : '') + c.querySelector('.chip__label').textContent)`)
  check(JSON.stringify(chips) === JSON.stringify(['Berg, Jonas', 'Lind; Ana', 'Dahl, Cy']), `reply all shows each person as one good chip (${JSON.stringify(chips)})`)
  await shot('reply-all')
  await run(`Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === 'Send').click()`)
  await until('the reply all to be queued', async () => ((await invoke('list_outbox')).v ?? []).length === 2, 20000)
  const all = (await invoke('list_outbox')).v.find((e) => e.id !== quick.id)
  // The entry lists every recipient, Cc included.
  check(all.to.map((m) => m.name).join(' / ') === 'Berg, Jonas / Lind; Ana / Dahl, Cy', `the reply all goes to every name whole (${JSON.stringify(all.to)})`)
}

async function pdfText(file) {
  const pdfjs = await import(PDFJS)
  const doc = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(file)), isEvalSupported: false }).promise
  const pages = []
  for (let i = 1; i <= doc.numPages; i++) pages.push((await (await doc.getPage(i)).getTextContent()).items.map((t) => t.str).join(' '))
  return pages.join('\n').replace(/\s+/g, ' ')
}

/** Prints the message shown first through the print dialog, with the positions of More actions and Print. */
async function printThroughTheDialog(more, print) {
  // GTK's "Print to File" writes output.pdf into the working folder.
  const folder = join(home, 'printing')
  mkdirSync(folder)
  const alone = spawn(program, [], { env, cwd: folder, stdio: 'inherit' })
  try {
    const win = await mainWindow()
    check(alone.exitCode === null && programOnTheBus(), 'the program started on its own runs in its own right')
    await sleep(3000) // the page and its first message, with nothing to ask whether they are there
    let dialog = ''
    for (let i = 0; i < 30 && !dialog; i++) {
      clickAt(win, more.x, more.y)
      await sleep(700)
      clickAt(win, print.x, print.y)
      await sleep(1300)
      dialog = windowNamed('^Print$')
    }
    check(dialog !== '', 'Print opens the print dialog')
    xdo('windowfocus', dialog)
    await sleep(300)
    xdo('key', '--window', dialog, 'Down') // the first printer: Print to File
    xdo('key', '--window', dialog, 'alt+p')
    const pdf = join(folder, 'output.pdf')
    await until('the printed file', () => existsSync(pdf) && readFileSync(pdf).subarray(-6).toString().includes('EOF'), 30000)
    const text = await pdfText(pdf)
    check(/Plans for Saturday/.test(text) && /From Berg, Jonas <jonas@corpus\.example>/.test(text) && /early train/.test(text),
      `the printed page is the message (${text.slice(0, 160)})`)
    check(!/Search mail|New message|Inbox/.test(text), 'the printed page holds nothing of the window around the message')
  } finally {
    alone.kill()
    await new Promise((done) => alone.once('exit', done))
  }
}

async function main() {
  driver = await startDriver({ env, timeout: 60000 })
  s = await driver.session(program, ['--automation', '--test-bridge'], 60000)
  await until('the stored mail', () => run(`return document.querySelectorAll('.message-row').length === 3`), 30000)
  const win = await mainWindow()
  await keysInsideTheFrame(win)
  const more = await centre('button[aria-label="More actions"]')
  await run(`document.querySelector('button[aria-label="More actions"]').click()`)
  await until('the menu', () => run(`return Array.from(document.querySelectorAll('[role=menuitem]')).some((b) => b.textContent.trim() === 'Print')`))
  // Near the item's left end: More actions' tooltip, a window of its own that takes the clicks it
  // covers, opens under the pointer after the click on More and hides the middle of the item.
  const print = await run(`const b = Array.from(document.querySelectorAll('[role=menuitem]')).find((b) => b.textContent.trim() === 'Print'); const r = b.getBoundingClientRect(); return { x: r.x + Math.min(16, r.width / 4), y: r.y + r.height / 2 }`)
  await run(`document.querySelector('button[aria-label="More actions"]').click()`)
  await repliesToNamesWithSeparators()
  await s.end()
  s = null
  await driver.stop()
  driver = null
  // A second start hands its arguments to a program still holding the single-instance name and ends,
  // which would leave the driven window (where printing is ignored) to be clicked. Under the
  // sanitizers the driven program's exit, with its leak check, can take many seconds.
  await until('the driven program to give up its name', () => !programOnTheBus(), 120000)
  await printThroughTheDialog(more, print)
}

await runScenario(main, () => ({ session: s, driver, home }))
