// Sizes and times as the screens show them: British English names, a 24-hour clock, calendar values
// taken in a given IANA time zone or the device's. Building a date formatter costs far more than using
// one, and the message list formats thousands of rows, so one formatter per zone and pattern is kept,
// and labels that name a whole day are kept by day.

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
const DAY_SECS = 86_400
/** Past this many remembered entries a cache starts again, so a long session cannot grow it without end. */
const CACHE_LIMIT = 20_000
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

/** The largest span of seconds either side of 1970 that a Date can hold. */
const MAX_SECONDS = 8.64e12

function valid(seconds: number | null | undefined): seconds is number {
  return typeof seconds === 'number' && Number.isFinite(seconds) && Math.abs(seconds) <= MAX_SECONDS
}

/** The instant as a Date, or null when it is missing or outside what a Date can hold. */
function instant(seconds: number | null | undefined): Date | null {
  return valid(seconds) ? new Date(seconds * 1000) : null
}

/** Days since 1970-01-01 of the date the zone's calendar shows at the instant, read from Intl. */
function exactDay(seconds: number, zone: string | undefined): number {
  // "dd/mm/yyyy" in en-GB.
  const [d, m, y] = formatter('ymd', zone).format(new Date(seconds * 1000)).split('/').map(Number)
  return Math.round(Date.UTC(y, m - 1, d) / 86_400_000)
}

/** The zone's offset from UTC in seconds at the instant (to the minute, as offsets are today). */
function offsetAt(seconds: number, zone: string | undefined): number {
  const [h, m] = formatter('clock', zone).format(new Date(seconds * 1000)).split(':').map(Number)
  const sinceUtcMidnight = seconds - Math.floor(seconds / DAY_SECS) * DAY_SECS
  const days = exactDay(seconds, zone) - Math.floor(seconds / DAY_SECS)
  return days * DAY_SECS + h * 3600 + m * 60 - sinceUtcMidnight
}

/**
 * What is kept per zone. Formatting is what a long list spends its time on, and most of its rows share
 * a few hundred days: per UTC day the zone's offset when it is the same at the day's start and end
 * (all but the days a zone changes its clocks, whose instants are read from Intl one by one), and
 * the labels that name only a calendar day.
 */
interface ZoneCache {
  offsets: Map<number, number | null>
  labels: Map<Pattern, Map<number, string>>
}

const zones = new Map<string, ZoneCache>()

function zoneCache(zone: string | undefined): ZoneCache {
  const key = zone ?? ''
  let found = zones.get(key)
  if (!found) {
    found = { offsets: new Map(), labels: new Map() }
    zones.set(key, found)
  }
  return found
}

function remember<K, V>(cache: Map<K, V>, key: K, value: V): V {
  if (cache.size >= CACHE_LIMIT) cache.clear()
  cache.set(key, value)
  return value
}

function calendarDay(seconds: number, zone: string | undefined, cache: ZoneCache): number {
  const utcDay = Math.floor(seconds / DAY_SECS)
  let offset = cache.offsets.get(utcDay)
  if (offset === undefined) {
    const start = utcDay * DAY_SECS
    const first = offsetAt(start, zone)
    offset = remember(cache.offsets, utcDay, first === offsetAt(start + DAY_SECS - 60, zone) ? first : null)
  }
  return offset === null ? exactDay(seconds, zone) : Math.floor((seconds + offset) / DAY_SECS)
}

/** The proleptic Gregorian year of a day count since 1970-01-01. */
function yearOf(day: number): number {
  // Civil-from-days on 400-year eras, shifted so years start on 1 March.
  const z = day + 719_468
  const era = Math.floor(z / 146_097)
  const doe = z - era * 146_097
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36_524) - Math.floor(doe / 146_096)) / 365)
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100))
  const mp = Math.floor((5 * doy + 2) / 153)
  return yoe + era * 400 + (mp >= 10 ? 1 : 0)
}

/** The calendar days from the message's date to now, counted in the zone, and whether both share a year. */
function daysAgo(seconds: number, now: number, zone: string | undefined, cache: ZoneCache) {
  const then = calendarDay(seconds, zone, cache)
  const today = calendarDay(now, zone, cache)
  return { day: then, days: today - then, sameYear: yearOf(today) === yearOf(then) }
}

function dayLabel(pattern: Pattern, day: number, seconds: number, zone: string | undefined, cache: ZoneCache): string {
  let labels = cache.labels.get(pattern)
  if (!labels) {
    labels = new Map()
    cache.labels.set(pattern, labels)
  }
  return labels.get(day) ?? remember(labels, day, formatter(pattern, zone).format(new Date(seconds * 1000)))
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
  if (!valid(seconds) || !valid(now)) return ''
  const cache = zoneCache(zone)
  const { day, days, sameYear } = daysAgo(seconds, now, zone, cache)
  if (days <= 0) return formatter('clock', zone).format(new Date(seconds * 1000))
  if (days === 1) return 'Yesterday'
  if (days < 7) return dayLabel('weekday', day, seconds, zone, cache)
  return dayLabel(sameYear ? 'dayMonth' : 'dayMonthYear', day, seconds, zone, cache)
}

/** The message list's group heading. */
export function dayGroup(seconds: number | null | undefined, now: number | null | undefined, zone?: string): string {
  if (!valid(seconds) || !valid(now)) return 'Earlier'
  const cache = zoneCache(zone)
  const { day, days, sameYear } = daysAgo(seconds, now, zone, cache)
  if (days <= 0) return 'Today'
  if (days === 1) return 'Yesterday'
  if (days < 7) return dayLabel('weekdayLong', day, seconds, zone, cache)
  return dayLabel(sameYear ? 'monthLong' : 'monthYear', day, seconds, zone, cache)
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
