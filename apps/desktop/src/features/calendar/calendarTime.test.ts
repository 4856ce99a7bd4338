// Run once per device zone by the test script (Europe/London and Pacific/Auckland), so every local
// rule is checked on both sides of UTC.
import { describe, expect, it } from 'vitest'
import type { CalendarEvent } from '../../api/types'
import {
  addDays,
  byDay,
  cssColor,
  DAY,
  dayKey,
  dayText,
  deviceZone,
  eventDays,
  fromDayKey,
  fromInputs,
  monthGrid,
  reminderText,
  repeatText,
  seconds,
  timeText,
  utcMidnight,
  whenText,
} from './calendarTime'
import { formFrom, moveStart, newForm, toInput, type Form } from './eventForm'

const local = (y: number, m: number, d: number, h = 0, min = 0) => seconds(new Date(y, m - 1, d, h, min))

function occurrence(fields: Partial<CalendarEvent>): CalendarEvent {
  return {
    id: 'e1',
    calendarId: 'c1',
    accountId: 'a1',
    color: null,
    uid: 'e1@x',
    recurrenceId: null,
    title: 'Event',
    location: '',
    notes: '',
    start: 0,
    end: 0,
    allDay: false,
    repeat: 'none',
    recurring: false,
    organizer: null,
    attendees: [],
    tentative: false,
    reminders: [],
    ...fields,
  }
}

describe(`calendar time in ${deviceZone()}`, () => {
  it('runs in the zone the test script set', () => {
    const zone = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env.TZ
    if (zone) expect(deviceZone()).toBe(zone)
  })

  it.each([
    ['June 2026 starts on a Monday', 2026, 5, '2026-06-01'],
    ['March 2026 starts on a Sunday', 2026, 2, '2026-02-23'],
    ['October 2026 crosses a clock change', 2026, 9, '2026-09-28'],
  ])('%s', (_name, year, month, firstKey) => {
    const grid = monthGrid(new Date(year, month, 15))
    expect(grid).toHaveLength(42)
    expect(dayKey(grid[0])).toBe(firstKey)
    expect(grid.every((d) => d.getHours() === 0 && d.getMinutes() === 0)).toBe(true)
    expect(grid.map((d) => d.getDay()).slice(0, 7)).toEqual([1, 2, 3, 4, 5, 6, 0])
    expect(new Set(grid.map(dayKey)).size).toBe(42)
  })

  it('reads day keys back, with missing parts as 1970-01-01', () => {
    expect(dayKey(fromDayKey('2026-11-13'))).toBe('2026-11-13')
    expect(dayKey(fromDayKey(''))).toBe('1970-01-01')
    expect(dayKey(fromDayKey('2027'))).toBe('2027-01-01')
    expect(dayKey(addDays(fromDayKey('2026-03-28'), 2))).toBe('2026-03-30')
    expect(utcMidnight('2026-11-03')).toBe(Date.UTC(2026, 10, 3) / 1000)
    expect(fromInputs('2026-11-03', '22:05')).toBe(local(2026, 11, 3, 22, 5))
  })

  it.each([
    ['all day from the 3rd to the 5th', { allDay: true, start: Date.UTC(2026, 10, 3) / 1000, end: Date.UTC(2026, 10, 5) / 1000 }, ['2026-11-03', '2026-11-04']],
    ['all day with equal start and end', { allDay: true, start: Date.UTC(2026, 10, 3) / 1000, end: Date.UTC(2026, 10, 3) / 1000 }, ['2026-11-03']],
    ['22:00 to 00:00', { start: local(2026, 11, 3, 22), end: local(2026, 11, 4) }, ['2026-11-03']],
    ['22:00 to 00:01', { start: local(2026, 11, 3, 22), end: local(2026, 11, 4, 0, 1) }, ['2026-11-03', '2026-11-04']],
    ['equal start and end', { start: local(2026, 11, 3, 10), end: local(2026, 11, 3, 10) }, ['2026-11-03']],
  ])('%s covers its days', (_name, fields, days) => {
    const event = occurrence(fields)
    const { first, last } = eventDays(event)
    expect([dayKey(first), dayKey(last)]).toEqual([days[0], days[days.length - 1]])
    expect([...byDay([event]).keys()]).toEqual(days)
  })

  it('lists a very long event on its first 62 days only', () => {
    const long = occurrence({ start: local(2026, 1, 1, 9), end: local(2027, 2, 5, 9) })
    const days = [...byDay([long]).keys()]
    expect(days).toHaveLength(62)
    expect(days[61]).toBe('2026-03-03')
  })

  it('writes when an event happens', () => {
    const third = fromDayKey('2026-11-03')
    const fourth = fromDayKey('2026-11-04')
    const allDay = { allDay: true, start: Date.UTC(2026, 10, 3) / 1000 }
    expect(whenText(occurrence({ ...allDay, end: allDay.start + DAY }))).toBe(`${dayText(third)}, all day`)
    expect(whenText(occurrence({ ...allDay, end: allDay.start + 2 * DAY }))).toBe(
      `${dayText(third)} – ${dayText(fourth)}, all day`,
    )
    const ten = local(2026, 11, 3, 10)
    expect(whenText(occurrence({ start: ten, end: ten }))).toBe(`${dayText(third)}, 10:00`)
    expect(whenText(occurrence({ start: ten, end: ten + 5400 }))).toBe(`${dayText(third)}, 10:00 – 11:30`)
    expect(whenText(occurrence({ start: local(2026, 11, 3, 22), end: local(2026, 11, 4, 0, 1) }))).toBe(
      `${dayText(third)}, 22:00 – ${dayText(fourth)}, 00:01`,
    )
    expect(timeText(local(2026, 11, 3, 7, 5))).toBe('07:05')
    expect(dayText(fromDayKey('2020-02-03'))).toMatch(/2020/)
  })

  it.each([
    ['none', "Doesn't repeat"],
    ['daily', 'Every day'],
    ['weekly', 'Every week on Tuesday'],
    ['monthly', 'Every month on day 3'],
    ['yearly', 'Every year'],
    ['custom', 'Repeats (as set elsewhere)'],
    ['keep', 'Repeats (as set elsewhere)'],
  ] as const)('repeat %s reads %s', (repeat, text) => {
    expect(repeatText(repeat, fromDayKey('2026-11-03'))).toBe(text)
  })

  it.each([
    [-1, 'No reminder'],
    [0, 'At the start'],
    [10080, '1 week before'],
    [20160, '2 weeks before'],
    [1440, '1 day before'],
    [2880, '2 days before'],
    [60, '1 hour before'],
    [90, '90 minutes before'],
    [1, '1 minute before'],
  ])('reminder %i reads %s', (minutes, text) => {
    expect(reminderText(minutes)).toBe(text)
  })

  it.each([
    ['#aaaaaa', 'var(--primary)'],
    ['#AAAAAAFF', 'var(--primary)'],
    ['#1E6B3A80', '#1E6B3A'],
    ['#1e6b3a', '#1e6b3a'],
    ['#12345', 'var(--primary)'],
    ['red;background:url(x)', 'var(--primary)'],
    [null, 'var(--primary)'],
  ])('colour %s paints %s', (color, painted) => {
    expect(cssColor(color)).toBe(painted)
  })
})

describe(`the event form in ${deviceZone()}`, () => {
  const today = fromDayKey('2026-11-13')

  it.each([
    [21, '22:00', '23:00'],
    [22, '23:00', '23:59'],
    [23, '23:00', '23:59'],
  ])('a new event today at %i:40 runs %s to %s', (hour, start, end) => {
    const form = newForm(today, new Date(2026, 10, 13, hour, 40), 'c1', 15)
    expect([form.startDay, form.startTime, form.endDay, form.endTime]).toEqual(['2026-11-13', start, '2026-11-13', end])
  })

  it('a new event on another day runs 09:00 to 10:00 with the default reminder', () => {
    const form = newForm(fromDayKey('2026-11-20'), new Date(2026, 10, 13, 21, 40), 'c1', 30)
    expect([form.startTime, form.endTime, form.reminder, form.repeat]).toEqual(['09:00', '10:00', 30, 'none'])
  })

  const base: Form = newForm(fromDayKey('2026-11-10'), new Date(2026, 10, 1), 'c1', 15)

  it.each([
    ['a missing start date', { startDay: '' }, 'Choose a date for the event.'],
    ['a missing end date', { endDay: '' }, 'Choose a date for the event.'],
    ['an end before the start', { endTime: '08:00' }, 'The event ends before it starts.'],
    ['an all-day end before the start', { allDay: true, endDay: '2026-11-09' }, 'The event ends before it starts.'],
  ])('refuses %s', (_name, change, refusal) => {
    expect(toInput({ ...base, ...change })).toEqual({ refusal })
  })

  it('accepts equal start and end, and one all-day date', () => {
    const timed = toInput({ ...base, endTime: '09:00' })
    expect('input' in timed && timed.input.end - timed.input.start).toBe(0)
    const allDay = toInput({ ...base, allDay: true })
    expect('input' in allDay && [allDay.input.start, allDay.input.end]).toEqual([
      utcMidnight('2026-11-10'),
      utcMidnight('2026-11-11'),
    ])
    expect('input' in allDay && allDay.input.timeZone).toBe(deviceZone())
    expect('input' in allDay && 'id' in allDay.input).toBe(false)
  })

  it('keeps reminders and rules it cannot show', () => {
    const event = occurrence({ start: local(2026, 11, 3, 10), end: local(2026, 11, 3, 11), reminders: [10, 60], repeat: 'custom' })
    const form = formFrom(event)
    expect([form.reminder, form.repeat, form.customRule, form.startTime, form.endTime]).toEqual(['keep', 'keep', true, '10:00', '11:00'])
    const saved = toInput(form)
    expect('input' in saved && [saved.input.reminders, saved.input.repeat, saved.input.id]).toEqual([null, 'keep', 'e1'])
    expect(formFrom({ ...event, reminders: [] }).reminder).toBe(-1)
    const none = toInput(formFrom({ ...event, reminders: [] }))
    expect('input' in none && none.input.reminders).toEqual([])
    expect(formFrom({ ...event, reminders: [7] }).reminder).toBe('keep')
    expect(formFrom({ ...event, reminders: [1440] }).reminder).toBe(1440)
  })

  it('moving Starts moves Ends by as many days', () => {
    const form = { ...base, startDay: '2026-11-10', endDay: '2026-11-11' }
    expect(moveStart(form, '2026-11-13').endDay).toBe('2026-11-14')
    expect(moveStart({ ...form, startDay: '2026-03-27', endDay: '2026-03-28' }, '2026-03-30').endDay).toBe('2026-03-31')
    expect(moveStart({ ...form, endDay: '' }, '2026-11-13').endDay).toBe('2026-11-13')
    expect(moveStart(form, '').endDay).toBe('')
  })
})
