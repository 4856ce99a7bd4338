// Date arithmetic and the texts for times, repeats and reminders, shared by the calendar screen and
// the invitation card. Every local rule uses the device's time zone; instants are Unix seconds.
// Days are built from calendar fields, never by adding 86,400 seconds, so a clock change keeps them whole.
import type { CalendarEvent, Repeat } from '../../api/types'

/** A local calendar day as "YYYY-MM-DD"; keys compare correctly as plain text. */
export type DayKey = string

export const DAY = 86_400

/** The editor's reminder choices in minutes before the start; -1 is none. */
export const REMINDERS: readonly number[] = [-1, 0, 5, 10, 15, 30, 60, 120, 1440, 10080]

/** An event longer than this is listed on its first days only, so one long event keeps grouping short. */
const MAX_LISTED_DAYS = 62
const GRID_DAYS = 42
const LOCALE = 'en-GB'

const clockFormat = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
const dayFormat = new Intl.DateTimeFormat(LOCALE, { weekday: 'short', day: 'numeric', month: 'short' })
const dayYearFormat = new Intl.DateTimeFormat(LOCALE, {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  year: 'numeric',
})
const weekdayFormat = new Intl.DateTimeFormat(LOCALE, { weekday: 'long' })
const monthTitleFormat = new Intl.DateTimeFormat(LOCALE, { month: 'long', year: 'numeric' })
const shortWeekdayFormat = new Intl.DateTimeFormat(LOCALE, { weekday: 'short' })

/** A local date from its fields; years below 100 are taken as written, not as 19xx. */
function localDate(year: number, month: number, day: number, hours = 0, minutes = 0): Date {
  if (year >= 100) return new Date(year, month, day, hours, minutes)
  const date = new Date(2000, 0, 1, 0, 0, 0, 0)
  date.setFullYear(year, month, day)
  date.setHours(hours, minutes, 0, 0)
  return date
}

export function startOfDay(date: Date): Date {
  return localDate(date.getFullYear(), date.getMonth(), date.getDate())
}

export function addDays(date: Date, n: number): Date {
  return localDate(date.getFullYear(), date.getMonth(), date.getDate() + n)
}

export function addMonths(date: Date, n: number): Date {
  return localDate(date.getFullYear(), date.getMonth() + n, 1)
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

export function dayKey(date: Date): DayKey {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

/** The parts of a key; a missing or unreadable part reads as 1970, January, day 1. */
function keyParts(key: DayKey): [number, number, number] {
  const [y, m, d] = key.split('-').map((part) => Number.parseInt(part, 10))
  return [Number.isFinite(y) ? y : 1970, Number.isFinite(m) ? m - 1 : 0, Number.isFinite(d) ? d : 1]
}

export function fromDayKey(key: DayKey): Date {
  return localDate(...keyParts(key))
}

export function seconds(date: Date): number {
  return Math.trunc(date.getTime() / 1000)
}

/** Six weeks, Monday first, from the Monday on or before the 1st of the month. */
export function monthGrid(month: Date): Date[] {
  const first = localDate(month.getFullYear(), month.getMonth(), 1)
  const start = addDays(first, -((first.getDay() + 6) % 7))
  return Array.from({ length: GRID_DAYS }, (_, i) => addDays(start, i))
}

/** The locale's short weekday names from Monday to Sunday. */
export function weekdayHeads(): string[] {
  // 5 January 1970 was a Monday.
  return Array.from({ length: 7 }, (_, i) => shortWeekdayFormat.format(localDate(1970, 0, 5 + i)))
}

export function monthTitle(month: Date): string {
  return monthTitleFormat.format(month)
}

const utcDay = (instant: number) => {
  const d = new Date(instant * 1000)
  return localDate(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate())
}

/** The first and last local day an event covers. */
export function eventDays(event: Pick<CalendarEvent, 'start' | 'end' | 'allDay'>): { first: Date; last: Date } {
  if (event.allDay) {
    // All-day dates are UTC calendar dates, shown as the same dates in every zone.
    return { first: utcDay(event.start), last: utcDay(Math.max(event.start, event.end - DAY)) }
  }
  return {
    first: startOfDay(new Date(event.start * 1000)),
    last: startOfDay(new Date(Math.max(event.start, event.end - 1) * 1000)),
  }
}

/** Each day's events, in the order received. */
export function byDay<E extends Pick<CalendarEvent, 'start' | 'end' | 'allDay'>>(events: readonly E[]): Map<DayKey, E[]> {
  const days = new Map<DayKey, E[]>()
  for (const event of events) {
    const { first, last } = eventDays(event)
    const lastKey = dayKey(last)
    if (dayKey(first) === lastKey) {
      // Most events lie within one day: no walk over the days.
      const list = days.get(lastKey)
      if (list) list.push(event)
      else days.set(lastKey, [event])
      continue
    }
    let day = first
    for (let i = 0; i < MAX_LISTED_DAYS; i++) {
      const key = dayKey(day)
      if (key > lastKey) break
      const list = days.get(key)
      if (list) list.push(event)
      else days.set(key, [event])
      day = addDays(day, 1)
    }
  }
  return days
}

export function timeText(instant: number): string {
  return clockFormat.format(new Date(instant * 1000))
}

export function dayText(date: Date): string {
  const format = date.getFullYear() === new Date().getFullYear() ? dayFormat : dayYearFormat
  return format.format(date)
}

export function whenText(event: Pick<CalendarEvent, 'start' | 'end' | 'allDay'>): string {
  const { first, last } = eventDays(event)
  const oneDay = dayKey(first) === dayKey(last)
  if (event.allDay) return oneDay ? `${dayText(first)}, all day` : `${dayText(first)} – ${dayText(last)}, all day`
  if (event.end === event.start) return `${dayText(first)}, ${timeText(event.start)}`
  if (oneDay) return `${dayText(first)}, ${timeText(event.start)} – ${timeText(event.end)}`
  return `${dayText(first)}, ${timeText(event.start)} – ${dayText(last)}, ${timeText(event.end)}`
}

export function repeatText(repeat: Repeat | 'keep', start: Date): string {
  switch (repeat) {
    case 'none':
      return "Doesn't repeat"
    case 'daily':
      return 'Every day'
    case 'weekly':
      return `Every week on ${weekdayFormat.format(start)}`
    case 'monthly':
      return `Every month on day ${start.getDate()}`
    case 'yearly':
      return 'Every year'
    default:
      return 'Repeats (as set elsewhere)'
  }
}

const count = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} before`

export function reminderText(minutes: number): string {
  if (minutes < 0) return 'No reminder'
  if (minutes === 0) return 'At the start'
  if (minutes % 10080 === 0) return count(minutes / 10080, 'week')
  if (minutes % 1440 === 0) return count(minutes / 1440, 'day')
  if (minutes % 60 === 0) return count(minutes / 60, 'hour')
  return count(minutes, 'minute')
}

export function timeValue(date: Date): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/** Unix seconds of a local day and "HH:MM"; NaN when the time cannot be read. */
export function fromInputs(day: DayKey, time: string): number {
  const match = /^(\d{1,2}):(\d{2})/.exec(time)
  if (!match) return Number.NaN
  const [y, m, d] = keyParts(day)
  return seconds(localDate(y, m, d, Number(match[1]), Number(match[2])))
}

export function utcMidnight(day: DayKey): number {
  const [y, m, d] = keyParts(day)
  const date = new Date(0)
  date.setUTCFullYear(y, m, d)
  return seconds(date)
}

export function deviceZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
  } catch {
    return 'UTC'
  }
}

/** The server's colour, or the theme's accent for none, an unreadable one and the servers' default grey. */
export function cssColor(color: string | null | undefined): string {
  if (!color || !/^#(?:[0-9a-f]{6}|[0-9a-f]{8})$/i.test(color)) return 'var(--primary)'
  const rgb = color.slice(0, 7)
  return rgb.toUpperCase() === '#AAAAAA' ? 'var(--primary)' : rgb
}
