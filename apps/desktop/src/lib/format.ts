// Sizes and times as the screens show them: British English names, a 24-hour clock, calendar values
// taken in a given IANA time zone or the device's. Building a date formatter costs far more than using
// one, and the message list formats thousands of rows, so one formatter per zone and pattern is kept.

type Pattern = 'ymd' | 'clock' | 'weekday' | 'weekdayLong' | 'dayMonth' | 'dayMonthYear' | 'monthLong' | 'monthYear'

const PATTERNS: Readonly<Record<Pattern, Intl.DateTimeFormatOptions>> = {
  ymd: { year: 'numeric', month: '2-digit', day: '2-digit' },
  clock: { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' },
  weekday: { weekday: 'short' },
  weekdayLong: { weekday: 'long' },
  dayMonth: { day: 'numeric', month: 'short' },
  dayMonthYear: { day: 'numeric', month: 'short', year: 'numeric' },
  monthLong: { month: 'long' },
  monthYear: { month: 'long', year: 'numeric' },
}

const LOCALE = 'en-GB'
const DAY_MS = 86_400_000
const formatters = new Map<string, Intl.DateTimeFormat>()

function formatter(pattern: Pattern, zone: string | undefined): Intl.DateTimeFormat {
  const key = `${zone ?? ''}\u0000${pattern}`
  let found = formatters.get(key)
  if (!found) {
    try {
      found = new Intl.DateTimeFormat(LOCALE, { ...PATTERNS[pattern], timeZone: zone })
    } catch {
      // An unknown zone name falls back to the device's rather than breaking every label.
      found = new Intl.DateTimeFormat(LOCALE, PATTERNS[pattern])
    }
    formatters.set(key, found)
  }
  return found
}

/** The instant as a Date, or null when it is missing or outside what a Date can hold. */
function instant(seconds: number | null | undefined): Date | null {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return null
  const date = new Date(seconds * 1000)
  return Number.isNaN(date.getTime()) ? null : date
}

interface CalendarDay {
  /** Days since 1970-01-01 of the date as the zone's calendar shows it. */
  day: number
  year: number
}

/** The day count of the last "now" asked for: a list formats every row against the same one. */
let lastNow: { key: string; day: CalendarDay } | null = null

function calendarDay(date: Date, zone: string | undefined): CalendarDay {
  // "dd/mm/yyyy" in en-GB.
  const [d, m, y] = formatter('ymd', zone).format(date).split('/').map(Number)
  return { day: Math.round(Date.UTC(y, m - 1, d) / DAY_MS), year: y }
}

function nowDay(now: Date, zone: string | undefined): CalendarDay {
  const key = `${now.getTime()}\u0000${zone ?? ''}`
  if (lastNow?.key !== key) lastNow = { key, day: calendarDay(now, zone) }
  return lastNow.day
}

/** The calendar days from the message's date to now, counted in the zone, and both years. */
function daysAgo(date: Date, now: Date, zone: string | undefined) {
  const then = calendarDay(date, zone)
  const today = nowDay(now, zone)
  return { days: today.day - then.day, sameYear: today.year === then.year }
}

/** Below 10 one decimal without a trailing zero, else the nearest whole number. */
function amount(value: number): string {
  return value < 10 ? String(Math.round(value * 10) / 10) : String(Math.round(value))
}

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '0 B'
  if (bytes < 1024) return `${Math.floor(bytes)} B`
  if (bytes < 1024 ** 2) return `${amount(bytes / 1024)} KB`
  if (bytes < 1024 ** 3) return `${amount(bytes / 1024 ** 2)} MB`
  return `${amount(bytes / 1024 ** 3)} GB`
}

/** The message list's time label: the clock today, then "Yesterday", a weekday, a date. */
export function formatListTime(
  seconds: number | null | undefined,
  now: number | null | undefined,
  zone?: string,
): string {
  const date = instant(seconds)
  const today = instant(now)
  if (!date || !today) return ''
  const { days, sameYear } = daysAgo(date, today, zone)
  if (days <= 0) return formatter('clock', zone).format(date)
  if (days === 1) return 'Yesterday'
  if (days < 7) return formatter('weekday', zone).format(date)
  return formatter(sameYear ? 'dayMonth' : 'dayMonthYear', zone).format(date)
}

/** The message list's group heading. */
export function dayGroup(seconds: number | null | undefined, now: number | null | undefined, zone?: string): string {
  const date = instant(seconds)
  const today = instant(now)
  if (!date || !today) return 'Earlier'
  const { days, sameYear } = daysAgo(date, today, zone)
  if (days <= 0) return 'Today'
  if (days === 1) return 'Yesterday'
  if (days < 7) return formatter('weekdayLong', zone).format(date)
  return formatter(sameYear ? 'monthLong' : 'monthYear', zone).format(date)
}

/** "Fri 13 Nov 2026, 09:42". */
export function formatLongDate(seconds: number | null | undefined, zone?: string): string {
  const date = instant(seconds)
  if (!date) return ''
  const weekday = formatter('weekday', zone).format(date)
  return `${weekday} ${formatter('dayMonthYear', zone).format(date)}, ${formatter('clock', zone).format(date)}`
}

/** "10:02". */
export function formatClock(seconds: number | null | undefined, zone?: string): string {
  const date = instant(seconds)
  return date ? formatter('clock', zone).format(date) : ''
}

/** The current time in whole Unix seconds; a clock before 1970 gives 0. */
export function nowSeconds(): number {
  return Math.max(0, Math.floor(Date.now() / 1000))
}
