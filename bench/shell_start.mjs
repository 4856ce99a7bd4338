// Start-up of the desktop program under a virtual display, in two profiles: an empty one, and one
// account holding 10,000 messages in ten folders (on the Dovecot of tests/peers). For each run: the time
// from asking WebKitWebDriver for a session (it starts the program at once) to the interface's first
// contentful paint and to the Inbox's first row painted, and the memory of the program with its WebKit
// processes once idle: the peak resident size of each (VmHWM) summed, and the proportional set size
// (Pss) summed, after the first synchronisation has ended and the processes have then been quiet for
// fifteen seconds (see IDLE_MS). Medians of several runs; the last run's screenshot of each profile is saved.
//
// The account's profile is made once, before anything is measured: the generated messages are written
// into the test user's maildir, the program (empty profile) adds the account through its own bridge
// command and runs its first synchronisation to the end, and that profile's files are the template each
// measured run starts from (the password stays in the test keyring). So every measured run is a start
// with 10,000 messages already in the store, followed by its first synchronisation against the server,
// which finds nothing new.
//
//   xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- \
//       node bench/shell_start.mjs <tovik-mail-test> [runs] [screenshot dir]
//       [--only=empty|account|none] [--detail] [--floor] [--no-screenshot] [--against=<other build>,...]
// It drives the test build of the program (the release program refuses automation), drawing as released;
// the screenshot comes from the display (Debian's python3-gi). The account's
// profile starts and stops its own test servers (as root, as they need; TOVIK_PEERS_PORT_OFFSET moves
// their ports); --detail prints, for every run, each process's memory by kind and by what is mapped (the heap and other
// anonymous memory, the database file, the program, WebKit's and other libraries) and, for the
// program, where the page's time went; --floor measures first a bare GTK program with one web view
// and a one-line page beside it, with the default hardware acceleration policy and with none, for
// what WebKitGTK costs here before any of the program's own, then starts that floor drawn as the
// program draws (without OpenGL) in every round of the program too, and prints the program's share
// above it: the first row's time after the floor's first paint and the idle memory above the floor's,
// each the median of the rounds' differences (a busy machine moves both alike; the rounds of one run
// here moved the floor's first paint between 600 and 860 ms). --against names other builds of the program
// (an older one, say) that each round also starts, in turns with the first (which one goes first
// alternates by round), so that both meet the same drift of a busy machine; the medians of the
// rounds' differences follow.
import { execFileSync, spawn } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { profileEnv, sleep, startDriver, until } from '../tests/e2e/webdriver.mjs'

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'))
const [program, runsText = '7', shots = tmpdir()] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const RUNS = Number(runsText)
const ONLY = flags.find((f) => f.startsWith('--only='))?.slice(7)
const DETAIL = flags.includes('--detail')
const FLOOR = flags.includes('--floor')
const SHOT = !flags.includes('--no-screenshot')
const AGAINST = flags.find((f) => f.startsWith('--against='))?.slice(10)
const MESSAGES = 10000
const LIMITS = { paintMs: 700, rowMs: 1000, pssMiB: 143 }
const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..')
const APP_ID = 'org.tovik.Mail'
// How often a probe of the page or of a process is repeated while waiting (ms).
const POLL_MS = 25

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

// Clock ticks of user and system time the processes have used.
function cpuTicks(pids) {
  let sum = 0
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8')
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      sum += Number(f[11]) + Number(f[12])
    } catch {}
  }
  return sum
}

// When a process was started, on the clock of Date.now() (to the kernel's clock tick, 10 ms).
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19])
  const now = Date.now()
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
  return now - (uptime * 1000 - ticks * 10)
}

function detail(pids) {
  return pids.flatMap((p) => {
    let name = '?'
    try {
      name = readFileSync(`/proc/${p}/comm`, 'utf8').trim()
    } catch {}
    const f = (k) => (kib(`/proc/${p}/smaps_rollup`, k) / 1024).toFixed(1)
    return [`    ${name.padEnd(16)} Pss ${f('Pss').padStart(6)} MiB (anon ${f('Pss_Anon')}, file ${f('Pss_File')}, ` +
      `shmem ${f('Pss_Shmem')}), threads ${readThreads(p)}`, `      ${split(p)}`]
  })
}

// A process's Pss by what is mapped: the heap and other anonymous memory, thread stacks, the store's
// database file read through its memory map (and its log and shared index), the program itself (the
// embedded interface is part of it), WebKit's and JavaScriptCore's libraries, other libraries.
function split(p) {
  let text = ''
  try {
    text = readFileSync(`/proc/${p}/smaps`, 'utf8')
  } catch {
    return ''
  }
  const sums = new Map()
  let kind = 'anon'
  for (const line of text.split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/)
    if (head) {
      const path = head[1]
      kind = path === '' ? 'anon' : path === '[heap]' ? 'heap' : path.startsWith('[stack') ? 'stack'
        : /mail\.db$/.test(path) ? 'database' : /mail\.db-(wal|shm)$/.test(path) ? 'database log'
        : /tovik-mail/.test(path) ? 'program' : /libwebkit|libjavascriptcore/.test(path) ? 'webkit libraries'
        : path.startsWith('[') || path.startsWith('/memfd:') || path.startsWith('/dev/') ? 'anon'
        : /\.so/.test(path) ? 'other libraries' : 'other files'
      continue
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/)
    if (pss) sums.set(kind, (sums.get(kind) ?? 0) + Number(pss[1]))
  }
  return [...sums].filter(([, v]) => v >= 512).sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${(v / 1024).toFixed(1)}`).join(', ')
}

function readThreads(p) {
  try {
    return readFileSync(`/proc/${p}/status`, 'utf8').match(/^Threads:\s+(\d+)/m)?.[1] ?? '?'
  } catch {
    return '?'
  }
}

// Pages no other process maps. Pss and this move with what else runs on the machine (other programs
// with WebKit share its libraries' pages); the anonymous share (Pss_Anon) does not, and is what to
// compare between runs on a busy machine.
function privateMiB(pids) {
  return pids.reduce((sum, p) => sum + kib(`/proc/${p}/smaps_rollup`, 'Private_Clean') +
    kib(`/proc/${p}/smaps_rollup`, 'Private_Dirty'), 0) / 1024
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// The page's own clock when the first message row has been laid out and a frame has gone by; a
// watcher put on the page at the first look catches the row as it comes.
const ROW_PROBE = `
  const stamp = () => {
    if (window.__benchRow !== undefined) return
    window.__benchRow = null
    requestAnimationFrame(() => setTimeout(() => { window.__benchRow = performance.timeOrigin + performance.now() }, 0))
  }
  if (!window.__benchWatch && document.body) {
    window.__benchWatch = new MutationObserver(() => { if (document.querySelector('.message-row')) stamp() })
    window.__benchWatch.observe(document.body, { childList: true, subtree: true })
  }
  if (window.__TOVIK_TEST__ && !window.__benchSync) {
    window.__benchSync = []
    window.__TOVIK_TEST__.listen('mail://sync-status', (s) => window.__benchSync.push(s.state))
  }
  if (document.querySelector('.message-row')) stamp()
  return window.__benchRow ?? null`

// Where the page's time went, from its navigation's start (ms): the start page answered, the start-up
// script fetched, the document parsed (the module script has run by then), the first contentful
// paint.
const TIMELINE_PROBE = `const n = performance.getEntriesByType('navigation')[0]
  const script = performance.getEntriesByType('resource').find((r) => /\\/assets\\/index-[^/]*\\.js$/.test(r.name))
  const fcp = performance.getEntriesByName('first-contentful-paint')[0]
  return { page: n?.responseEnd ?? null, script: script?.responseEnd ?? null, parsed: n?.domContentLoadedEventEnd ?? null,
    paint: fcp?.startTime ?? null, origin: performance.timeOrigin }`

const PAINT_PROBE = `const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p && document.querySelector('#root')?.childElementCount ? performance.timeOrigin + p.startTime : null`

// The test build drawing as the released program does (without OpenGL). WebKitWebDriver's own
// screenshots never come back from a web view drawn that way (WebKitGTK 2.50), so the screenshot is
// taken from the virtual display itself.
const PROGRAM_ARGS = ['--automation', '--release-rendering', '--test-bridge']

const GRAB_PY = `import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
x, y, w, h = (int(float(v)) for v in sys.argv[1:5])
root = Gdk.get_default_root_window()
if root.get_width() < x + w or root.get_height() < y + h:
    sys.exit('the virtual display is smaller than the window: start xvfb-run with -s "-screen 0 1280x1024x24"')
Gdk.pixbuf_get_from_window(root, x, y, w, h).savev(sys.argv[5], 'png', [], [])`

function grab(rect, file) {
  execFileSync('/usr/bin/python3', ['-c', GRAB_PY, rect.x, rect.y, rect.width, rect.height, file].map(String),
    { stdio: ['ignore', 'ignore', 'inherit'] })
}

async function withProgram(env, body, binary = program) {
  const driver = await startDriver({ env, output: 'ignore' })
  // The program and its WebKit processes, not the driver.
  const pids = () => tree(driver.pid).slice(1)
  let s
  try {
    const asked = Date.now()
    // WebDriver's own default script timeout; the template's long run sets its own.
    s = await driver.session(binary, PROGRAM_ARGS, 30000)
    return await body({
      asked,
      // The program itself, started by the driver once asked.
      started: startedAt(children(driver.pid)[0]),
      pids,
      run: s.run,
      runAsync: (script, args = [], ms = 25000) => s.call('POST', '/execute/async', { script, args }, ms + 5000),
      setScriptTimeout: (ms) => s.call('POST', '/timeouts', { script: ms }),
      screenshot: async (file) => grab(await s.call('GET', '/window/rect'), file),
    })
  } finally {
    const left = pids()
    await s?.end()
    await driver.stop()
    // The program is single-instance on the session bus: the next run's program must not find this one.
    for (const p of left) try { process.kill(p, 'SIGTERM') } catch {}
    for (let i = 0; i < 200 && left.some((p) => { try { process.kill(p, 0); return true } catch { return false } }); ++i)
      await sleep(POLL_MS)
  }
}

// Idle: the processes of the tree used at most 20 ms of processor time in the last second.
async function quiet(pids, ms = 60000) {
  const end = Date.now() + ms
  const deltas = []
  let last = cpuTicks(pids)
  while (Date.now() < end) {
    await sleep(250)
    const now = cpuTicks(pids)
    deltas.push(now - last)
    last = now
    if (deltas.length >= 4 && deltas.slice(-4).reduce((a, b) => a + b, 0) <= 2) return
  }
  console.log('  (the processes did not go quiet within a minute: measured anyway)')
}

// How long the processes are left quiet before their idle memory is read. WebKit gives back what its
// collector, allocator and compiler threads held some seconds after the last work (the web process of
// the program with the account falls by about 30 MiB between one and fifteen seconds); what a user's
// idle program holds is what is left then.
const IDLE_MS = 15000

async function once(env, { rows, shot, binary = program }) {
  return withProgram(env, async (s) => {
    // The row watcher goes on the page from the first look, beside the paint probe, so that rows are
    // stamped by the frame that draws them also when they come with the first paint or just after it;
    // a watcher put on only once the paint had been seen stamped those rows late.
    let paintAt = null
    let rowAt = null
    await until('the first contentful paint', async () => {
      if (rows && rowAt === null) rowAt = await s.run(ROW_PROBE)
      paintAt ??= await s.run(PAINT_PROBE)
      return paintAt !== null
    }, 15000, POLL_MS)
    if (rows) {
      rowAt ??= await until('the first message row', () => s.run(ROW_PROBE), 30000, POLL_MS)
      // The first synchronisation of this start: "syncing" then "idle" reach the page.
      await until('the first synchronisation', () => s.run('return (window.__benchSync ?? []).includes("idle")'), 120000, POLL_MS)
    }
    const timeline = DETAIL ? await s.run(TIMELINE_PROBE) : null
    await quiet(s.pids())
    await sleep(IDLE_MS)
    const pids = s.pids()
    const result = {
      timeline,
      asked: s.asked,
      startedMs: s.started - s.asked,
      paintMs: paintAt - s.asked,
      rowMs: rowAt === null ? null : rowAt - s.asked,
      peakMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/status`, 'VmHWM'), 0) / 1024,
      pssMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/smaps_rollup`, 'Pss'), 0) / 1024,
      privateMiB: privateMiB(pids),
      anonMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/smaps_rollup`, 'Pss_Anon'), 0) / 1024,
      processes: pids.length,
      detail: DETAIL ? detail(pids) : [],
    }
    if (shot) await s.screenshot(shot)
    return result
  }, binary)
}

// ---- the account's profile ----------------------------------------------------------------------------

function message(n) {
  const date = new Date(Date.UTC(2026, 10, 1) + n * 60000).toUTCString().replace('GMT', '+0000')
  const lines = Array.from({ length: 20 + (n * 7919) % 60 },
    (_, i) => `Line ${i} of message ${n}: the quick brown fox jumps over the lazy dog.`)
  return [`From: Sender ${n % 97} <sender${n % 97}@example.test>`, 'To: Dave <dave@example.test>',
    `Subject: Message number ${n} about the quarterly numbers`, `Date: ${date}`,
    `Message-ID: <${n}.bench@example.test>`, 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8',
    '', ...lines, ''].join('\r\n')
}

function readPeers(file) {
  return Object.fromEntries(readFileSync(file, 'utf8').split('\n').filter((l) => l.includes('='))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]))
}

// dave's mail on the test Dovecot: ten folders of 1,000 (the Inbox and Bench1 to Bench9; the program
// keeps the newest 1,000 of each folder), every third message seen, written straight into the maildirs
// and indexed once.
const FOLDERS = 10
function fill(peers) {
  const maildir = join(peers.PEERS_DIR, 'home', 'dave', 'Maildir')
  rmSync(maildir, { recursive: true, force: true })
  // The folders first, while Dovecot still owns every directory it writes.
  for (let f = 1; f < FOLDERS; ++f)
    execFileSync('doveadm', ['-c', peers.DOVECOT_CONF, 'mailbox', 'create', '-u', 'dave', `Bench${f}`])
  for (let n = 1; n <= MESSAGES; ++n) {
    const f = (n - 1) % FOLDERS
    const cur = join(f === 0 ? maildir : join(maildir, `.Bench${f}`), 'cur')
    if (n <= FOLDERS) mkdirSync(cur, { recursive: true })
    const m = message(n)
    writeFileSync(join(cur, `${1764547200 + n}.M${n}P1.bench,S=${Buffer.byteLength(m)}:2,${n % 3 ? '' : 'S'}`), m)
  }
  execFileSync('chown', ['-R', 'mailpeer:mailpeer', join(peers.PEERS_DIR, 'home', 'dave')])
  execFileSync('doveadm', ['-c', peers.DOVECOT_CONF, 'index', '-u', 'dave', '*'])
}

// The program adds the account through its bridge and synchronises it once; the profile it leaves is
// the template.
async function makeTemplate(peers, env, home) {
  await withProgram(env, async (s) => {
    await until('the bridge', () => s.run(PAINT_PROBE), 15000, POLL_MS)
    await s.run(ROW_PROBE)
    await s.setScriptTimeout(300000)
    const input = { email: 'dave@example.test', displayName: 'Dave', password: peers.PASS4,
      imap: { host: 'localhost', port: Number(peers.IMAPS_PORT), security: 'tls' },
      smtp: { host: 'localhost', port: Number(peers.SUBMISSIONS_PORT), security: 'tls' } }
    const added = await s.runAsync(`const done = arguments[arguments.length - 1]
      window.__TOVIK_TEST__.invoke('add_account', { input: arguments[0] }).then((a) => done(a.id), (e) => done({ error: e }))`,
    [input], 300000)
    if (typeof added !== 'string') throw new Error(`add_account: ${JSON.stringify(added)}`)
    await until('the first synchronisation', () => s.run('return (window.__benchSync ?? []).includes("idle")'), 300000, POLL_MS)
    await quiet(s.pids(), 120000)
  })
  const db = join(home, 'config', APP_ID, 'mail.db')
  const count = execFileSync('sqlite3', [db, 'select count(*) from messages']).toString().trim()
  if (Number(count) < MESSAGES) throw new Error(`the template's store holds ${count} messages, not ${MESSAGES}`)
}

// ---- the floor: WebKitGTK's own share ---------------------------------------------------------------

// The least a GTK program showing a web view can cost here: a window with one web view and a page of
// one paragraph, nothing of ours. It prints the page's first contentful paint on the wall clock.
const FLOOR_C = `#include <webkit2/webkit2.h>
#include <stdio.h>
#include <string.h>
static gboolean done;
static void painted(GObject *view, GAsyncResult *result, gpointer data) {
  JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (v && jsc_value_is_number(v)) {
    if (!done) printf("paint %.0f\\\\n", jsc_value_to_double(v));
    fflush(stdout);
    done = TRUE;
  }
  if (v) g_object_unref(v);
}
static gboolean probe(gpointer view) {
  if (done) return G_SOURCE_REMOVE;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "(() => { const p = performance.getEntriesByName("
    "'first-contentful-paint')[0]; return p ? performance.timeOrigin + p.startTime : null })()", -1, NULL, NULL, NULL,
    painted, NULL);
  return G_SOURCE_CONTINUE;
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (argc > 1 && strcmp(argv[1], "never") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><p>Hello</p>", "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add(25, probe, view);
  gtk_main();
}
`

function buildFloor(dir) {
  writeFileSync(join(dir, 'floor.c'), FLOOR_C)
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/)
  execFileSync('cc', ['-O2', join(dir, 'floor.c'), '-o', join(dir, 'floor'), ...flags])
  return join(dir, 'floor')
}

async function floorOnce(binary, args, env) {
  const started = Date.now()
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'ignore'] })
  try {
    let out = ''
    child.stdout.on('data', (d) => { out += d })
    const paintAt = await until('the floor page', () => Number(out.match(/paint (\d+)/)?.[1] ?? 0), 30000, POLL_MS)
    const pids = tree(child.pid)
    await quiet(pids)
    await sleep(IDLE_MS)
    return { paintMs: paintAt - started, rowMs: null,
      peakMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/status`, 'VmHWM'), 0) / 1024,
      pssMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/smaps_rollup`, 'Pss'), 0) / 1024,
      privateMiB: privateMiB(pids),
      anonMiB: pids.reduce((sum, p) => sum + kib(`/proc/${p}/smaps_rollup`, 'Pss_Anon'), 0) / 1024,
      processes: pids.length, detail: DETAIL ? detail(pids) : [] }
  } finally {
    child.kill()
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)))
  }
}

// ---- the runs ----------------------------------------------------------------------------------------

// Each round runs every variant ({label, runner, binary}) once, each on a fresh copy of the profile;
// the order of the variants turns round by round.
async function measure(variants, prepare, opts) {
  const results = variants.map(() => [])
  for (let i = 0; i <= RUNS; ++i) {
    const order = variants.map((_, k) => k)
    if (i % 2 === 1) order.reverse()
    for (const k of order) {
      const { label, runner = once, binary } = variants[k]
      const home = mkdtempSync(join(tmpdir(), 'tovik-start-'))
      const env = prepare(home)
      try {
        const shot = SHOT && i === RUNS ? join(shots, `tovik-shell-start-${label}.png`) : null
        const r = await runner(env, { ...opts, binary, shot })
        if (i === 0) continue // warms the disk cache; not counted
        results[k].push(r)
        console.log(`${label} run ${i}: first paint ${r.paintMs.toFixed(0)} ms` +
          (r.rowMs === null ? '' : `, first row ${r.rowMs.toFixed(0)} ms`) +
          `, peak RSS ${r.peakMiB.toFixed(1)} MiB, idle PSS ${r.pssMiB.toFixed(1)} MiB (private ${r.privateMiB.toFixed(1)}) ` +
          `over ${r.processes} processes`)
        if (r.timeline) {
          const t = r.timeline
          const at = (v) => (v === null ? '?' : (t.origin + v - r.asked).toFixed(0))
          console.log(`  from asking: program started ${r.startedMs?.toFixed(0) ?? '?'} ms, page loading ${(t.origin - r.asked).toFixed(0)} ms, start page ${at(t.page)}, ` +
            `start-up script ${at(t.script)}, parsed and run ${at(t.parsed)}, first paint ${at(t.paint)}` +
            (r.rowMs === null ? '' : `, first row ${r.rowMs.toFixed(0)}`))
        }
        for (const line of r.detail) console.log(line)
      } finally {
        rmSync(home, { recursive: true, force: true })
      }
    }
  }
  // Each variant's share above the floor of the same round (the floor's first paint for the first row).
  const f = variants.findIndex((v) => v.floor)
  const aboveFloor = (k) => {
    if (f < 0 || k === f) return null
    const d = (g) => median(results[k].map((r, i) => g(r, results[f][i])))
    return { paint: d((r, b) => r.paintMs - b.paintMs), row: opts.rows ? d((r, b) => r.rowMs - b.paintMs) : null,
      rowRatio: opts.rows ? d((r, b) => r.rowMs / b.paintMs) : null, pss: d((r, b) => r.pssMiB - b.pssMiB),
      pssRatio: d((r, b) => r.pssMiB / b.pssMiB), anon: d((r, b) => r.anonMiB - b.anonMiB) }
  }
  const summary = (label, rs) => {
    const m = (k) => median(rs.map((r) => r[k]))
    return { label, paint: m('paintMs'), row: opts.rows ? m('rowMs') : null, peak: m('peakMiB'), pss: m('pssMiB'),
      priv: m('privateMiB'), anon: m('anonMiB') }
  }
  if (variants.filter((v) => !v.floor).length === 2) {
    // Paired by round: what the first variant costs above the second in the same round.
    const d = (k) => median(results[0].map((r, i) => r[k] - results[1][i][k]))
    console.log(`${variants[0].label} minus ${variants[1].label}, median of the rounds' differences: ` +
      `first paint ${d('paintMs').toFixed(0)} ms` + (opts.rows ? `, first row ${d('rowMs').toFixed(0)} ms` : '') +
      `, idle PSS ${d('pssMiB').toFixed(1)} MiB, anonymous ${d('anonMiB').toFixed(1)} MiB`)
  }
  return variants.map((v, k) => ({ ...summary(v.label, results[k]), aboveFloor: aboveFloor(k) }))
}

// The program, and the other build when one is named.
const builds = (label) => [{ label, binary: program },
  ...(AGAINST ? AGAINST.split(',') : []).map((binary, k, all) => ({ label: `${label}-against${all.length > 1 ? k + 1 : ''}`, binary }))]

const summaries = []
const floorDir = FLOOR ? mkdtempSync(join(tmpdir(), 'tovik-start-floor-')) : null
try {
  const floorBinary = FLOOR ? buildFloor(floorDir) : null
  // With --floor, every round of the program also starts the bare web view drawn as the program draws,
  // so that the program's share above it is taken round by round on the same machine.
  const beside = (label) => [...builds(label),
    ...(FLOOR ? [{ label: `${label}-floor`, floor: true, runner: (env) => floorOnce(floorBinary, ['never'], env) }] : [])]
  if (FLOOR)
    for (const policy of ['default', 'never'])
      summaries.push(...await measure([{ label: `bare-webkit-${policy}`, runner: (env) => floorOnce(floorBinary, [policy], env) }],
        (home) => profileEnv(home), { rows: false }))
  if (ONLY !== 'account' && ONLY !== 'none') summaries.push(...await measure(beside('empty'), (home) => profileEnv(home), { rows: false }))
  if (ONLY !== 'empty' && ONLY !== 'none') {
    const peersFile = join(mkdtempSync(join(tmpdir(), 'tovik-start-peers-')), 'peers.env')
    execFileSync(join(SOURCE, 'tests/peers/start'), [peersFile], { stdio: ['ignore', 'ignore', 'inherit'] })
    const template = mkdtempSync(join(tmpdir(), 'tovik-start-template-'))
    try {
      const peers = readPeers(peersFile)
      // The test servers' certificates come from the throwaway CA: OpenSSL's own variable makes it the
      // trust store of the program's connections. The password lives in the test servers' keyring.
      const extra = { SSL_CERT_FILE: peers.CA_FILE, DBUS_SESSION_BUS_ADDRESS: peers.DBUS_SESSION_BUS_ADDRESS }
      fill(peers)
      await makeTemplate(peers, profileEnv(template, extra), template)
      summaries.push(...await measure(beside(`${MESSAGES}-messages`), (home) => {
        for (const d of ['config', 'data']) cpSync(join(template, d), join(home, d), { recursive: true })
        return profileEnv(home, extra)
      }, { rows: true }))
    } finally {
      execFileSync(join(SOURCE, 'tests/peers/stop'), [peersFile], { stdio: 'inherit' })
      rmSync(template, { recursive: true, force: true })
      rmSync(dirname(peersFile), { recursive: true, force: true })
    }
  }
} finally {
  if (floorDir) rmSync(floorDir, { recursive: true, force: true })
}
// The program's own share: what it costs above the bare web view drawn the same way (without OpenGL),
// the median of the rounds' differences against the floor started in the same round.
const SHARE = { rowMs: 300, pssMiB: 60 }
const signed = (v, digits) => `${v < 0 ? '' : '+'}${v.toFixed(digits)}`
for (const s of summaries) {
  const a = s.aboveFloor
  if (a)
    console.log(`${s.label} above the floor beside it: first paint ${signed(a.paint, 0)} ms` +
      (a.row === null ? '' : `, first row ${signed(a.row, 0)} ms after the floor's first paint (target ${SHARE.rowMs}; ` +
        `${a.rowRatio.toFixed(2)}x the floor's first paint)`) +
      `, idle PSS ${signed(a.pss, 1)} MiB (target ${SHARE.pssMiB}; ${a.pssRatio.toFixed(2)}x), anonymous ${signed(a.anon, 1)} MiB`)
}
for (const s of summaries) {
  console.log(`${s.label}, median of ${RUNS}: exec to first contentful paint ${s.paint.toFixed(0)} ms ` +
    `(target ${LIMITS.paintMs})` + (s.row === null ? '' : `, to the Inbox's first row ${s.row.toFixed(0)} ms ` +
    `(target ${LIMITS.rowMs})`) + `, peak RSS ${s.peak.toFixed(1)} MiB, idle PSS ${s.pss.toFixed(1)} MiB ` +
    `(target below ${LIMITS.pssMiB}; private ${s.priv.toFixed(1)}, anonymous ${s.anon.toFixed(1)} MiB)`)
  if (!s.label.startsWith('bare') && !s.label.endsWith('-floor')) console.log(`  screenshot: ${join(shots, `tovik-shell-start-${s.label}.png`)}`)
}
