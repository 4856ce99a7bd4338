// The development back end's calendars: two sample calendars with four events, the expansion of
// stored events into the occurrences of a time span (`mockOccurrences`) and the editor's save
// (`mockSave`). Pure functions over the contract's types; imports nothing else.
import type { CalendarEvent, CalendarInfo, EventInput } from '../types'
import { SAMPLE_NOW } from './mockData'

/** A stored event at its first date, with the dates removed from its series. */
export interface MockEvent extends CalendarEvent {
  removed: number[]
}

const MINUTE = 60
const HOUR = 3600
const DAY = 86400
const WEEK = 7 * DAY

/** How many steps a series is followed before giving up on reaching the span's end. */
const MAX_STEPS = 1000

export const SAMPLE_CALENDARS: CalendarInfo[] = [
  { id: 'cal-work', accountId: 'acc-work', name: 'Work', color: '#2450C8CC' },
  { id: 'cal-home', accountId: 'acc-home', name: 'Family', color: '#0F7B6CCC' },
]

/** Monday 9 November 2026, 00:00 UTC. */
const WEEK_START = SAMPLE_NOW - 4 * DAY - 9 * HOUR - 30 * MINUTE

function event(fields: Partial<MockEvent> & Pick<MockEvent, 'id' | 'calendarId' | 'accountId' | 'start' | 'end'>): MockEvent {
  return {
    color: null,
    uid: `${fields.id}@calendar.example`,
    recurrenceId: null,
    title: '',
    location: '',
    notes: '',
    allDay: false,
    repeat: 'none',
    recurring: false,
    organizer: null,
    attendees: [],
    tentative: false,
    reminders: [15],
    removed: [],
    ...fields,
  }
}

export const SAMPLE_EVENTS: MockEvent[] = [
  event({
    id: 'ev-standup',
    calendarId: 'cal-work',
    accountId: 'acc-work',
    color: '#2450C8CC',
    title: 'Stand-up',
    location: 'Room Skagen',
    start: WEEK_START + 9 * HOUR + 15 * MINUTE,
    end: WEEK_START + 9 * HOUR + 30 * MINUTE,
    repeat: 'daily',
    recurring: true,
    // Saturday and Sunday of the first week.
    removed: [WEEK_START + 5 * DAY + 9 * HOUR + 15 * MINUTE, WEEK_START + 6 * DAY + 9 * HOUR + 15 * MINUTE],
  }),
  event({
    id: 'ev-review',
    calendarId: 'cal-work',
    accountId: 'acc-work',
    color: '#2450C8CC',
    title: 'Design review',
    location: 'Harbour office',
    notes: 'Bring the printed plan.',
    start: SAMPLE_NOW + 4 * HOUR + 30 * MINUTE,
    end: SAMPLE_NOW + 5 * HOUR + 30 * MINUTE,
    organizer: { email: 'mira@fjordline.example', name: 'Mira Kovač', status: null },
    attendees: [
      { email: 'jonas@fjordline.example', name: 'Jonas Berg', status: 'accepted' },
      { email: 'priya@harbourworks.example', name: 'Priya Raman', status: 'needs-action' },
    ],
  }),
  event({
    id: 'ev-offsite',
    calendarId: 'cal-work',
    accountId: 'acc-work',
    color: '#2450C8CC',
    title: 'Team offsite',
    location: 'Bergen',
    // Thursday 19 and Friday 20 November, whole days.
    start: WEEK_START + 10 * DAY,
    end: WEEK_START + 12 * DAY,
    allDay: true,
  }),
  event({
    id: 'ev-choir',
    calendarId: 'cal-home',
    accountId: 'acc-home',
    color: '#0F7B6CCC',
    title: 'Choir rehearsal',
    location: 'St. Mark’s hall',
    start: WEEK_START + DAY + 19 * HOUR,
    end: WEEK_START + DAY + 21 * HOUR,
    repeat: 'weekly',
    recurring: true,
  }),
]

/** The start of step n of a series, counted from its first start. */
function stepStart(first: number, repeat: CalendarEvent['repeat'], n: number): number {
  switch (repeat) {
    case 'daily':
      return first + n * DAY
    case 'weekly':
      return first + n * WEEK
    case 'monthly':
    case 'yearly': {
      const d = new Date(first * 1000)
      const months = repeat === 'monthly' ? n : 12 * n
      return (
        Date.UTC(
          d.getUTCFullYear(),
          d.getUTCMonth() + months,
          d.getUTCDate(),
          d.getUTCHours(),
          d.getUTCMinutes(),
          d.getUTCSeconds(),
        ) / 1000
      )
    }
    default:
      return first
  }
}

/** An event of zero length counts when it starts inside the span. */
function overlaps(start: number, end: number, from: number, to: number): boolean {
  if (start === end) return start >= from && start < to
  return start < to && end > from
}

/** An occurrence as the back end answers it, sharing no object or list with the stored event. */
function publicEvent({ removed: _removed, ...rest }: MockEvent): CalendarEvent {
  return {
    ...rest,
    organizer: rest.organizer && { ...rest.organizer },
    attendees: rest.attendees.map((person) => ({ ...person })),
    reminders: [...rest.reminders],
  }
}

/** The occurrences of the events within [from, to): all-day ones first, then by start and end. */
export function mockOccurrences(events: readonly MockEvent[], from: number, to: number): CalendarEvent[] {
  const found: CalendarEvent[] = []
  for (const stored of events) {
    if (stored.repeat === 'none' || stored.repeat === 'custom') {
      if (overlaps(stored.start, stored.end, from, to)) found.push(publicEvent(stored))
      continue
    }
    const length = stored.end - stored.start
    for (let n = 0; n < MAX_STEPS; n++) {
      const start = stepStart(stored.start, stored.repeat, n)
      if (start >= to) break
      const end = start + length
      if (overlaps(start, end, from, to) && !stored.removed.includes(start)) {
        found.push({ ...publicEvent(stored), start, end, recurrenceId: start })
      }
    }
  }
  return found.sort(
    (a, b) => Number(b.allDay) - Number(a.allDay) || a.start - b.start || a.end - b.end,
  )
}

/**
 * The event the editor's input makes: a new one (`previous` absent) gets the given id and no rule
 * for "keep"; an edit keeps what the input leaves alone.
 */
export function mockSave(
  input: EventInput,
  calendar: CalendarInfo,
  id: string,
  previous?: MockEvent,
): MockEvent {
  const repeat = input.repeat === 'keep' ? (previous?.repeat ?? 'none') : input.repeat
  return {
    id,
    calendarId: calendar.id,
    accountId: calendar.accountId,
    color: calendar.color,
    uid: previous?.uid ?? `${id}@calendar.example`,
    recurrenceId: null,
    title: input.title.trim(),
    location: input.location.trim(),
    notes: input.notes.trim(),
    start: input.start,
    end: input.end,
    allDay: input.allDay,
    repeat,
    recurring: repeat !== 'none',
    organizer: previous?.organizer ?? null,
    attendees: previous?.attendees ?? [],
    tentative: previous?.tentative ?? false,
    reminders: input.reminders ?? previous?.reminders ?? [],
    removed: previous?.removed ?? [],
  }
}
