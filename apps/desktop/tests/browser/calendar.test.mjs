// @ts-check
// The calendar screen and the invitation cards on the development back end, keyboard first: the month
// grid and the agenda, creating, editing and deleting single and repeating events, failures in the
// side pane, late answers dropped, the phone layout and its Back, outside text that stays text, and
// screenshots for a person to look at. The sample clock is Friday 13 November 2026, 09:30.
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, screenshot, watchedPage } from './harness.mjs'

const XSS_VECTORS = join(APP_DIR, '..', '..', '..', 'shared', 'corpora', 'xss', 'h5sc-vectors.txt')
const TAGS_ALLOWED = new Set([
  'DIV', 'SPAN', 'BUTTON', 'H1', 'H2', 'H3', 'P', 'UL', 'LI', 'MAIN', 'ASIDE', 'HEADER', 'ARTICLE', 'SECTION',
  'svg', 'path', 'FORM', 'LABEL', 'INPUT', 'SELECT', 'OPTION', 'TEXTAREA',
])

/**
 * @param {import('./harness.mjs').Env} env @param {string} query
 * @param {{ width: number, height: number }} [size]
 */
async function calendar({ context, testOrigin }, query = '', size = { width: 1280, height: 820 }) {
  const watched = await watchedPage(context, testOrigin)
  await watched.page.setViewportSize(size)
  await watched.page.goto(`${testOrigin}/?view=calendar&${query}`)
  await watched.page.locator('.calendar').waitFor()
  return watched
}

/** @param {import('playwright-core').Page} page */
const focusedDay = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-day') ?? '')

/** @param {import('playwright-core').Page} page */
const alertText = async (page) => (await page.locator('.calendar__error').textContent()) ?? ''

/** @param {import('playwright-core').Page} page @param {string} text */
const title = (page, text) => page.locator('.calendar__title', { hasText: text }).waitFor()

/** @param {import('playwright-core').Page} page @param {string} day */
const cell = (page, day) => page.locator(`[data-day="${day}"]`)

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'opened from the sidebar, the calendar fills the window beside it',
    async ({ context, testOrigin }) => {
      // In the whole program, where the calendar is one screen of the shell's workspace: its width must
      // not come from what its month and side pane hold (a wide window shows the difference).
      const { page, finish } = await watchedPage(context, testOrigin)
      await page.setViewportSize({ width: 2400, height: 900 })
      await page.goto(`${testOrigin}/`)
      await page.getByRole('button', { name: 'Calendar', exact: true }).click()
      await page.locator('.calendar__title').waitFor()
      const box = await page.evaluate(() => {
        const r = /** @type {HTMLElement} */ (document.querySelector('.calendar')).getBoundingClientRect()
        return { right: Math.round(r.right), width: document.documentElement.clientWidth }
      })
      check(box.right === box.width, `the calendar ends at ${box.right}px in a ${box.width}px window`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the month moves with the arrow keys, Enter opens the day, and the focus follows within a frame',
    async (env) => {
      const { page, finish } = await calendar(env)
      await title(page, 'November 2026')
      await page.getByRole('gridcell', { name: /13 Nov, 2 events$/ }).waitFor()
      check((await cell(page, '2026-11-13').getAttribute('tabindex')) === '0', 'today is not in the tab order')
      check((await page.locator('.cal-cell[tabindex="0"]').count()) === 1, 'more than one cell is in the tab order')
      await cell(page, '2026-11-13').focus()
      await page.keyboard.press('ArrowRight')
      const next = await page.evaluate(
        () => new Promise((done) => requestAnimationFrame(() => done(document.activeElement?.getAttribute('data-day')))),
      )
      check(next === '2026-11-14', `focus after ArrowRight is on ${next}`)
      // Each press waits for the focus to land, so a loaded machine cannot lose one to a re-render.
      for (const day of ['2026-11-21', '2026-11-28', '2026-12-05']) {
        await page.keyboard.press('ArrowDown')
        await page.waitForFunction((d) => document.activeElement?.getAttribute('data-day') === d, day)
      }
      await title(page, 'December 2026')
      check((await focusedDay(page)) === '2026-12-05', `focus after three weeks: ${await focusedDay(page)}`)
      await page.keyboard.press('ArrowUp')
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-day') === '2026-11-28')
      await page.keyboard.press('ArrowLeft')
      await title(page, 'November 2026')
      // The month's title can change a frame before the focus lands on the new grid's cell.
      const back = await page
        .waitForFunction(() => document.activeElement?.getAttribute('data-day') === '2026-11-27', null, { timeout: 5000 })
        .then(() => true, () => false)
      check(back, `focus back in November: ${await focusedDay(page)}`)
      await page.keyboard.press('Enter')
      await page.locator('.cal-pane__heading', { hasText: '27 Nov' }).waitFor()
      await page.getByRole('button', { name: 'Today' }).click()
      await page.locator('.cal-pane__heading', { hasText: '13 Nov' }).waitFor()
      await page.getByRole('button', { name: /Design review/ }).click()
      const card = (await page.locator('.cal-card').textContent()) ?? ''
      for (const part of ['14:00 – 15:00', 'Harbour office', '15 minutes before', 'Work', 'Bring the printed plan.', 'Mira Kovač (organiser)', 'Priya RamanNo answer yet', 'Jonas BergAccepted']) {
        check(card.includes(part), `the event view lacks ${part}: ${card}`)
      }
      await page.getByRole('button', { name: 'Email everyone' }).click()
      const written = await page.evaluate(() => /** @type {any} */ (window).__written ?? [])
      check(
        written.join() === 'mira@fjordline.example, jonas@fjordline.example, priya@harbourworks.example',
        `Email everyone wrote to ${written}`,
      )
      await screenshot(page, 'calendar-month-light', { fullPage: false })
      await page.keyboard.press('Escape')
      await page.locator('.cal-day').waitFor()
      await page.getByRole('button', { name: 'Agenda' }).click()
      await page.getByRole('heading', { name: /^Today · Fri 13 Nov$/ }).waitFor()
      check((await page.getByRole('heading', { name: /12 Nov/ }).count()) === 0, 'the agenda lists a day before today')
      await page.getByRole('button', { name: 'Previous month' }).click()
      await title(page, 'October 2026')
      await page.getByText('Nothing on the calendar this month.').waitFor()
      await page.getByRole('button', { name: 'Next month' }).click()
      await page.getByRole('button', { name: 'Next month' }).click()
      await page.getByRole('heading', { name: /^Tue 1 Dec$/ }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'a new event is made, edited and deleted from the keyboard; a double press saves once',
    async (env) => {
      const { page, finish } = await calendar(env)
      await page.getByRole('gridcell', { name: /13 Nov/ }).waitFor()
      await page.getByRole('button', { name: 'New event' }).click()
      await page.getByRole('heading', { name: 'New event' }).waitFor()
      const focused = await page.evaluate(() => document.activeElement?.closest('label')?.textContent)
      check(focused === 'Title', `the editor opened with focus on ${focused}`)
      const times = await page.locator('input[type="time"]').evaluateAll((els) => els.map((e) => /** @type {HTMLInputElement} */ (e).value))
      check(times.join() === '10:00,11:00', `a new event today at 09:30 runs ${times}`)
      await page.keyboard.type('Ferry tickets')
      await screenshot(page, 'calendar-editor', { fullPage: false })
      // Two presses in one moment: the second finds the save under way.
      await page.evaluate(() => {
        const save = /** @type {HTMLButtonElement} */ (document.querySelector('.cal-editor button[type="submit"]'))
        save.click()
        save.click()
      })
      await page.getByRole('heading', { name: 'Ferry tickets' }).waitFor()
      const saved = await page.evaluate(async () => {
        const list = await /** @type {any} */ (window).__tovik.api.listEvents(1_790_000_000, 1_800_000_000)
        return list.filter((/** @type {any} */ e) => e.title === 'Ferry tickets').length
      })
      check(saved === 1, `a double press saved ${saved} events`)
      await page.getByRole('button', { name: 'Edit' }).click()
      await page.getByRole('heading', { name: 'Edit event' }).waitFor()
      await page.keyboard.press('End')
      await page.keyboard.type(' for Bergen')
      await page.getByLabel('Starts').fill('2026-11-16')
      const ends = await page.getByLabel('Ends').inputValue()
      check(ends === '2026-11-16', `moving Starts left Ends on ${ends}`)
      await page.locator('input[type="time"]').last().fill('09:00')
      await page.keyboard.press('Enter')
      await alertText(page).then((t) => check(t === 'The event ends before it starts.', `refusal: ${t}`))
      await page.locator('input[type="time"]').last().fill('12:00')
      await page.getByRole('button', { name: 'Save' }).press('Enter')
      await page.getByRole('heading', { name: 'Ferry tickets for Bergen' }).waitFor()
      check((await page.locator('.calendar__error').count()) === 0, 'the refusal stayed after a save')
      check((await cell(page, '2026-11-16').getAttribute('aria-selected')) === 'true', 'the saved day is not selected')
      await page.getByRole('button', { name: 'Delete' }).click()
      await page.locator('.cal-day').waitFor()
      await page.getByRole('gridcell', { name: /16 Nov, 1 event$/ }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'a repeating event: its series is edited, one date or every date is deleted',
    async (env) => {
      const { page, finish } = await calendar(env)
      await cell(page, '2026-11-16').click()
      await page.getByRole('button', { name: /Stand-up/ }).click()
      await page.getByText('Every day', { exact: true }).waitFor()
      await page.getByRole('button', { name: 'Edit' }).click()
      await page.getByText('This event repeats. Changes apply to every date.').waitFor()
      check((await page.getByLabel('Starts').inputValue()) === '2026-11-09', 'the series opened on the date, not its first')
      await page.keyboard.press('Escape')
      await page.locator('.cal-day').waitFor()
      await page.getByRole('button', { name: /Stand-up/ }).click()
      await page.getByRole('button', { name: 'Delete' }).click()
      const dialog = page.getByRole('dialog', { name: 'Delete a repeating event' })
      await dialog.getByText('“Stand-up” repeats. Delete only Mon 16 Nov, or every date?').waitFor()
      await page.keyboard.press('Escape')
      check((await dialog.count()) === 0, 'Escape left the dialog open')
      check((await page.locator('.cal-card').count()) === 1, 'Escape on the dialog also closed the event')
      await page.getByRole('button', { name: 'Delete' }).click()
      await dialog.getByRole('button', { name: 'Only this date' }).click()
      await page.getByRole('gridcell', { name: /16 Nov, no events$/ }).waitFor()
      await page.getByRole('gridcell', { name: /17 Nov, 2 events$/ }).click()
      await page.getByRole('button', { name: /Stand-up/ }).click()
      await page.getByRole('button', { name: 'Delete' }).click()
      await dialog.getByRole('button', { name: 'Every date' }).click()
      await page.getByRole('gridcell', { name: /17 Nov, 1 event$/ }).waitFor()
      await page.getByRole('gridcell', { name: /13 Nov, 1 event$/ }).waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'failures show in the side pane and keep what was typed; a late answer for another month is dropped',
    async (env) => {
      const { page, finish } = await calendar(env)
      await page.getByRole('gridcell', { name: /13 Nov/ }).waitFor()
      /** @param {string} command @param {string} message */
      const failNext = (command, message) =>
        page.evaluate(([c, m]) => /** @type {any} */ (window).__tovik.api.failNext(c, { kind: 'connect', message: m }), [command, message])
      await page.getByRole('button', { name: 'New event' }).click()
      await page.keyboard.type('Kept text')
      await failNext('saveEvent', 'The calendar server did not answer.')
      await page.keyboard.press('Enter')
      await page.getByRole('alert').getByText('The calendar server did not answer.', { exact: true }).waitFor()
      check((await page.getByLabel('Title').inputValue()) === 'Kept text', 'a failed save lost the title')
      check((await page.getByRole('button', { name: 'Save' }).isEnabled()), 'Save stayed disabled')
      await page.getByRole('button', { name: 'Cancel' }).click()
      check((await page.locator('.calendar__error').count()) === 0, 'Cancel kept the error')
      await page.getByRole('button', { name: /Design review/ }).click()
      await failNext('deleteEvent', 'Could not delete.')
      await page.getByRole('button', { name: 'Delete' }).click()
      await page.getByRole('alert').getByText('Could not delete.').waitFor()
      check((await page.locator('.cal-card').count()) === 1, 'a failed delete left the event view')
      await page.keyboard.press('Escape')
      await page.getByRole('button', { name: /Stand-up/ }).click()
      await failNext('getEvent', 'That event no longer exists.')
      await page.getByRole('button', { name: 'Edit' }).click()
      await page.getByRole('alert').getByText('That event no longer exists.').waitFor()
      await page.keyboard.press('Escape')
      await failNext('syncCalendars', 'Offline.')
      await page.getByRole('button', { name: 'Sync calendars' }).click()
      await page.getByRole('alert').getByText('Offline.').waitFor()
      await failNext('listCalendars', 'ignored')
      await failNext('listEvents', 'The list failed.')
      await page.getByRole('button', { name: 'Next month' }).click()
      await page.getByRole('alert').getByText('The list failed.').waitFor()
      check((await page.getByText('ignored').count()) === 0, 'a failing listCalendars showed')
      // The answer for January comes late, after February was asked for: it must not show.
      await page.evaluate(() => {
        const api = /** @type {any} */ (window).__tovik.api
        const real = api.listEvents.bind(api)
        api.listEvents = (/** @type {number} */ from, /** @type {number} */ to) =>
          new Date(to * 1000).getMonth() === 1 && new Date(from * 1000).getMonth() === 11
            ? new Promise((done) => setTimeout(() => done([{ ...stale(from) }]), 400))
            : real(from, to)
        /** @param {number} from */
        function stale(from) {
          return {
            id: 'stale', calendarId: 'cal-work', accountId: 'acc-work', color: null, uid: 's', recurrenceId: null,
            title: 'Stale answer', location: '', notes: '', start: from + 20 * 86400, end: from + 20 * 86400 + 3600,
            allDay: false, repeat: 'none', recurring: false, organizer: null, attendees: [], tentative: false, reminders: [],
          }
        }
      })
      await page.getByRole('button', { name: 'Next month' }).click()
      await title(page, 'January 2027')
      await page.getByRole('button', { name: 'Next month' }).click()
      await title(page, 'February 2027')
      await page.waitForTimeout(600)
      check((await page.getByText('Stale answer').count()) === 0, 'a late answer for January showed in February')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'without a writable calendar nothing can be added; sync notes name each account',
    async (env) => {
      const readonly = await calendar(env, 'scenario=calendar-readonly')
      const newEvent = readonly.page.getByRole('button', { name: 'New event' })
      await readonly.page.getByRole('gridcell', { name: /13 Nov, no events$/ }).waitFor()
      check(await newEvent.isDisabled(), 'New event is enabled without a writable calendar')
      check((await newEvent.getAttribute('title')) === 'No calendar to add events to yet', 'the tooltip is missing')
      check((await readonly.page.getByRole('button', { name: 'Add an event on this day' }).count()) === 0, 'the day list offers to add')
      await readonly.page.getByRole('gridcell', { name: /14 Nov/ }).dblclick()
      check((await readonly.page.locator('.cal-editor').count()) === 0, 'a double-click opened the editor')
      const faults = await readonly.finish()
      await readonly.page.close()

      const unsynced = await calendar(env, 'scenario=calendar-unsynced')
      await unsynced.page.locator('.calendar__note').nth(2).waitFor()
      const notes = await unsynced.page.locator('.calendar__note').allTextContents()
      check(
        notes.join('|') ===
          'mira@fjordline.example: The calendar server did not answer.|mira.kovac@homebox.example: Not synced.|An account: Signed out.',
        `sync notes: ${notes.join('|')}`,
      )
      await unsynced.page.evaluate(() =>
        /** @type {any} */ (window).__tovik.api.emit('mail://calendar-changed', {
          calendars: [{ accountId: 'acc-work', state: 'synced', message: null }],
        }),
      )
      await unsynced.page.locator('.calendar__notes').waitFor({ state: 'detached' })
      await unsynced.page.getByRole('gridcell', { name: /13 Nov/ }).dblclick()
      await unsynced.page.getByRole('heading', { name: 'New event' }).waitFor()
      const times = await unsynced.page.locator('input[type="time"]').evaluateAll((els) => els.map((e) => /** @type {HTMLInputElement} */ (e).value))
      check(times.join() === '10:00,11:00', `a double-click on today made ${times}`)
      faults.push(...(await unsynced.finish()))
      await unsynced.page.close()
      return faults
    },
  ],
  [
    'the phone layout: agenda first, one pane at a time, Escape and Back return before they close',
    async (env) => {
      const { page, finish } = await calendar(env, 'phone', { width: 360, height: 740 })
      await page.getByRole('heading', { name: /^Today · Fri 13 Nov$/ }).waitFor()
      check((await page.getByRole('button', { name: 'New', exact: true }).count()) === 1, 'the phone header lacks "New"')
      check((await page.locator('.calendar__side').count()) === 0, 'the side pane shows beside the agenda')
      await screenshot(page, 'calendar-agenda-phone', { fullPage: false })
      await page.getByRole('button', { name: /Design review/ }).click()
      check((await page.locator('.calendar__main').count()) === 0, 'the agenda shows beside the event')
      await page.getByRole('button', { name: 'Back', exact: true }).click()
      await page.getByRole('button', { name: /Design review/ }).click()
      await page.getByRole('button', { name: 'Edit' }).focus()
      await page.keyboard.press('Escape')
      await page.getByRole('heading', { name: /^Today · Fri 13 Nov$/ }).waitFor()
      await page.getByRole('button', { name: /Design review/ }).click()
      await page.getByRole('button', { name: 'Phone back' }).click()
      await page.getByRole('heading', { name: /^Today · Fri 13 Nov$/ }).waitFor()
      await page.getByRole('button', { name: 'Phone back' }).click()
      await page.getByText('Calendar closed').waitFor()
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'titles and notes from servers are text: no vector of the XSS corpus makes an element',
    async (env) => {
      const text = await readFile(XSS_VECTORS, 'utf8').catch(() => null)
      if (text === null) {
        console.log(`# skipped: no XSS corpus at ${XSS_VECTORS}`)
        return []
      }
      const vectors = text.split(/<div id="\d+">/).slice(1).map((v) => v.replace(/<\/div>\s*$/, '').slice(0, 400))
      check(vectors.length > 100, `only ${vectors.length} vectors read`)
      const { page, finish } = await calendar(env, 'theme=dark')
      await page.getByRole('gridcell', { name: /13 Nov/ }).waitFor()
      await page.evaluate(async (list) => {
        const api = /** @type {any} */ (window).__tovik.api
        const start = Date.UTC(2026, 10, 24, 8) / 1000
        for (const [i, v] of list.entries()) {
          await api.saveEvent({
            calendarId: 'cal-home', title: v, location: v, notes: v, allDay: false, start: start + i * 60,
            end: start + i * 60 + 60, repeat: 'none', timeZone: 'UTC', reminders: [],
          })
        }
      }, vectors)
            // With the sample stand-up and choir rehearsal of that Tuesday.
      await page.getByRole('gridcell', { name: new RegExp(`24 Nov, ${vectors.length + 2} events$`) }).click()
      await screenshot(page, 'calendar-month-dark', { fullPage: false })
      const buttons = page.locator('.cal-day .cal-event')
      check((await buttons.count()) === vectors.length + 2, 'the day list lacks events')
      for (const i of [0, 3, 7, 42, 100]) {
        await buttons.nth(i).click()
        await page.locator('.cal-card__notes').waitFor()
        await page.keyboard.press('Escape')
      }
      const tags = await page.evaluate(() => [...new Set(Array.from(document.querySelectorAll('.calendar *'), (e) => e.tagName))])
      const stray = tags.filter((t) => !TAGS_ALLOWED.has(t))
      check(stray.length === 0, `outside text made elements: ${stray}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'invitation cards: a request, an update, a cancellation and an answer, notifying and not',
    async ({ context, testOrigin }) => {
      const { page, finish } = await watchedPage(context, testOrigin)
      await page.setViewportSize({ width: 720, height: 1400 })
      await page.goto(`${testOrigin}/?view=invitations&scenario=invitations`)
      /** @param {string} name */
      const card = (name) => page.getByRole('article', { name })
      const request = card('Invitation: Quarterly planning')
      await request.getByText('From Priya Raman, with 2 others').waitFor()
      check((await request.locator('.invite__headline').textContent()) === 'Invitation', 'the request headline')
      check((await request.locator('.invite__status').count()) === 0, 'an unanswered request shows an answer')
      const update = card('Updated: Quarterly planning')
      check((await update.locator('.invite__headline').textContent()) === 'Updated invitation', 'sequence 2 headline')
      await update.getByText('You accepted this; it is in your calendar.').waitFor()
      const accepted = update.getByRole('button', { name: 'Accepted' })
      check((await accepted.getAttribute('aria-pressed')) === 'true' && (await accepted.isDisabled()), 'the current answer is not pressed')
      await screenshot(page, 'invitation-cards')

      await page.evaluate(() => /** @type {any} */ (window).__tovik.api.failNext('answerInvitation', { kind: 'connect', message: 'The mail server did not answer.' }))
      await request.getByRole('button', { name: 'Maybe' }).click()
      await request.getByRole('alert').getByText('The mail server did not answer.').waitFor()
      check(await request.getByRole('button', { name: 'Maybe' }).isEnabled(), 'a failed answer left the buttons disabled')
      await request.getByLabel('Send my answer to Priya Raman').uncheck()
      await request.getByRole('button', { name: 'Accept', exact: true }).click()
      await request.getByText('Accepted. Nobody was told. It is in your calendar.').waitFor()
      check((await request.getByRole('alert').count()) === 0, 'the error stayed after a good answer')

      await update.getByRole('button', { name: 'Decline' }).click()
      await update.getByText('Declined. Priya Raman has been told.', { exact: true }).waitFor()

      const cancel = card('Cancelled: Quarterly planning')
      check((await cancel.locator('.invite__headline').textContent()) === 'Cancelled event', 'the cancel headline')
      await cancel.getByRole('button', { name: 'Remove from my calendar' }).click()
      await cancel.getByText('The organiser cancelled this. It isn’t in your calendar.'.replace('’', "'")).waitFor()

      const reply = card('Accepted: Quarterly planning')
      check((await reply.locator('.invite__headline').textContent()) === 'Answer to your invitation', 'the reply headline')
      await reply.getByText('Jonas Berg said maybe to your invitation.').waitFor()
      await reply.getByRole('button', { name: 'Update my calendar' }).click()
      await reply.getByRole('button', { name: 'Update my calendar' }).waitFor({ state: 'detached' })

      const nocal = card('Invitation: Harbour walk')
      await nocal.getByText("This account has no calendar here, so the event won't be saved; only your answer is sent.").waitFor()
      check((await nocal.getByRole('checkbox').count()) === 0, 'a card without organiser offers to notify')
      await nocal.getByRole('button', { name: 'Decline' }).click()
      await nocal.getByText('Declined. Nobody was told.', { exact: true }).waitFor()
      await screenshot(page, 'invitation-cards-answered')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the reading pane shows one invitation card per open message, fresh each time it is opened',
    async ({ context, testOrigin }) => {
      const { page, finish } = await watchedPage(context, testOrigin)
      await page.setViewportSize({ width: 1280, height: 900 })
      await page.goto(`${testOrigin}/?scenario=invitations`)
      const pane = page.getByRole('article', { name: 'Reading pane' })
      const cards = pane.locator('.invite')
      /** Opens a row by its subject from the keyboard and waits for its message. @param {string} subject */
      const openRow = async (subject) => {
        const row = page.locator('.message-row', { hasText: subject }).first()
        await row.focus()
        await page.keyboard.press('Enter')
        await pane.locator('.pane__subject', { hasText: subject }).waitFor()
      }
      const outbox = () => page.evaluate(() => /** @type {any} */ (window).__tovik.api.listOutbox().then((/** @type {unknown[]} */ l) => l.length))

      await openRow('Re: Harbour quarterly plan')
      check((await cards.count()) === 0, 'a message without an invitation shows a card')

      await openRow('Invitation: Quarterly planning')
      await cards.getByText('From Priya Raman, with 2 others').waitFor()
      check((await cards.count()) === 1, `${await cards.count()} cards under one message`)
      check((await cards.locator('.invite__headline').textContent()) === 'Invitation', 'the request headline')
      const order = await pane.evaluate((root) => {
        const at = (/** @type {string} */ s) => Array.from(root.querySelectorAll('*')).indexOf(/** @type {Element} */ (root.querySelector(s)))
        return [at('.pane__header'), at('.invite'), at('.pane__body')]
      })
      check(order[0] < order[1] && order[1] < order[2], `the card is not between the head and the body: ${order}`)
      await screenshot(page, 'reader-invitation', { fullPage: false })
      const queued = await outbox()
      await cards.getByRole('button', { name: 'Accept', exact: true }).focus()
      await page.keyboard.press('Enter')
      await cards.getByText('Accepted. Priya Raman has been told. It is in your calendar.').waitFor()
      check((await outbox()) === queued + 1, 'a notifying answer queued no message to the organiser')

      await openRow('Updated: Quarterly planning')
      check((await cards.locator('.invite__headline').textContent()) === 'Updated invitation', 'sequence 2 headline')
      await cards.getByText('You accepted this; it is in your calendar.').waitFor()
      check((await cards.getByText(/has been told/).count()) === 0, "another message's answer shows on this card")
      await cards.getByLabel('Send my answer to Priya Raman').uncheck()
      await cards.getByRole('button', { name: 'Decline' }).click()
      await cards.getByText('Declined. Nobody was told.', { exact: true }).waitFor()
      check((await outbox()) === queued + 1, 'an answer with the box cleared queued a message')

      // Opened again, the request's card starts from what the back end now says.
      await openRow('Invitation: Quarterly planning')
      await cards.getByText('You accepted this; it is in your calendar.').waitFor()
      check((await cards.getByText(/has been told/).count()) === 0, 'the card kept its answer over a reopening')

      await openRow('Cancelled: Quarterly planning')
      check((await cards.locator('.invite__headline').textContent()) === 'Cancelled event', 'the cancel headline')
      await cards.getByRole('button', { name: 'Remove from my calendar' }).click()
      await cards.getByText("The organiser cancelled this. It isn't in your calendar.").waitFor()

      await openRow('Accepted: Quarterly planning')
      await cards.getByText('Jonas Berg said maybe to your invitation.').waitFor()
      await cards.getByRole('button', { name: 'Update my calendar' }).click()
      await cards.getByRole('button', { name: 'Update my calendar' }).waitFor({ state: 'detached' })
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
]
