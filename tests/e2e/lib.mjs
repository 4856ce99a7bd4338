// The harness of the end-to-end scenarios: the whole program (the test build, tovik-mail-test) on an
// empty profile against the servers of tests/peers/, driven through its window with WebKitWebDriver as
// a person would — clicks and keys on what the page shows, found by visible text, role and label;
// never a bridge call. A missing peer or display fails the scenario, it never skips.
//
// A scenario is one file tests/e2e/<name>.mjs, registered in tests/e2e/CMakeLists.txt with one line
// `tovik_add_e2e(<name>)`; CTest runs it as `node <name>.mjs <program> <peers.env> <screenshot dir>`
// inside `xvfb-run -a dbus-run-session`. Its shape:
//
//   import { scenario, check } from './lib.mjs'
//   await scenario('first-start', 1, async (app) => {  // 1: the mailbox user e2e1 (e2e1-pass) is ours
//     await app.shot('welcome')                          // <build>/e2e/<name>/01-welcome.png
//     await app.addPasswordAccount()                     // through the welcome screen
//     await app.click('Inbox')                           // a button/link/tab/... by accessible name
//     check(await app.hasText('Hello'), 'the message is listed')
//   })
//
// `app` (one program at a time; the profile, keyring and peers stay for the whole scenario):
//   find(name, opts) / click(name, opts)  the first visible element by accessible name (a string: the
//       whole name after spaces are squeezed; a RegExp: a match). opts: role ('button', 'link',
//       'textbox', 'checkbox', 'menuitem', 'tab', 'option', 'heading', 'dialog', any ARIA role; without
//       it the clickable roles first, then any element whose own text it is), within (a CSS selector
//       or an element from find), timeout (ms, waited for). find gives a WebDriver element.
//   clickAt(element, x, y)  a click that many pixels from the element's top left corner.
//   field(label, opts) / type(label, text, { clear }) / value(label)  a form field by its label,
//       aria-label or placeholder; type sends real key strokes (KEY holds the special keys).
//   keys(text)  key strokes to the focused element.   text(within?)  visible text of the page (or part).
//   waitText(textOrRegExp, opts) / waitGone(textOrRegExp, opts)  until the visible text holds it or not.
//   hasText(textOrRegExp)   frameText(titlePart)  the text of a message frame (iframe title match).
//   waitFor(what, fn, ms)   polls fn until truthy.   run(script, args)  a script in the page for
//       reading what is shown (never to call the bridge).   shot(step)  a numbered screenshot.
//   addPasswordAccount({ name, password })  the welcome screen's form with the server settings of the
//       peers filled under "Advanced" (IMAP 127.0.0.1 TLS, submission 127.0.0.1 STARTTLS; the form
//       wants a dotted name) and "Add account" pressed; waits for nothing after.
//   quit()  the tray's "Quit Tovik Mail" through a later launch; waits until the program has gone.
//   launch(args)  starts the program again (a new WebDriver session) on the same profile.
//   launchAgain(args)  a later launch of the program beside the running one; gives its exit status.
//   tray(label)  activates the running program's tray menu item with that label (test build hook).
//   dialogs  { pick(files), saved(name) }: files the next open dialog chooses, a file a save dialog wrote.
//   user { login, address, password }; peers  the KEY=VALUE of peers.env; home  the temporary HOME.
// Every scenario has its own private session bus with a tray (python3-dbusmock's StatusNotifierWatcher
// and host, tests/support/status_notifier_watcher.py) and a keyring (gnome-keyring), started here; its own
// mailbox user e2eN on the shared Dovecot (empty it first: `doveadm expunge`), and shares the relay
// sink's spool (filter it by envelope sender). The servers themselves are never stopped here.
// The program trusts the servers' throwaway CA, and its web view the servers' certificate on
// https://localhost (a scenario may serve pictures there with TLS_DIR/server.crt and server.key).
// Server helpers: doveadm(peers, ...args), deliver(peers, user, mime, folder), unseen(peers, user,
// folder), relayed(peers, pred) (the messages Dovecot submission handed to its relay sink);
// picture(width, height, rgb) a PNG of one colour.
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import { check, ELEMENT, profileEnv, removeProfile, sleep, startDriver, until } from './webdriver.mjs'

export { check, sleep, until }

/** WebDriver's codes of the special keys. */
export const KEY = { ENTER: '\uE007', ESCAPE: '\uE00C', TAB: '\uE004', BACKSPACE: '\uE003', CONTROL: '\uE009', END: '\uE010', HOME: '\uE011', DOWN: '\uE015', UP: '\uE013' }

// ---- the servers ----------------------------------------------------------------------------------

export function readPeers(file) {
  if (!file || !existsSync(file)) throw new Error(`the test servers are not running (no ${file}); run through ctest`)
  const peers = {}
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const eq = line.indexOf('=')
    if (eq > 0) peers[line.slice(0, eq)] = line.slice(eq + 1)
  }
  for (const key of ['DOVECOT_CONF', 'CA_FILE', 'TLS_DIR', 'IMAPS_PORT', 'SUBMISSION_PORT', 'SMTP_RELAY_SPOOL', 'DAV_PORT', 'SIEVE_PORT'])
    if (!peers[key]) throw new Error(`${file} has no ${key}`)
  return peers
}

export function doveadm(peers, ...args) {
  return execFileSync('doveadm', ['-c', peers.DOVECOT_CONF, ...args], { encoding: 'utf8' })
}

/** Stores one message (MIME text) in `user`'s `folder`, as a delivery would. */
export function deliver(peers, user, mime, folder = 'INBOX') {
  execFileSync('doveadm', ['-c', peers.DOVECOT_CONF, 'save', '-u', user, '-m', folder], { input: mime.replace(/\r?\n/g, '\r\n') })
}

/** How many messages of `user`'s `folder` the server holds without \Seen. */
export function unseen(peers, user, folder = 'INBOX') {
  return doveadm(peers, 'search', '-u', user, 'mailbox', folder, 'unseen').split('\n').filter((l) => l.trim()).length
}

/** The messages the relay sink took ({ envelope, eml }), those `pred` keeps. */
export function relayed(peers, pred = () => true) {
  const dir = peers.SMTP_RELAY_SPOOL
  if (!existsSync(dir)) return []
  return readdirSync(dir)
    .filter((f) => f.endsWith('.json'))
    .sort()
    .map((f) => ({ envelope: JSON.parse(readFileSync(join(dir, f), 'utf8')), eml: readFileSync(join(dir, f.replace(/\.json$/, '.eml')), 'utf8') }))
    .filter(pred)
}

/** A PNG of one colour, `width` by `height` pixels (`rgb`: three bytes), for pictures in mail. */
export function picture(width, height, rgb = [200, 40, 40]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (bytes) => {
    let c = 0xffffffff
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
    const out = Buffer.alloc(body.length + 8)
    out.writeUInt32BE(data.length, 0)
    body.copy(out, 4)
    out.writeUInt32BE(crc(body), body.length + 4)
    return out
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8 bits, RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())])
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))])
}

// ---- finding what the page shows -------------------------------------------------------------------

// Runs in the page. The accessible name and role are the usual simplification: aria-label, the
// labelling elements, a field's label, then the visible text; the explicit role, else the tag's own.
const FIND = `
  const [kind, name, opts, withinElement] = arguments
  const squeeze = (s) => (s || '').replace(/\\s+/g, ' ').trim()
  const matches = (text) => name.re ? new RegExp(name.re, name.flags).test(text) : squeeze(text) === name.text
  const visible = (el) => {
    if (!el.isConnected || el.closest('[hidden],[aria-hidden="true"],[inert]')) return false
    const r = el.getBoundingClientRect()
    const style = getComputedStyle(el)
    return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'none'
  }
  const roleOf = (el) => {
    const explicit = el.getAttribute('role')
    if (explicit) return explicit.split(' ')[0]
    const tag = el.tagName.toLowerCase()
    const type = (el.getAttribute('type') || 'text').toLowerCase()
    if (tag === 'button' || (tag === 'input' && ['button', 'submit', 'reset'].includes(type))) return 'button'
    if (tag === 'a' && el.hasAttribute('href')) return 'link'
    if (tag === 'input' && type === 'checkbox') return 'checkbox'
    if (tag === 'input' && type === 'radio') return 'radio'
    if (tag === 'input' && type === 'search') return 'searchbox'
    if (tag === 'input' && !['hidden', 'file'].includes(type)) return 'textbox'
    if (tag === 'textarea' || el.isContentEditable && !el.parentElement?.isContentEditable) return 'textbox'
    if (tag === 'select') return 'combobox'
    if (/^h[1-6]$/.test(tag)) return 'heading'
    if (tag === 'dialog') return 'dialog'
    if (tag === 'option') return 'option'
    if (tag === 'img' && el.getAttribute('alt')) return 'img'
    return null
  }
  const byIds = (ids) => ids.split(/\\s+/).map((id) => document.getElementById(id)?.textContent || '').join(' ')
  const labelOf = (el) => {
    if (el.getAttribute('aria-label')) return el.getAttribute('aria-label')
    if (el.getAttribute('aria-labelledby')) return byIds(el.getAttribute('aria-labelledby'))
    if (el.id) {
      const label = document.querySelector('label[for="' + CSS.escape(el.id) + '"]')
      if (label) return label.textContent
    }
    const wrapping = el.closest('label')
    if (wrapping && wrapping !== el) return wrapping.textContent
    return el.getAttribute('placeholder') || el.getAttribute('title') || ''
  }
  const nameOf = (el) => {
    const label = ['textbox', 'searchbox', 'combobox', 'checkbox', 'radio', 'switch', 'slider', 'spinbutton'].includes(roleOf(el))
      ? labelOf(el)
      : el.getAttribute('aria-label') || (el.getAttribute('aria-labelledby') && byIds(el.getAttribute('aria-labelledby')))
    return squeeze(label) || squeeze(el.innerText) || squeeze(el.getAttribute('title')) || squeeze(el.getAttribute('alt'))
  }
  let root = document
  if (opts.within || withinElement) {
    root = withinElement || document.querySelector(opts.within)
    if (!root) return null
  }
  const all = Array.from(root.querySelectorAll('*')).filter(visible)
  const FIELDS = ['textbox', 'searchbox', 'combobox', 'checkbox', 'radio', 'switch', 'slider', 'spinbutton']
  const CLICKABLE = ['button', 'link', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'option', 'checkbox',
    'radio', 'switch', 'row', 'treeitem', 'gridcell', 'listitem']
  let found
  if (kind === 'field') {
    found = all.filter((el) => FIELDS.includes(roleOf(el)) && matches(labelOf(el)))
  } else if (opts.role) {
    found = all.filter((el) => roleOf(el) === opts.role && matches(nameOf(el)))
  } else {
    found = all.filter((el) => CLICKABLE.includes(roleOf(el)) && matches(nameOf(el)))
    // Any element whose own text it is: the innermost one.
    if (found.length === 0) found = all.filter((el) => matches(el.innerText) && !Array.from(el.children).some((c) => visible(c) && matches(c.innerText)))
  }
  return found[opts.nth || 0] || null
`

// Whether an element takes clicks: not disabled, itself or through a disabled fieldset or an
// aria-disabled ancestor.
const ENABLED = `const e = arguments[0]
  return !e.matches(':disabled') && !e.closest('[aria-disabled="true"]')`

const pattern = (name) => (name instanceof RegExp ? { re: name.source, flags: name.flags } : { text: String(name).replace(/\s+/g, ' ').trim() })
// An element given as `within` travels as its own script argument (WebDriver turns only those into
// elements again).
const split = ({ timeout, within, ...rest }) => (within && within[ELEMENT] ? [rest, within] : [{ ...rest, within }, null])
const show = (name) => (name instanceof RegExp ? String(name) : `"${name}"`)

// ---- the program ---------------------------------------------------------------------------------

class App {
  constructor(context) {
    Object.assign(this, context)
    this.step = 0
  }

  async launch(args = []) {
    this.s = await this.driver.session(this.program, [...this.baseArgs, ...args])
    await until('the interface', async () => (await this.s.run("return document.getElementById('root')?.childElementCount > 0")) === true, 30000)
  }

  run(script, args = []) {
    return this.s.run(script, args)
  }

  waitFor(what, fn, ms = 20000) {
    return until(what, fn, ms)
  }

  async find(name, opts = {}) {
    const [rest, within] = split(opts)
    return until(`${opts.role ?? 'an element'} named ${show(name)}`, () => this.s.run(FIND, ['any', pattern(name), rest, within]), opts.timeout ?? 15000)
  }

  async field(label, opts = {}) {
    const [rest, within] = split(opts)
    return until(`the field ${show(label)}`, () => this.s.run(FIND, ['field', pattern(label), rest, within]), opts.timeout ?? 15000)
  }

  /** Clicks the element (WebDriver's own click: real pointer events at its centre). */
  async click(name, opts = {}) {
    const el = name && name[ELEMENT] ? name : await this.find(name, opts)
    // As a person waits for a greyed-out control (a button whose form is still being saved, a box
    // not yet editable) to come back before clicking it.
    await until(`${show(name && name[ELEMENT] ? 'the element' : name)} to be enabled`, () => this.s.run(ENABLED, [el]), opts.timeout ?? 15000)
    // As a person scrolls a list to what is at its edge (WebDriver scrolls the page, not inner lists).
    await this.s.run("arguments[0].scrollIntoView({ block: 'nearest' })", [el])
    await this.s.call('POST', `/element/${el[ELEMENT]}/click`, {})
    return el
  }

  /** A click at `x`, `y` pixels from the element's top left corner (a line of a text box, say). */
  async clickAt(el, x, y) {
    await this.s.run("arguments[0].scrollIntoView({ block: 'nearest' })", [el])
    const r = await this.s.run('const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]', [el])
    const origin = { [ELEMENT]: el[ELEMENT] }
    const move = { type: 'pointerMove', origin, x: Math.round(x - r[0] / 2), y: Math.round(y - r[1] / 2) }
    await this.s.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [move, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }],
    })
    await this.s.request('DELETE', '/actions')
  }

  async type(label, text, { clear = true, ...opts } = {}) {
    const el = label && label[ELEMENT] ? label : await this.field(label, opts)
    if (clear) await this.s.call('POST', `/element/${el[ELEMENT]}/clear`, {})
    await this.s.call('POST', `/element/${el[ELEMENT]}/value`, { text })
    return el
  }

  async value(label) {
    const el = await this.field(label)
    return this.s.run('const e = arguments[0]; return e.isContentEditable ? e.innerText : e.value', [el])
  }

  /** Key strokes to whatever has focus, where its caret is (sending keys to an element moves it). */
  async keys(text) {
    const actions = []
    for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key })
    await this.s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] })
  }

  text(within) {
    return this.s.run('const w = arguments[0]; const r = typeof w === "string" ? document.querySelector(w) : w; return (r || document.body).innerText', [within ?? null])
  }

  async hasText(what) {
    const text = await this.text()
    return what instanceof RegExp ? what.test(text) : text.includes(what)
  }

  waitText(what, { timeout = 20000 } = {}) {
    return until(`the text ${show(what)}`, () => this.hasText(what), timeout)
  }

  waitGone(what, { timeout = 20000 } = {}) {
    return until(`${show(what)} to go`, async () => !(await this.hasText(what)), timeout)
  }

  /** The visible text of the message frame whose title holds `titlePart` ('' when none has loaded). */
  frameText(titlePart = '') {
    return this.s.run(
      `const f = Array.from(document.querySelectorAll('iframe')).find((f) => (f.title || '').includes(arguments[0]))
       return f && f.contentDocument && f.contentDocument.body ? f.contentDocument.body.innerText : ''`,
      [titlePart],
    )
  }

  async shot(step) {
    this.step += 1
    const file = join(this.shots, `${String(this.step).padStart(2, '0')}-${step}.png`)
    writeFileSync(file, await this.s.screenshot())
    console.log(`  screenshot ${file}`)
    return file
  }

  async addPasswordAccount({ name = `Test ${this.user.login}`, password = this.user.password } = {}) {
    const p = this.peers
    await this.type('Email address', this.user.address)
    await this.type('Password or app password', password)
    await this.type('Your name (optional)', name)
    if ((await this.run("return document.querySelector('.add-account__servers') === null")) === true) await this.click('Advanced: server settings')
    await this.fillServer('Incoming mail (IMAP)', '127.0.0.1', p.IMAPS_PORT, 'TLS')
    await this.fillServer('Outgoing mail (SMTP)', '127.0.0.1', p.SUBMISSION_PORT, 'STARTTLS')
    await this.click('Add account', { role: 'button' })
  }

  async fillServer(legend, host, port, security) {
    const within = await until(`the fieldset ${legend}`, () =>
      this.s.run(`return Array.from(document.querySelectorAll('fieldset')).find((f) => f.querySelector('legend')?.textContent.trim() === arguments[0]) || null`, [legend]),
    )
    await this.type('Server', host, { within })
    await this.type('Port', String(port), { within })
    const select = await this.field('Security', { within })
    // A closed list's options have no box on the page; WebDriver chooses an option by clicking it.
    const option = await this.s.run('return Array.from(arguments[0].options).find((o) => o.text === arguments[1]) || null', [select, security])
    if (!option) throw new Error(`${legend}: no security choice ${security}`)
    await this.click(option)
    const chosen = await this.s.run('return arguments[0].selectedOptions[0]?.text', [select])
    if (chosen !== security) throw new Error(`${legend}: security is ${chosen}, not ${security}`)
  }

  /** A later launch beside the running program; resolves with its exit status. */
  launchAgain(args) {
    const child = spawn(this.program, args, { env: this.env, stdio: 'inherit' })
    return new Promise((resolve) => child.on('exit', resolve))
  }

  async tray(label) {
    const status = await this.launchAgain(['--test-tray', label])
    if (status !== 0) throw new Error(`the tray has no item "${label}"`)
  }

  async quit() {
    await this.tray('Quit Tovik Mail')
    // The session's program has gone when the driver can no longer reach its page.
    await until('the program to end', async () => !(await this.s.request('GET', '/url').then((r) => r.ok, () => false)), 30000)
    await this.s.end()
    this.s = null
  }
}

function startKeyring(env) {
  // Our own keyring on the scenario's private session bus, so the stored passwords start empty too.
  // The daemon forks and keeps running; it ends with the bus (dbus-run-session's end).
  const started = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    env,
    input: 'e2e-keyring',
    stdio: ['pipe', 'ignore', 'pipe'],
    timeout: 20000,
  })
  if (started.status !== 0) throw new Error(`gnome-keyring-daemon: ${started.stderr}`)
  // Asked before the forked daemon holds its name, the bus would start a second, locked one (with the
  // bus's own HOME) for the asker: so wait for the name without asking for the service.
  const owned = () =>
    /true/.test(
      spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { env, encoding: 'utf8', timeout: 5000 }).stdout ?? '',
    )
  return { probe: () => owned() && spawnSync('secret-tool', ['search', '--all', 'service', 'tovik-e2e-probe'], { env, timeout: 5000 }).status === 0 }
}

function startTray(env) {
  // A desktop's tray, as a panel runs one: python3-dbusmock's StatusNotifierWatcher with a host, so a
  // hidden window stays hidden and closing the window keeps the program, as on such a desktop.
  const template = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'status_notifier_watcher.py')
  const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', template], { env, stdio: 'ignore' })
  const owned = () =>
    /true/.test(
      spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher'], { env, encoding: 'utf8', timeout: 5000 }).stdout ?? '',
    )
  return { owned, stop: () => child.kill() }
}

/**
 * Runs one scenario: `number` names its mailbox user (e2e<number>) on the test servers. Sets up the
 * profile, the keyring and the first program start, calls `body(app)`, and always cleans up; exits
 * with 1 on any failure (after a last screenshot when it can).
 */
export async function scenario(name, number, body) {
  const [program, peersFile, outDir] = process.argv.slice(2)
  let app
  let driver
  let keyring
  let tray
  let failed = false
  const home = mkdtempSync(join(tmpdir(), `tovik-e2e-${number}-`))
  try {
    if (!program || !existsSync(program)) throw new Error(`no program at ${program}`)
    const peers = readPeers(peersFile)
    if (!process.env.DISPLAY) throw new Error('no display: run under xvfb-run')
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('no session bus: run under dbus-run-session')
    const shots = join(outDir, name)
    rmSync(shots, { recursive: true, force: true })
    mkdirSync(shots, { recursive: true })
    const env = profileEnv(home, {
      XDG_RUNTIME_DIR: join(home, 'run'),
      // The sanitizer build's GTK leaves its process-lifetime caches; the leak check skips those.
      ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
    })
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 })
    keyring = startKeyring(env)
    await until('the Secret Service', () => keyring.probe())
    tray = startTray(env)
    await until('the tray', () => tray.owned())
    const dialogsDir = join(home, 'dialogs')
    mkdirSync(join(dialogsDir, 'pick'), { recursive: true })
    const dialogs = {
      /** The files (paths) the next open dialog chooses, copied in under their own names. */
      pick(files) {
        rmSync(join(dialogsDir, 'pick'), { recursive: true, force: true })
        mkdirSync(join(dialogsDir, 'pick'))
        for (const f of files) copyFileSync(f, join(dialogsDir, 'pick', basename(f)))
      },
      /** The path a save dialog chose for `fileName` (whether it was written yet or not). */
      saved: (fileName) => join(dialogsDir, 'saved', fileName),
    }
    const login = `e2e${number}`
    const user = { login, address: `${login}@example.test`, password: `${login}-pass` }
    driver = await startDriver({ env })
    const baseArgs = ['--automation', '--test-ca', peers.CA_FILE, '--test-web-cert', join(peers.TLS_DIR, 'server.crt'), '--test-dialogs', dialogsDir,
      '--test-dav-port', peers.DAV_PORT, '--test-sieve-port', peers.SIEVE_PORT]
    app = new App({ driver, program, env, peers, user, home, shots, dialogs, baseArgs })
    await app.launch()
    await body(app)
    console.log(`ok - scenario ${name}`)
  } catch (error) {
    failed = true
    console.error(`not ok - ${name}: ${error.stack ?? error.message}`)
    if (app?.s) await app.shot('failed').catch(() => {})
  } finally {
    if (app?.s) await app.s.end()
    await driver?.stop()
    tray?.stop()
    await removeProfile(home)
  }
  process.exit(failed ? 1 : 0)
}
