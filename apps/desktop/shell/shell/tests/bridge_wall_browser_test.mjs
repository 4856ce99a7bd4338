// The second wall around the command bridge, in the desktop program's own web view (WebKitGTK under a
// virtual display, driven by WebKitWebDriver), with the test's own frame in the interface's page:
// same-origin like a mail frame, but with scripts (and top navigation and pop-ups) allowed, for this
// test only. A script in that frame finds neither the bridge nor its message handler, cannot get the
// bridge's port, and invokes no command; a navigation that the frame starts by itself opens nothing
// outside, while a click on a link in it does. The program runs without the test surface of the bridge, as it is shipped.
//
//   node bridge_wall_browser_test.mjs <tovik-mail-test>
// Run inside `xvfb-run -a dbus-run-session`.
import { existsSync, mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { check, ELEMENT, profileEnv, runScenario, sleep, startDriver, until } from '../../../../../tests/e2e/webdriver.mjs'

const [program] = process.argv.slice(2)
const home = mkdtempSync(join(tmpdir(), 'tovik-wall-'))
const env = profileEnv(home)
const opened = join(home, 'opened.txt')
const openedLinks = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [])

let driver
let s
const call = (method, path, body) => s.call(method, path, body)
const run = (script, args) => s.run(script, args)
const runAsync = (script, args) => s.runAsync(script, args)

async function main() {
  driver = await startDriver({ env })
  s = await driver.session(program, ['--automation', '--test-opened', opened])
  await until('the interface to render', () => run("return document.getElementById('root')?.childElementCount > 0"))

  // The interface took the bridge at its start: the page's own world holds no way to a command now.
  const top = await run(`return {
    bridge: typeof window.__TOVIK_BRIDGE__, test: typeof window.__TOVIK_TEST__,
    handler: typeof window.webkit?.messageHandlers?.tovik, deliver: typeof window.__tovikDeliver }`)
  check(top.bridge === 'undefined' && top.test === 'undefined' && top.handler === 'undefined' && top.deliver === 'undefined',
    `the page's world holds neither the bridge nor its handler once the interface took it (${JSON.stringify(top)})`)

  await run(`
    const f = document.createElement('iframe')
    f.id = 'wall'
    f.setAttribute('sandbox', 'allow-same-origin allow-scripts allow-popups allow-top-navigation')
    f.srcdoc = '<p>mail</p><a id="link" target="_blank" href="https://example.org/clicked">a link</a>'
    document.body.appendChild(f)`)
  await until('the frame', () => run(`return document.getElementById('wall')?.contentDocument?.getElementById('link') != null`))
  const frame = await call('POST', '/element', { using: 'css selector', value: 'iframe#wall' })
  await call('POST', '/frame', { id: { [ELEMENT]: frame[ELEMENT] } })

  // Every way a script of the frame could try: the page's globals, the handler, the port's hand-over
  // (offered again and taken with a port of its own), and a command over what it got.
  const tries = await runAsync(`
    const done = arguments[arguments.length - 1]
    const seen = {
      bridge: typeof top.__TOVIK_BRIDGE__, test: typeof top.__TOVIK_TEST__,
      ownHandler: typeof window.webkit?.messageHandlers?.tovik, topHandler: typeof top.webkit?.messageHandlers?.tovik,
      deliver: typeof top.__tovikDeliver,
    }
    let port = null
    const steal = (e) => { port = e.ports[0] ?? null; e.preventDefault() }
    top.document.addEventListener('tovik-bridge-port', steal, true)
    top.document.dispatchEvent(new top.Event('tovik-bridge-ready'))
    top.document.removeEventListener('tovik-bridge-port', steal, true)
    seen.handedAgain = port !== null
    const mine = new top.MessageChannel()
    seen.ownOfferTaken = !top.document.dispatchEvent(new top.MessageEvent('tovik-bridge-port', { ports: [mine.port2], cancelable: true }))
    const answers = []
    mine.port1.onmessage = (m) => answers.push(m.data)
    if (port) port.onmessage = (m) => answers.push(m.data)
    const ask = { id: 1, text: JSON.stringify({ command: 'list_accounts', args: {} }) }
    mine.port1.postMessage(ask)
    if (port) port.postMessage(ask)
    setTimeout(() => done({ ...seen, answers }), 2000)`)
  check(tries.bridge === 'undefined' && tries.test === 'undefined' && tries.deliver === 'undefined',
    `a frame finds no bridge on the page (${JSON.stringify(tries)})`)
  check(tries.ownHandler === 'undefined' && tries.topHandler === 'undefined', 'a frame finds no message handler')
  check(!tries.handedAgain && !tries.ownOfferTaken, "a frame gets no port, and the bridge's world takes none from it")
  check(tries.answers.length === 0, `no command answers the frame (${JSON.stringify(tries.answers)})`)

  // A navigation of the whole page that the frame starts by itself (from a timer, long after any
  // input), then a click on its link. The clicked link reaching the opener shows that the earlier
  // navigation was decided before it.
  await run(`window.__moved = false; setTimeout(() => { window.__moved = true; top.location.href = 'https://example.org/timer' }, 1500)`)
  await until('the timer', () => run('return window.__moved === true'))
  await sleep(500)
  const link = await call('POST', '/element', { using: 'css selector', value: '#link' })
  await call('POST', `/element/${link[ELEMENT]}/click`, {})
  const links = await until('the clicked link to reach the opener', () => {
    const l = openedLinks()
    return l.includes('https://example.org/clicked') ? l : null
  })
  check(!links.includes('https://example.org/timer'), `a navigation the frame started itself opens nothing (${JSON.stringify(links)})`)
  await call('POST', '/frame/parent', {})
  const url = await call('GET', '/url')
  check(url.startsWith('tovik://app/'), `the page stays where it is (${url})`)
}

await runScenario(main, () => ({ session: s, driver, home }))
