// Reading: a plain message, an HTML one whose remote picture stays blocked until "Show images", an
// invitation with its card, and one with attachments: a picture previewed in the viewer and a text
// file saved through the save dialog (the test build answers the dialog from a folder).
import { createServer as createPlainServer } from 'node:http'
import { createServer } from 'node:https'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { check, deliver, doveadm, picture, scenario } from './lib.mjs'

const PNG = picture(240, 160, [60, 140, 80])
const NOTES = 'Bring the blue folder.\nThe meeting moved to room 4.\n'

const head = (n, subject, type) => `From: Ann Example <ann@example.test>
To: e2e2@example.test
Subject: ${subject}
Date: Tue, 15 Dec 2026 1${n}:00:00 +0000
Message-ID: <read-${n}@example.test>
MIME-Version: 1.0
Content-Type: ${type}
`

const plain = `${head(1, 'Plain words', 'text/plain; charset=utf-8')}
The ferry leaves at nine.
`

// One picture over https, which "Show images" brings in, and one over plain http, which the mail
// frame never loads and the count leaves out.
const html = (url, plainUrl) => `${head(2, 'Newsletter with a picture', 'text/html; charset=utf-8')}
<html><body><h1>Spring newsletter</h1><p>The garden is open again.</p>
<p><img src="${url}" alt="Garden photo" width="120" height="80"></p>
<p><img src="${plainUrl}" alt="Plain photo" width="120" height="80"></p></body></html>
`

const invitation = `${head(3, 'Invitation: Planning lunch', 'multipart/alternative; boundary="b3"')}
--b3
Content-Type: text/plain; charset=utf-8

You are invited to Planning lunch.
--b3
Content-Type: text/calendar; charset=utf-8; method=REQUEST

BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Example//Test//EN
METHOD:REQUEST
BEGIN:VEVENT
UID:read-invite-1@example.test
DTSTAMP:20261215T100000Z
DTSTART:20261222T120000Z
DTEND:20261222T130000Z
SUMMARY:Planning lunch
LOCATION:Canteen
ORGANIZER;CN=Ann Example:mailto:ann@example.test
ATTENDEE;CN=Test e2e2;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:e2e2@example.test
SEQUENCE:0
END:VEVENT
END:VCALENDAR
--b3--
`

const withFiles = `${head(4, 'Photos and notes', 'multipart/mixed; boundary="b4"')}
--b4
Content-Type: text/plain; charset=utf-8

Two files for you.
--b4
Content-Type: image/png; name="garden.png"
Content-Disposition: attachment; filename="garden.png"
Content-Transfer-Encoding: base64

${PNG.toString('base64')}
--b4
Content-Type: text/plain; charset=utf-8; name="notes.txt"
Content-Disposition: attachment; filename="notes.txt"
Content-Transfer-Encoding: base64

${Buffer.from(NOTES).toString('base64')}
--b4--
`

await scenario('read', 2, async (app) => {
  const { peers, user } = app
  // The remote picture, over https on localhost with the test servers' certificate.
  const fetched = []
  const server = createServer(
    { cert: readFileSync(join(peers.TLS_DIR, 'server.crt')), key: readFileSync(join(peers.TLS_DIR, 'server.key')) },
    (req, res) => {
      fetched.push(req.url)
      res.writeHead(200, { 'content-type': 'image/png' }).end(PNG)
    },
  )
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const pictureUrl = `https://localhost:${server.address().port}/garden.png`
  const fetchedPlain = []
  const plainServer = createPlainServer((req, res) => {
    fetchedPlain.push(req.url)
    res.writeHead(200, { 'content-type': 'image/png' }).end(PNG)
  })
  await new Promise((r) => plainServer.listen(0, '127.0.0.1', r))
  const plainUrl = `http://localhost:${plainServer.address().port}/plain.png`
  try {
    doveadm(peers, 'expunge', '-u', user.login, 'mailbox', '*', 'all')
    for (const m of [plain, html(pictureUrl, plainUrl), invitation, withFiles]) deliver(peers, user.login, m)
    await app.addPasswordAccount()
    await app.waitText('Photos and notes', { timeout: 60000 })

    await app.click(/Plain words/, { role: 'button' })
    await app.waitFor('the plain body', async () => (await app.text('.reader')).includes('The ferry leaves at nine.'))
    await app.shot('plain')

    await app.click(/Newsletter with a picture/, { role: 'button' })
    await app.waitFor('the HTML body', async () => (await app.frameText('Newsletter')).includes('The garden is open again.'))
    await app.find('Show images (1 blocked)', { role: 'button' })
    check(await app.hasText('1 image was blocked to protect your privacy.'), 'the bar counts only the https picture')
    check(fetched.length === 0, 'the remote picture is not fetched before "Show images"')
    await app.shot('html-blocked')
    await app.click('Show images (1 blocked)', { role: 'button' })
    await app.waitFor('the picture', () =>
      app.run(`const f = Array.from(document.querySelectorAll('iframe')).find((f) => f.title.includes('Newsletter'))
               const img = f && f.contentDocument && f.contentDocument.querySelector('img')
               return !!img && img.complete && img.naturalWidth === 240`),
    )
    check(fetched.length >= 1, `the picture is fetched once shown (${fetched.join(' ')})`)
    check(fetchedPlain.length === 0, `the http picture stays hidden (${fetchedPlain.join(' ')})`)
    await app.shot('html-shown')

    await app.click(/Invitation: Planning lunch/, { role: 'button' })
    await app.find('Answer', { role: 'group', timeout: 20000 })
    for (const choice of ['Accept', 'Maybe', 'Decline']) await app.find(choice, { role: 'button', within: '[aria-label="Answer"]' })
    check(/Planning lunch[\s\S]*Canteen[\s\S]*From Ann Example/.test(await app.text('.invite')), 'the invitation card shows its event with Accept, Maybe and Decline')
    await app.shot('invitation')

    await app.click(/Photos and notes/, { role: 'button' })
    await app.find('Preview garden.png', { role: 'button' })
    await app.click('Preview garden.png', { role: 'button' })
    await app.waitFor('the viewer', () => app.run(`return !!document.querySelector('.viewer img, [role=dialog] img')`))
    await app.shot('attachment-viewer')
    await app.keys('\uE00C')
    await app.waitFor('the viewer to close', () => app.run(`return !document.querySelector('.viewer img, [role=dialog] img')`))

    await app.click('Save notes.txt', { role: 'button' })
    const saved = app.dialogs.saved('notes.txt')
    await app.waitFor('the saved file', () => {
      try {
        return readFileSync(saved, 'utf8') === NOTES
      } catch {
        return false
      }
    })
    check(true, `the attachment is saved byte for byte at ${saved}`)
    await app.shot('attachment-saved')
  } finally {
    server.close()
    plainServer.close()
  }
})
