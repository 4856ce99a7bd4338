// The W3C WebDriver client every test of the desktop program's own web view uses: starts
// WebKitWebDriver on a free port and opens a session that launches the program (the test build, with
// automation allowed), then speaks the protocol's JSON over HTTP. No dependency beyond Node.
//
//   const driver = await startDriver({ env })             // WebKitWebDriver with that environment
//   const s = await driver.session(program, ['--automation', ...])   // launches the program
//   await s.run('return document.title'); await s.call('GET', '/url'); await s.end()
//   await driver.stop()
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** The key WebDriver uses for an element reference in JSON. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

function freePort() {
  return new Promise((resolve) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** Polls `check` every 100 ms until it gives a truthy value (returned); throws after `ms`. */
export async function until(what, check, ms = 20000) {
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
    await sleep(100)
  }
}

/** One line per passed check, as the other tests of the program print them; throws on a failed one. */
export function check(ok, text) {
  if (!ok) throw new Error(text)
  console.log(`ok - ${text}`)
}

export async function startDriver({ env, timeout = 25000 }) {
  const port = await freePort()
  const base = `http://127.0.0.1:${port}`
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] })
  await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false))

  /** { ok, value } of one request; `path` is absolute ("/session/..."). */
  async function request(method, path, body) {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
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
      request: (method, path = '', body) => request(method, `/session/${id}${path}`, body),
      async call(method, path, body) {
        const { ok, value } = await s.request(method, path, body)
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

  return { base, request, session, stop: () => child.kill() }
}
