// Scenario 5, calendar and contacts: an event made in the calendar with a repeat and a reminder reaches
// Radicale with its rule and alarm; an invitation accepted from its message lands in the calendar on the
// server and its answer goes to the organiser; a contact added and then edited reaches the address book
// on the server, both times. The account's calendar and address book are made on Radicale first, as a
// provider would have them; the program finds them by itself.
import { check, deliver, relayed, scenario } from './lib.mjs'
import { choose, press } from './forms.mjs'
import { emptyMailbox, makeCollections, resources, unfold } from './server_side.mjs'

const inDays = (n) => {
  const d = new Date(Date.now() + n * 86400000)
  return `${d.getUTCFullYear()}${String(d.getUTCMonth() + 1).padStart(2, '0')}${String(d.getUTCDate()).padStart(2, '0')}`
}

function invitation(address) {
  const day = inDays(6)
  const ics = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Example//Planner//EN',
    'METHOD:REQUEST',
    'BEGIN:VEVENT',
    'UID:design-review-e2e5@example.test',
    'SEQUENCE:0',
    `DTSTAMP:${inDays(0)}T080000Z`,
    `DTSTART:${day}T100000Z`,
    `DTEND:${day}T110000Z`,
    'SUMMARY:Design review',
    'LOCATION:Room 4',
    'ORGANIZER;CN=Bob Example:mailto:bob@example.test',
    'ATTENDEE;CN=Bob Example;PARTSTAT=ACCEPTED:mailto:bob@example.test',
    `ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:${address}`,
    'END:VEVENT',
    'END:VCALENDAR',
  ].join('\r\n')
  return [
    'From: Bob Example <bob@example.test>',
    `To: ${address}`,
    'Subject: Invitation: Design review',
    `Date: ${new Date().toUTCString()}`,
    'Message-ID: <design-review-e2e5-invite@example.test>',
    'MIME-Version: 1.0',
    'Content-Type: multipart/alternative; boundary="b1"',
    '',
    '--b1',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Please join the design review.',
    '--b1',
    'Content-Type: text/calendar; charset=utf-8; method=REQUEST',
    '',
    ics,
    '--b1--',
    '',
  ].join('\n')
}

/** The unfolded lines of the collection's resources that hold `marker`. */
const holding = (peers, collection, marker) =>
  resources(peers, collection)
    .map(unfold)
    .filter((lines) => lines.some((l) => l === marker))

await scenario('calendar-contacts', 5, async (app) => {
  const { peers, user } = app
  emptyMailbox(peers, user)
  const { calendar, book } = await makeCollections(peers, user)
  deliver(peers, user.login, invitation(user.address), 'INBOX')
  await app.addPasswordAccount({ name: 'Erin Example' })
  await app.waitText('Invitation: Design review', { timeout: 30000 })

  // An event that repeats every day, with a reminder 15 minutes before.
  await app.click('Calendar')
  await press(app, /New event/)
  await app.type('Title', 'Team standup')
  await choose(app, /^Repeat/, 'Every day')
  await choose(app, /^Reminder/, '15 minutes before')
  await app.type('Location', 'Kitchen')
  await app.shot('new-event')
  await app.click('Save', { role: 'button' })
  const event = await app.waitFor('the event on Radicale', () => holding(peers, calendar, 'SUMMARY:Team standup')[0], 30000)
  check(event.includes('RRULE:FREQ=DAILY'), `the event reaches Radicale with its repeat (${event.find((l) => l.startsWith('RRULE')) ?? 'no RRULE'})`)
  const alarm = event.slice(event.indexOf('BEGIN:VALARM'), event.indexOf('END:VALARM'))
  check(alarm.includes('TRIGGER:-PT15M'), `and its reminder (${alarm.find((l) => l.startsWith('TRIGGER')) ?? 'no VALARM'})`)
  await app.waitText('Team standup')
  await app.shot('event-saved')

  // The invitation, accepted from its message.
  await app.click('Close calendar')
  await app.click(/Invitation: Design review/, { role: 'button', within: '.message-list' })
  await app.click('Accept', { role: 'button', within: '.invite' })
  await app.waitText(/You accepted|Accepted/)
  await app.shot('invitation-accepted')
  const accepted = await app.waitFor('the invitation on Radicale', () => holding(peers, calendar, 'UID:design-review-e2e5@example.test')[0], 30000)
  const mine = accepted.find((l) => l.startsWith('ATTENDEE') && l.toLowerCase().endsWith(`mailto:${user.address}`))
  check(mine?.includes('PARTSTAT=ACCEPTED'), `the accepted invitation is in the calendar on the server (${mine})`)
  const answer = await app.waitFor('the answer at the organiser', () =>
    relayed(peers, (m) => m.envelope.rcpt_tos.includes('bob@example.test') && /METHOD:REPLY/.test(m.eml) && m.eml.includes('design-review-e2e5'))[0],
  )
  check(/PARTSTAT=ACCEPTED/.test(answer.eml.replace(/\r?\n[ \t]/g, '')), 'the organiser is sent the acceptance')

  // A contact, added and then edited.
  await app.click('Contacts')
  await app.click('New contact', { role: 'button' })
  await app.type('Name', 'Carla Mendes')
  await app.type('Email 1', 'carla@example.test')
  await choose(app, /^Save to/, `${user.address} (synced with the mail server)`)
  await app.shot('new-contact')
  await app.click('Save contact', { role: 'button' })
  await app.waitFor('the contact on Radicale', () => holding(peers, book, 'FN:Carla Mendes')[0], 30000)
  const card = holding(peers, book, 'FN:Carla Mendes')[0]
  check(card.some((l) => /^EMAIL.*:carla@example\.test$/.test(l)), 'the new contact reaches the address book on the server')
  await app.click('Edit', { role: 'button', within: '.contact-card' })
  await app.type('Company', 'Mendes & Co')
  await app.click('Save contact', { role: 'button' })
  const edited = await app.waitFor('the edit on Radicale', () =>
    holding(peers, book, 'FN:Carla Mendes').find((c) => c.some((l) => l.startsWith('ORG:Mendes & Co'))), 30000)
  check(resources(peers, book).length === 1 && edited, 'the edit replaces the card on the server')
  await app.shot('contact-edited')
})
