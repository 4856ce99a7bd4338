// The XSS collection through the reading pane of the desktop program's own web view (WebKitGTK under a
// virtual display, driven by WebKitWebDriver): every vector as a message's HTML, once as it came (the
// mail frame alone must hold it) and once as stored mail that the program itself reads, sanitizes and
// hands over through list_messages and get_message. For each: no dialog is left open, no window
// opens, the frame fetches nothing from outside the program, the page stays where it is, and nothing
// of the mail reaches the interface's own page, whose frames keep their sandbox. (The program itself
// swallows script dialogs, so a dialog is not the only sign looked for: a vector whose script ran could
// fetch or move the page, and those are checked.)
//
//   node reader_corpus_browser_test.mjs <tovik-mail-test> <test_mailbox> <h5sc-vectors.txt>
// Run inside `xvfb-run -a dbus-run-session`. Skips with one line when the collection is absent.
//
// The profile holds one account whose Inbox is the collection (test_mailbox writes it before the
// program starts; its servers never answer, so nothing changes that mail). The program always
// sanitizes what it hands over, so the raw walk alone answers listing and opening in the page, in
// front of the command bridge, to put each vector unchanged into the mail frame.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { check, profileEnv, runScenario, startDriver, until } from '../../../../../tests/e2e/webdriver.mjs'

const [program, mailbox, corpus] = process.argv.slice(2)
if (!corpus || !existsSync(corpus)) {
  console.log(`skipped: no shared XSS corpus at ${corpus}`)
  process.exit(0)
}

/** Each vector starts at a `<div id="` line, as test_mailbox splits them. */
const raw = readFileSync(corpus, 'utf8')
  .split('<div id="')
  .slice(1)
  .map((part) => `<div id="${part}`)
const home = mkdtempSync(join(tmpdir(), 'tovik-corpus-'))
const env = profileEnv(home)
const profile = join(env.XDG_CONFIG_HOME, 'org.tovik.Mail')
mkdirSync(profile, { recursive: true })
const stored = Number(execFileSync(mailbox, [join(profile, 'mail.db'), 'vectors', corpus]).toString('utf8'))
if (stored !== raw.length) throw new Error(`${stored} stored vectors for ${raw.length}`)

let driver
let s
const request = (method, path, body) => s.request(method, path, body)
const call = (method, path, body) => s.call(method, path, body)
const run = (script, args) => s.run(script, args)
const runAsync = (script, args) => s.runAsync(script, args)

// The raw walk's answers for the mailbox commands (one account, its Inbox, one message per vector),
// installed in the page in front of the real bridge. The interface reloads its accounts on the event
// it is sent.
const INSTALL = `
  const [bodies] = arguments
  const bridge = window.__TOVIK_TEST__
  const account = {
    id: 'acc-corpus', email: 'reader@corpus.example', displayName: 'Corpus reader', auth: 'password',
    color: '#2450C8', imap: { host: 'imap.corpus.example', port: 993, security: 'tls' },
    smtp: { host: 'smtp.corpus.example', port: 465, security: 'tls' }, sizeLimitBytes: null, createdAt: 0,
  }
  const inbox = { id: 'acc-corpus:INBOX', accountId: account.id, path: 'INBOX', name: 'Inbox', role: 'inbox', unread: 0, total: bodies.length }
  const newest = 1800000000
  const item = (i) => ({
    id: 'vector-' + i, accountId: account.id, folderId: inbox.id,
    from: { name: 'Hostile sender (raw)', address: 'sender@hostile.example' }, to: [{ name: null, address: account.email }],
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
      return { ...item(i), cc: [], replyTo: [], html: bodies[i], text: null, blockedRemoteImages: 0,
        attachments: [], messageIdHeader: null, inReplyTo: null, references: [], invitation: null }
    },
    get_thread: () => [],
    list_outbox: () => [],
    set_flags: () => null,
    sync_now: () => null,
  }
  bridge.intercept((command, args) => {
    const answer = answers[command]
    return answer ? answer(args) : undefined
  })
  window.__corpusRawAnswers = true
  bridge.deliver('mail://accounts-changed', null)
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
      if (i === 0) document.querySelector('.message-row').click()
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

/** The first row is Vector 0, the newest; the raw walk's rows name their sender "(raw)". */
const FIRST_ROW = `const row = document.querySelector('.message-row'); return !!row && row.textContent.includes('Vector 0')`
const FIRST_RAW_ROW = `const row = document.querySelector('.message-row'); return !!row && row.textContent.includes('Vector 0') && row.textContent.includes('(raw)')`

/** Loads the page again and waits for the stored list in the new page. */
async function reload() {
  // The page before the reload is marked: the reload may start only after the script has returned, and
  // until it does the old page (with the raw answers of a walk before) would pass for the new one.
  await run(`window.__corpusBeforeReload = true; location.reload()`)
  await until('the interface', async () =>
    (await run("return !window.__corpusBeforeReload && document.getElementById('root')?.childElementCount > 0")) === true, 30000)
  await until('the corpus list', () => run(FIRST_ROW), 30000)
}

/** Puts the raw answers in front of the bridge and waits for the list to show them. */
async function installRaw(bodies) {
  const TRIES = 3
  for (let attempt = 1; ; attempt++) {
    await run(INSTALL, [bodies])
    // An answer of the real bridge that was still on its way can land after the raw list and put the
    // stored rows back: the page is told again to list, now from the raw answers only.
    let told = Date.now()
    const shown = await until('the raw list', async () => {
      if (await run(FIRST_RAW_ROW)) return true
      if (Date.now() - told > 3000) {
        await run(`window.__TOVIK_TEST__.deliver('mail://accounts-changed', null)`)
        told = Date.now()
      }
      return false
    }, 15000).then(() => true, (error) => {
      if (attempt === TRIES) throw error
      return false
    })
    if (shown) return
    // Seen once on a busy machine and not understood: what the page held is said, and it starts again.
    const state = await run(
      `return { answers: window.__corpusRawAnswers === true, first: document.querySelector('.message-row')?.textContent?.slice(0, 80) ?? null }`)
    console.log(`# the raw list did not show (try ${attempt} of ${TRIES}): ${JSON.stringify(state)}; the page is loaded again`)
    await reload()
  }
}

/** Walks the whole collection: raw through the page's own answers, else the stored mail. */
async function walk(label, count, bodies = null) {
  const started = Date.now()
  // The stored list first, in both walks: the raw answers go in only once no answer of the real bridge
  // is still on its way, and the walk starts once the list shows them. (A stored row left under the raw
  // walk would have its message asked of the raw answers, which know only their own.)
  await reload()
  if (bodies) await installRaw(bodies)
  const address = await call('GET', '/url')
  const faults = []
  const BATCH = 20
  for (let from = 0; from < count; from += BATCH) {
    const found = await runAsync(WALK, [from, Math.min(count, from + BATCH)]).catch((e) => {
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
  console.log(`  ${label}: ${count} vectors in ${((Date.now() - started) / 1000).toFixed(1)} s`)
}

async function main() {
  driver = await startDriver({ env, timeout: 60000 })
  s = await driver.session(program, ['--automation', '--test-bridge'], 60000)
  await until('the page', async () => (await run('return document.readyState')) === 'complete', 30000)
  await walk('raw vectors', raw.length, raw)
  await walk('stored vectors through get_message', raw.length)
}

await runScenario(main, () => ({ session: s, driver, home }))
