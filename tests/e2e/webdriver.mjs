// The W3C WebDriver client every test and benchmark of the desktop program's own web view uses: starts
// WebKitWebDriver on a free port and opens a session that launches the program (the test build, with
// automation allowed), then speaks the protocol's JSON over HTTP. No dependency beyond Node.
//
//   const env = profileEnv(home)                          // an empty profile in the folder home
//   const driver = await startDriver({ env })             // WebKitWebDriver with that environment
//   const s = await driver.session(program, ['--automation', ...])   // launches the program
//   await s.run('return document.title'); await s.call('GET', '/url'); await s.end()
//   await driver.stop()
import { spawn } from 'node:child_process'
import { readdirSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** The fields of /proc/PID/stat after the command name (which is in parentheses and may hold
 * anything): [state, ppid, …]; none once the process has gone. */
function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  } catch {
    return null
  }
}

/** The processes below `pid` (its children first, then theirs, and so on) as { pid, start }, read
 * from /proc. */
export function descendants(pid) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const fields = statFields(name)
    if (fields) parents.set(Number(name), { ppid: Number(fields[1]), start: fields[19] })
  }
  const found = []
  const queue = [pid]
  while (queue.length > 0) {
    const parent = queue.shift()
    for (const [child, { ppid, start }] of parents) {
      if (ppid === parent) {
        found.push({ pid: child, start })
        queue.push(child)
      }
    }
  }
  return found
}

/** Whether the process is still running: an ended one no one has reaped yet is not, nor a new one
 * that took its number. */
function alive({ pid, start }) {
  const fields = statFields(pid)
  return fields !== null && fields[0] !== 'Z' && fields[19] === start
}

/** The key WebDriver uses for an element reference in JSON. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export function freePort() {
  return new Promise((resolve) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/**
 * The environment of a program whose profile is the folder `home`: HOME and the XDG configuration,
 * data and cache folders inside it, so nothing of the user's own is read or written; `extra` on top.
 */
export function profileEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ...extra,
  }
}

/** Polls `check` every `every` ms until it gives a truthy value (returned); throws after `ms`. */
export async function until(what, check, ms = 20000, every = 100) {
  const end = Date.now() + ms
  let last
  for (;;) {
    try {
      const value = await check()
      if (value) return value
    } catch (error) {
      last = error
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`)
    await sleep(every)
  }
}

/**
 * Removes a test's temporary profile. The web view's processes end after the program and, on a busy
 * machine, may still be writing their caches into it for seconds: tried again for up to a minute, and
 * a profile that still cannot go is reported and left, since the test's outcome does not depend on it.
 */
export async function removeProfile(home) {
  for (let attempt = 0; ; attempt++) {
    try {
      rmSync(home, { recursive: true, force: true })
      return
    } catch (error) {
      if (attempt >= 120) {
        console.error(`# left ${home} behind: ${error.message}`)
        return
      }
      await sleep(500)
    }
  }
}

/**
 * Runs a browser test's `main` and exits: 0 when it passed, 1 with "not ok - <why>" when it threw.
 * `left()` gives what is still open at the end ({ session, driver, home }); either way the session is
 * ended, the driver stopped and the profile removed.
 */
export async function runScenario(main, left) {
  let failed = false
  try {
    await main()
  } catch (error) {
    console.error(`not ok - ${error.message}`)
    failed = true
  } finally {
    const { session, driver, home } = left()
    await session?.end()
    await driver?.stop()
    await removeProfile(home)
  }
  process.exit(failed ? 1 : 0)
}

/** One line per passed check, as the other tests of the program print them; throws on a failed one. */
export function check(ok, text) {
  if (!ok) throw new Error(text)
  console.log(`ok - ${text}`)
}

/**
 * `timeout`: how long one request may take (ms), unless the request says otherwise; `output`: where
 * the driver's standard output goes ('inherit' or 'ignore'). `pid` is the driver's process, whose
 * children are the program and its WebKit processes; `stop()` ends it and resolves once it has gone.
 */
export async function startDriver({ env, timeout = 25000, output = 'inherit' }) {
  const port = await freePort()
  const base = `http://127.0.0.1:${port}`
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', output, 'inherit'] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false))

  /** { ok, value } of one request; `path` is absolute ("/session/..."). */
  async function request(method, path, body, ms = timeout) {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    })
    return { ok: response.ok, value: (await response.json()).value }
  }

  async function session(program, args = ['--automation'], scriptTimeout = 20000) {
    const created = await request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
    })
    if (!created.ok) throw new Error(`the session: ${JSON.stringify(created.value)}`)
    const id = created.value.sessionId
    const s = {
      id,
      /** { ok, value } of a request under this session; `path` is relative ("/url"). */
      request: (method, path = '', body, ms) => request(method, `/session/${id}${path}`, body, ms),
      async call(method, path, body, ms) {
        const { ok, value } = await s.request(method, path, body, ms)
        if (!ok) throw new Error(`${method} ${path}: ${JSON.stringify(value)}`)
        return value
      },
      run: (script, args = []) => s.call('POST', '/execute/sync', { script, args }),
      runAsync: (script, args = []) => s.call('POST', '/execute/async', { script, args }),
      screenshot: async () => Buffer.from(await s.call('GET', '/screenshot'), 'base64'),
      end: () => s.request('DELETE').catch(() => {}),
    }
    await s.call('POST', '/timeouts', { script: scriptTimeout })
    return s
  }

  // The driver ends the program it launched when the session ends. On a busy machine it can be gone
  // itself before it has, and a program left running would keep its single-instance name from the
  // test's next start: what is still there after the driver has ended gets 30 s to end on its own (the
  // sanitizers' exit checks take a while) and is then killed.
  async function stop() {
    const launched = descendants(child.pid)
    child.kill()
    await exited
    for (let i = 0; i < 300 && launched.some(alive); i++) await sleep(100)
    for (const { pid } of launched.filter(alive)) {
      console.error(`# the driver left process ${pid} running: killed`)
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // It ended just now.
      }
    }
  }

  return { base, pid: child.pid, request, session, stop }
}
