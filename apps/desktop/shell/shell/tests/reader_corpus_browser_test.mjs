// The XSS collection through the reading pane of the desktop program's own web view (WebKitGTK under a
// virtual display, driven by WebKitWebDriver): every vector as a message's HTML, once as it came
// (the mail frame alone must hold it) and once as the back end's sanitizer leaves it. For each: no
// dialog is left open, no window opens, the frame fetches nothing from outside the program, the page
// stays where it is, and nothing of the mail reaches the interface's own page, whose frames keep
// their sandbox. (The program itself swallows script dialogs, so a dialog is not the only sign
// looked for: a vector whose script ran could fetch or move the page, and those are checked.)
//
//   node reader_corpus_browser_test.mjs <tovik-mail-test> <sanitized_corpus> <h5sc-vectors.txt>
// Run inside `xvfb-run -a dbus-run-session`. Skips with one line when the collection is absent.
//
// The mailbox commands of the program are not built yet, so the test answers them in the page: it
// puts its own answers in front of the command bridge for listing and opening mail, and passes
// every other command to the program.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { check, profileEnv, startDriver, until } from '../../../../../tests/e2e/webdriver.mjs'

const [program, sanitizer, corpus] = process.argv.slice(2)
if (!corpus || !existsSync(corpus)) {
  console.log(`skipped: no shared XSS corpus at ${corpus}`)
  process.exit(0)
}

/** Each vector starts at a `<div id="` line, as the sanitizer tool splits them. */
const raw = readFileSync(corpus, 'utf8')
  .split('<div id="')
  .slice(1)
  .map((part) => `<div id="${part}`)
const sanitized = JSON.parse(execFileSync(sanitizer, [corpus], { maxBuffer: 64 << 20 }).toString('utf8'))
if (sanitized.length !== raw.length) throw new Error(`${sanitized.length} sanitized vectors for ${raw.length}`)

const home = mkdtempSync(join(tmpdir(), 'tovik-corpus-'))
const env = profileEnv(home)

let driver
let s
const request = (method, path, body) => s.request(method, path, body)
const call = (method, path, body) => s.call(method, path, body)
const run = (script, args) => s.run(script, args)
const runAsync = (script, args) => s.runAsync(script, args)

// Installed in the page: answers for the mailbox commands (one account, its Inbox, one message per
// vector), in front of the real bridge. The interface reloads its accounts on the event it is sent.
const INSTALL = `
  const [bodies, blocked] = arguments
  const handler = window.webkit.messageHandlers.tovik
  const real = handler.postMessage.bind(handler)
  const account = {
    id: 'acc-corpus', email: 'reader@corpus.example', displayName: 'Corpus reader', auth: 'password',
    color: '#2450C8', imap: { host: 'imap.corpus.example', port: 993, security: 'tls' },
    smtp: { host: 'smtp.corpus.example', port: 465, security: 'tls' }, sizeLimitBytes: null, createdAt: 0,
  }
  const inbox = { id: 'acc-corpus:INBOX', accountId: account.id, path: 'INBOX', name: 'Inbox', role: 'inbox', unread: 0, total: bodies.length }
  const newest = 1800000000
  const item = (i) => ({
    id: 'vector-' + i, accountId: account.id, folderId: inbox.id,
    from: { name: 'Hostile sender', address: 'sender@hostile.example' }, to: [{ name: null, address: account.email }],
    subject: 'Vector ' + i, preview: '', date: newest - i, unread: false, flagged: false, answered: false,
    hasAttachments: false, threadCount: 1,
  })
  const answers = {
    list_accounts: () => [account],
    list_folders: () => [inbox],
    list_messages: ({ query }) => {
      const items = bodies.map((_, i) => item(i)).slice(query.offset, query.offset + query.limit)
      return { items, total: bodies.length }
    },
    get_message: ({ id }) => {
      const i = Number(id.slice('vector-'.length))
      return { ...item(i), cc: [], replyTo: [], html: bodies[i], text: null, blockedRemoteImages: blocked[i],
        attachments: [], messageIdHeader: null, inReplyTo: null, references: [], invitation: null }
    },
    get_thread: () => [],
    list_outbox: () => [],
    set_flags: () => null,
    sync_now: () => null,
  }
  handler.postMessage = (text) => {
    const { command, args } = JSON.parse(text)
    const answer = answers[command]
    if (!answer) return real(text)
    return Promise.resolve(JSON.stringify({ ok: true, value: answer(args) }))
  }
  window.__TOVIK_DELIVER__('mail://accounts-changed', null)
`

// Opens vectors from..to-1 with the key j (the first one by pressing its row) and waits for each one's
// mail frame to hold its document; answers what each frame fetched from outside the program and
// where the page was.
const WALK = `
  const [from, to, done] = arguments
  const frameOf = (i) => Array.from(document.querySelectorAll('iframe')).find((f) => f.title === 'Message: Vector ' + i)
  const loaded = (f) => f && f.contentDocument && f.contentDocument.URL === 'about:srcdoc' && f.contentDocument.readyState === 'complete'
  const tick = () => new Promise((r) => setTimeout(r, 10))
  const faults = []
  const address = location.href
  ;(async () => {
    for (let i = from; i < to; i++) {
      if (i === 0) document.querySelector('.message-row[data-message-id="vector-0"]').click()
      else document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true }))
      const end = performance.now() + 10000
      while (!loaded(frameOf(i))) {
        if (performance.now() > end) { faults.push('vector ' + i + ': its frame never loaded'); break }
        await tick()
      }
      const frame = frameOf(i)
      const fetched = frame && frame.contentWindow
        ? frame.contentWindow.performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('tovik:') && !n.startsWith('data:'))
        : []
      if (fetched.length > 0) faults.push('vector ' + i + ' fetched ' + fetched.join(' '))
      if (location.href !== address) faults.push('vector ' + i + ' moved the page to ' + location.href)
    }
    done(faults)
  })().catch((e) => done(['walk: ' + e]))
`

// Nothing of a mail may be in the interface's own page, and every mail frame keeps its sandbox.
const CLEAN = `
  return {
    injected: Array.from(
      document.body.querySelectorAll('script, object, embed, form:not(.quick-reply), base, meta, link, style, iframe:not(.mail-frame)'),
      (e) => e.outerHTML.slice(0, 80)),
    frames: Array.from(document.querySelectorAll('iframe.mail-frame')).every(
      (f) => f.getAttribute('sandbox') === 'allow-popups allow-same-origin' && f.getAttribute('referrerpolicy') === 'no-referrer'),
    fetched: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('tovik:') && !n.startsWith('data:')),
  }
`

/** A dialog that a vector opened, or null. */
async function openDialog() {
  const { ok, value } = await request('GET', '/alert/text')
  return ok ? String(value) : null
}

async function walk(label, bodies, blocked) {
  const started = Date.now()
  await run(`location.reload()`)
  await until('the interface', async () => (await run("return document.getElementById('root')?.childElementCount > 0")) === true, 30000)
  await run(INSTALL, [bodies, blocked])
  await until('the corpus list', () => run(`return !!document.querySelector('.message-row[data-message-id="vector-0"]')`), 30000)
  const address = await call('GET', '/url')
  const faults = []
  const BATCH = 20
  for (let from = 0; from < bodies.length; from += BATCH) {
    const found = await runAsync(WALK, [from, Math.min(bodies.length, from + BATCH)]).catch((e) => {
      throw new Error(`vectors from ${from}: ${e.message}`)
    })
    faults.push(...found)
    const dialog = await openDialog()
    if (dialog !== null) {
      faults.push(`vectors ${from} to ${from + BATCH - 1} opened a dialog: ${dialog}`)
      await request('POST', '/alert/dismiss', {})
    }
  }
  const clean = await run(CLEAN)
  const url = await call('GET', '/url')
  const handles = await call('GET', '/window/handles')
  check(faults.length === 0, `${label}: ${faults.length ? faults.join('; ') : 'no vector fetched, moved or opened anything'}`)
  check(clean.injected.length === 0 && clean.frames && clean.fetched.length === 0, `${label}: the page after the corpus: ${JSON.stringify(clean)}`)
  check(url === address && handles.length === 1, `${label}: the page stays at ${url}, ${handles.length} window`)
  console.log(`  ${label}: ${bodies.length} vectors in ${((Date.now() - started) / 1000).toFixed(1)} s`)
}

async function main() {
  driver = await startDriver({ env, timeout: 60000 })
  s = await driver.session(program, ['--automation'], 60000)
  await until('the page', async () => (await run('return document.readyState')) === 'complete', 30000)
  await walk('raw vectors', raw, raw.map(() => 0))
  await walk('sanitized vectors', sanitized.map((v) => v.html), sanitized.map((v) => v.blocked))
}

let failed = false
try {
  await main()
} catch (error) {
  console.error(`not ok - ${error.message}`)
  failed = true
} finally {
  await s?.end()
  driver?.stop()
  rmSync(home, { recursive: true, force: true })
}
process.exit(failed ? 1 : 0)
