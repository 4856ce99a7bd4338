// Start-up of the desktop program under a virtual display, empty profile each run: the time from
// asking WebKitWebDriver for a session (it starts the program at once) to the interface's first
// contentful paint, read from the page's paint timing, and the memory of the program with its WebKit
// processes: the peak resident size of each (VmHWM) summed, and the proportional set size (Pss) summed
// after a second of idling. Medians of several runs; the last run's screenshot is saved.
//
//   xvfb-run -a dbus-run-session -- node bench/shell_start.mjs <tovik-mail-test> [runs] [screenshot.png]
// It drives the test build of the program (the release program refuses automation).
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const [program, runsText = '7', screenshot = join(tmpdir(), 'tovik-shell-start.png')] = process.argv.slice(2)
const RUNS = Number(runsText)
const LIMITS = { paintMs: 700, pssMiB: 143 }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function freePort() {
  return new Promise((resolve) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

function children(pid) {
  const out = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid) out.push(Number(entry))
    } catch {}
  }
  return out
}

function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)]
}

function kib(file, field) {
  try {
    const m = readFileSync(file, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function once(last) {
  const home = mkdtempSync(join(tmpdir(), 'tovik-start-'))
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') }
  const port = await freePort()
  const base = `http://127.0.0.1:${port}`
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] })
  const call = async (method, path, body) => {
    const r = await fetch(`${base}${path}`, { method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(25000) })
    const reply = await r.json()
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`)
    return reply.value
  }
  for (let i = 0; ; ++i) {
    if (await fetch(`${base}/status`).then((r) => r.ok, () => false)) break
    if (i > 200) throw new Error('WebKitWebDriver did not start')
    await sleep(25)
  }
  const asked = Date.now()
  const { sessionId } = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
  })
  const run = (script) => call('POST', `/session/${sessionId}/execute/sync`, { script, args: [] })
  let painted
  for (let i = 0; !painted; ++i) {
    painted = await run(`const p = performance.getEntriesByName('first-contentful-paint')[0];
      return p && document.querySelector('#root')?.childElementCount ? performance.timeOrigin + p.startTime : null`)
    if (i > 400) throw new Error('no first contentful paint')
    if (!painted) await sleep(25)
  }
  await sleep(1000)
  const pids = tree(driver.pid).slice(1) // the program and its WebKit processes, not the driver
  const peakMiB = pids.reduce((s, p) => s + kib(`/proc/${p}/status`, 'VmHWM'), 0) / 1024
  const pssMiB = pids.reduce((s, p) => s + kib(`/proc/${p}/smaps_rollup`, 'Pss'), 0) / 1024
  if (last) writeFileSync(screenshot, Buffer.from(await call('GET', `/session/${sessionId}/screenshot`), 'base64'))
  await call('DELETE', `/session/${sessionId}`).catch(() => {})
  driver.kill()
  await new Promise((r) => driver.once('exit', r))
  // The program is single-instance on the session bus: the next run's program must not find this one.
  for (const p of pids) try { process.kill(p, 'SIGTERM') } catch {}
  for (let i = 0; i < 200 && pids.some((p) => { try { process.kill(p, 0); return true } catch { return false } }); ++i)
    await sleep(25)
  rmSync(home, { recursive: true, force: true })
  return { paintMs: painted - asked, peakMiB, pssMiB, processes: pids.length }
}

const results = []
await once(false) // warms the disk cache; not counted
for (let i = 0; i < RUNS; ++i) {
  const r = await once(i === RUNS - 1)
  results.push(r)
  console.log(`run ${i + 1}: first paint ${r.paintMs.toFixed(0)} ms, peak RSS ${r.peakMiB.toFixed(1)} MiB, ` +
    `idle PSS ${r.pssMiB.toFixed(1)} MiB over ${r.processes} processes`)
}
const paint = median(results.map((r) => r.paintMs))
const peak = median(results.map((r) => r.peakMiB))
const pss = median(results.map((r) => r.pssMiB))
console.log(`median of ${RUNS}: exec to first contentful paint ${paint.toFixed(0)} ms (limit ${LIMITS.paintMs}), ` +
  `peak RSS ${peak.toFixed(1)} MiB, idle PSS ${pss.toFixed(1)} MiB (limit ${LIMITS.pssMiB})`)
console.log(`screenshot: ${screenshot}`)
