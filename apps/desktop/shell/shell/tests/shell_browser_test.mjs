// End-to-end check of the desktop program under a virtual display, driven by WebKitWebDriver over its
// W3C WebDriver protocol: the interface loads from the custom scheme under its content security
// policy, a command round-trips through the bridge, an event reaches the page (a second launch hands
// its mailto: link over), and a screenshot shows the interface.
//
//   node shell_browser_test.mjs <tovik-mail-test> <screenshot.png>
// Run inside `xvfb-run -a dbus-run-session`.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { check, descendants, profileEnv, runScenario, sleep, startDriver, until } from '../../../../../tests/e2e/webdriver.mjs'

const [program, screenshot] = process.argv.slice(2)
const home = mkdtempSync(join(tmpdir(), 'tovik-shell-'))
const env = profileEnv(home)

let driver
let s
const call = (method, path, body) => s.call(method, path, body)
const run = (script, args) => s.run(script, args)
const runAsync = (script, args) => s.runAsync(script, args)

async function main() {
  driver = await startDriver({ env })
  s = await driver.session(program, ['--automation', '--test-bridge'])

  await until('the interface', async () => (await run('return document.readyState')) === 'complete')
  const url = await call('GET', '/url')
  check(url.startsWith('tovik://app/'), `the page comes from the custom scheme (${url})`)
  await until('the interface to render', () => run("return document.getElementById('root')?.childElementCount > 0"))
  check(true, 'the interface renders into #root')

  // The policy header is in force: an inline script is refused and reported.
  const refused = await runAsync(`
    const done = arguments[arguments.length - 1]
    document.addEventListener('securitypolicyviolation', (e) => done({ directive: e.effectiveDirective, ran: !!window.__inline }), { once: true })
    const s = document.createElement('script')
    s.textContent = 'window.__inline = true'
    document.head.appendChild(s)
    setTimeout(() => done({ directive: null, ran: !!window.__inline }), 5000)`)
  check(refused.directive === 'script-src-elem' && !refused.ran, `an inline script is refused (${JSON.stringify(refused)})`)

  const invoke = (command, args) => runAsync(`
    const done = arguments[arguments.length - 1]
    window.__TOVIK_TEST__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }))`, [command, args])
  // [] on the empty store; until the accounts module lands, its stand-in's error record comes back.
  const accounts = await invoke('list_accounts', {})
  const standIn = accounts.e && typeof accounts.e.kind === 'string' && typeof accounts.e.message === 'string'
  check((Array.isArray(accounts.v) && accounts.v.length === 0) || standIn, `list_accounts round-trips (${JSON.stringify(accounts)})`)
  const settings = await invoke('get_settings', {})
  check(settings.v && typeof settings.v === 'object' && !Array.isArray(settings.v), `get_settings answers from the store (${JSON.stringify(settings).slice(0, 80)})`)
  const unknown = await invoke('no_such_command', {})
  check(typeof unknown.e === 'string' && unknown.e.includes('no_such_command'), `an unknown command is refused (${JSON.stringify(unknown)})`)

  // An event: a later launch hands its mailto: link to this instance, which sends it to the page.
  await run(`window.__events = []; window.__TOVIK_TEST__.listen('mail://mailto', (p) => window.__events.push(p))`)
  const second = spawn(program, ['mailto:someone@example.org?subject=Hi'], { env, stdio: 'inherit' })
  const status = await new Promise((resolve) => second.on('exit', resolve))
  check(status === 0, 'a second launch hands over and ends')
  const events = await until('the mailto event', async () => {
    const e = await run('return window.__events')
    return e.length > 0 ? e : null
  })
  check(JSON.stringify(events).includes('someone@example.org'), `the event reaches the page (${JSON.stringify(events)})`)

  // Navigation stays inside the interface: an ftp target is refused, and a new window never opens.
  const opened = await run(`const w = window.open('https://example.org/', '_blank'); location.href = 'ftp://example.org/f'; return w === null`)
  await sleep(300)
  const after = await call('GET', '/url')
  const handles = await call('GET', '/window/handles')
  check(opened && after.startsWith('tovik://app/') && handles.length === 1, `navigation and new windows are refused (${after}, ${handles.length} window)`)

  const png = await call('GET', '/screenshot')
  writeFileSync(screenshot, Buffer.from(png, 'base64'))
  check(png.length > 1000, `screenshot written to ${screenshot}`)

  // Drawn as released, the program's own process brings up no OpenGL: none of the software
  // renderer's threads that this session, which composites, starts in it under a virtual display.
  const composited = renderThreads(programPid())
  await s.end()
  await until('the first program to end', () => programPid() === null)
  s = await driver.session(program, ['--automation', '--release-rendering', '--test-bridge'])
  await until('the interface drawn as released', () => run("return document.getElementById('root')?.childElementCount > 0"))
  const released = renderThreads(programPid())
  check(released === 0, `drawn as released, no OpenGL renderer threads in the program (${released}; composited: ${composited})`)
}

// The program the driver launched (its one child; WebKit's processes are the program's), or null once
// it has gone.
function programPid() {
  return descendants(driver.pid)[0]?.pid ?? null
}

// Threads of Mesa's software OpenGL renderer ("llvmpipe-0", ...) in a process.
function renderThreads(pid) {
  let n = 0
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').startsWith('llvmpipe')) ++n
    } catch {}
  }
  return n
}

await runScenario(main, () => ({ session: s, driver, home }))
