// What the organise, calendar-and-contacts and settings scenarios check on the servers' side, never
// through the program: Dovecot's messages and flags through doveadm, Radicale's collections as another
// CalDAV/CardDAV client and as the files it keeps, and the Sieve scripts behind Dovecot's ManageSieve.
// `user` is the harness's scenario user ({ login, address, password }).
import { existsSync, readdirSync, readFileSync, readlinkSync } from 'node:fs'
import { request } from 'node:https'
import { join } from 'node:path'
import { doveadm } from './lib.mjs'

// ---- Dovecot ----------------------------------------------------------------------------------

/** The folder's messages as [{uid, flags: [..], subject}]. */
export function messages(peers, user, folder) {
  const out = doveadm(peers, '-f', 'tab', 'fetch', '-u', user.login, 'uid flags hdr.subject', 'mailbox', folder, 'all')
  const lines = out.split('\n').filter((l) => l !== '')
  return lines.slice(1).map((line) => {
    const [uid, flags, ...subject] = line.split('\t')
    return { uid: Number(uid), flags: flags.split(' ').filter(Boolean), subject: subject.join('\t').trim() }
  })
}

export function subjectsIn(peers, user, folder) {
  return messages(peers, user, folder).map((m) => m.subject)
}

// ---- Radicale ---------------------------------------------------------------------------------

/** One request as another CalDAV/CardDAV client; {status, body}. */
export function dav(peers, user, method, path, body = '', headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        servername: 'localhost',
        port: Number(peers.DAV_PORT),
        method,
        path,
        ca: readFileSync(peers.CA_FILE),
        auth: `${user.address}:${user.password}`,
        headers: { 'content-type': 'application/xml; charset=utf-8', ...headers },
      },
      (res) => {
        let text = ''
        res.setEncoding('utf8')
        res.on('data', (c) => (text += c))
        res.on('end', () => resolve({ status: res.statusCode, body: text }))
      },
    )
    req.on('error', reject)
    req.setTimeout(15000, () => req.destroy(new Error(`${method} ${path}: no answer from Radicale`)))
    req.end(body)
  })
}

export const homePath = (user) => `/${encodeURIComponent(user.address)}/`

/** A calendar and an address book under the user's home, as a provider sets them up for an account. */
export async function makeCollections(peers, user) {
  const home = homePath(user)
  await dav(peers, user, 'PROPFIND', home, '', { depth: '0' }) // Radicale makes the home on first sight
  // What an earlier run on the same servers left goes first.
  for (const path of [`${home}calendar/`, `${home}contacts/`]) await dav(peers, user, 'DELETE', path)
  const calendar = await dav(
    peers,
    user,
    'MKCALENDAR',
    `${home}calendar/`,
    '<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">' +
      '<d:set><d:prop><d:displayname>Calendar</d:displayname></d:prop></d:set></c:mkcalendar>',
  )
  const book = await dav(
    peers,
    user,
    'MKCOL',
    `${home}contacts/`,
    '<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">' +
      '<d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>' +
      '<d:displayname>Contacts</d:displayname></d:prop></d:set></d:mkcol>',
  )
  if (calendar.status !== 201 || book.status !== 201)
    throw new Error(`Radicale did not make the collections (${calendar.status}, ${book.status})`)
  return { calendar: `${home}calendar/`, book: `${home}contacts/` }
}

/** The texts of every resource in a collection, as Radicale keeps them on disk. */
export function resources(peers, collectionPath) {
  const dir = join(peers.DAV_STORAGE, 'collection-root', ...decodeURIComponent(collectionPath).split('/').filter(Boolean))
  if (!existsSync(dir)) return []
  return readdirSync(dir)
    .filter((n) => !n.startsWith('.'))
    .map((n) => readFileSync(join(dir, n), 'utf8'))
}

/** The unfolded value lines of an iCalendar or vCard text. */
export const unfold = (text) => text.replace(/\r?\n[ \t]/g, '').split(/\r?\n/)

// ---- ManageSieve ------------------------------------------------------------------------------

/** The user's Sieve scripts on the server ({name: text}) and the name of the active one (or null). */
export function sieve(peers, user) {
  const home = join(peers.PEERS_DIR, 'home', user.login)
  const dir = join(home, 'sieve')
  const scripts = {}
  if (existsSync(dir))
    for (const n of readdirSync(dir)) if (n.endsWith('.sieve')) scripts[n.slice(0, -6)] = readFileSync(join(dir, n), 'utf8')
  let active = null
  try {
    active = readlinkSync(join(home, '.dovecot.sieve')).replace(/^.*\//, '').replace(/\.sieve$/, '')
  } catch {
    active = null
  }
  return { scripts, active }
}

// ---- a clean start ----------------------------------------------------------------------------

/** Empties every folder of the user's mailbox: a scenario run again on the same servers starts afresh. */
export function emptyMailbox(peers, user) {
  doveadm(peers, 'expunge', '-u', user.login, 'mailbox', '*', 'all')
}
