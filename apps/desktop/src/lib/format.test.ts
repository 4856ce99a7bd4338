// Sizes and time labels, counted in calendar days of the zone asked for.
import { describe, expect, it } from 'vitest'
import { dayGroup, formatBytes, formatClock, formatListTime, formatLongDate, nowSeconds } from './format'

/** Unix seconds of a wall-clock time in UTC. */
const utc = (y: number, m: number, d: number, h = 0, min = 0) => Date.UTC(y, m - 1, d, h, min) / 1000
const OSLO = 'Europe/Oslo'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [4 * 1024, '4 KB'],
    [10_240, '10 KB'],
    [412 * 1024, '412 KB'],
    [1_887_437, '1.8 MB'],
    [28 * 1024 * 1024, '28 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
  ])('%s bytes is %s', (bytes, label) => {
    expect(formatBytes(bytes)).toBe(label)
  })
})

describe('formatListTime', () => {
  const now = utc(2026, 11, 13, 23, 30) // Saturday 14 Nov, 00:30 in Oslo
  it.each([
    ['a minute before midnight in the zone', utc(2026, 11, 13, 22, 59), 'Yesterday'],
    ['earlier today', utc(2026, 11, 13, 23, 5), '00:05'],
    ['in the future', utc(2026, 11, 20, 9, 2), '10:02'],
    ['two days ago', utc(2026, 11, 12, 10), 'Thu'],
    ['six days ago', utc(2026, 11, 8, 10), 'Sun'],
    ['a week ago', utc(2026, 11, 7, 10), '7 Nov'],
    ['another year', utc(2025, 11, 3, 10), '3 Nov 2025'],
  ])('%s', (_, seconds, label) => {
    expect(formatListTime(seconds, now, OSLO)).toBe(label)
  })

  it('is empty for a missing or invalid time', () => {
    expect(formatListTime(null, now, OSLO)).toBe('')
    expect(formatListTime(utc(2026, 1, 1), undefined, OSLO)).toBe('')
    expect(formatListTime(Number.NaN, now, OSLO)).toBe('')
    expect(formatListTime(1e20, now, OSLO)).toBe('')
  })

  it('counts days in the zone, not in 24-hour spans', () => {
    const late = utc(2026, 11, 13, 22, 30)
    expect(formatListTime(late, now, OSLO)).toBe('Yesterday')
    expect(formatListTime(late, now, 'America/New_York')).toBe('17:30')
  })
})

describe('dayGroup', () => {
  const now = utc(2026, 11, 13, 9, 30)
  it.each([
    ['a missing date', null, 'Earlier'],
    ['today', utc(2026, 11, 13, 7), 'Today'],
    ['the future', utc(2027, 2, 1), 'Today'],
    ['yesterday', utc(2026, 11, 12, 7), 'Yesterday'],
    ['within the week', utc(2026, 11, 9, 7), 'Monday'],
    ['earlier this year', utc(2026, 10, 2, 7), 'October'],
    ['January of the previous year', utc(2025, 1, 20, 7), 'January 2025'],
  ])('%s', (_, seconds, label) => {
    expect(dayGroup(seconds, now, 'UTC')).toBe(label)
  })
})

describe('long date and clock', () => {
  it('formats with a 24-hour clock in the zone', () => {
    expect(formatLongDate(utc(2026, 11, 13, 8, 42), OSLO)).toBe('Fri 13 Nov 2026, 09:42')
    expect(formatClock(utc(2026, 11, 13, 22, 2), 'UTC')).toBe('22:02')
    expect(formatLongDate(null)).toBe('')
    expect(formatClock(undefined)).toBe('')
  })

  it('falls back to the device zone for an unknown zone name', () => {
    expect(formatClock(utc(2026, 1, 1, 5), 'Not/AZone')).toMatch(/^\d\d:\d\d$/)
  })

  it('gives whole seconds for now', () => {
    const seconds = nowSeconds()
    expect(Number.isInteger(seconds)).toBe(true)
    expect(Math.abs(seconds - Date.now() / 1000)).toBeLessThan(2)
  })
})

describe('calendar days across clock changes', () => {
  const references = new Map<string, Intl.DateTimeFormat>()
  /** The zone's date of an instant, straight from Intl, as days since 1970. */
  function referenceDay(seconds: number, zone: string): number {
    let reference = references.get(zone)
    if (!reference) {
      reference = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' })
      references.set(zone, reference)
    }
    const text = reference.format(new Date(seconds * 1000))
    const [y, m, d] = text.split('-').map(Number)
    return Date.UTC(y, m - 1, d) / 86_400_000
  }

  it.each([
    ['Europe/Oslo', utc(2026, 3, 29, 1)],
    ['Europe/Oslo', utc(2026, 10, 25, 1)],
    ['America/New_York', utc(2026, 3, 8, 7)],
    ['America/St_Johns', utc(2026, 11, 1, 4, 30)],
    ['Australia/Lord_Howe', utc(2026, 4, 4, 15)],
    ['Asia/Kathmandu', utc(2026, 6, 1)],
  ])('%s around %i counts the same days as Intl', (zone, change) => {
    const now = change + 86_400 * 2
    const wrong: string[] = []
    for (let seconds = change - 86_400 * 1.5; seconds <= change + 86_400 * 1.5; seconds += 420) {
      const days = referenceDay(now, zone) - referenceDay(seconds, zone)
      const expected = days <= 0 ? 'Today' : days === 1 ? 'Yesterday' : 'weekday'
      const got = dayGroup(seconds, now, zone)
      if ((expected === 'weekday' ? /day$/.test(got) && got !== 'Yesterday' && got !== 'Today' : got === expected) === false) {
        wrong.push(`${new Date(seconds * 1000).toISOString()}: ${got}, not ${expected}`)
      }
    }
    expect(wrong).toEqual([])
  })
})
