// The values each setting may take, in the order offered, with their labels. They are the sets the
// back end accepts; it replaces any other value by its default.
import type { MarkReadSetting, Settings, ThemeSetting } from '../../api/types'
import { reminderText } from '../calendar/calendarTime'

export interface Choice<T> {
  value: T
  label: string
}

const count = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`

export const THEMES: readonly Choice<ThemeSetting>[] = [
  { value: 'system', label: 'Match my system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
]

export const IMAGES: readonly Choice<Settings['remoteImages']>[] = [
  {
    value: 'block',
    label: 'Ask before loading images from the internet (recommended; stops senders tracking when you read)',
  },
  { value: 'allow', label: 'Always load images' },
]

export const MARK_READ: readonly Choice<MarkReadSetting>[] = [
  { value: 'open', label: 'Mark as read as soon as I open a message' },
  { value: 'delay', label: 'Mark as read after a few seconds open (a quick peek stays unread)' },
  { value: 'manual', label: 'Only when I choose Mark as read' },
]

export const READ_DELAY: readonly Choice<number>[] = [1, 3, 5, 10].map((n) => ({ value: n, label: count(n, 'second') }))

export const CHECK_EVERY: readonly Choice<number>[] = [1, 2, 5, 10, 15, 30].map((n) => ({
  value: n,
  label: count(n, 'minute'),
}))

export const UNDO_SEND: readonly Choice<number>[] = [0, 5, 10, 20, 30].map((n) => ({
  value: n,
  label: n === 0 ? 'Off: send at once' : count(n, 'second'),
}))

/** New events' reminder: the calendar editor's list without its one week. */
export const NEW_EVENT_REMINDERS: readonly Choice<number>[] = [-1, 0, 5, 10, 15, 30, 60, 120, 1440].map((n) => ({
  value: n,
  label: reminderText(n),
}))

/** The picture widths offered for a signature, in pixels. */
export const WIDTHS: readonly number[] = [160, 240, 320, 400, 480, 600]

/** The widths no wider than the picture itself, plus the one it has, ascending. */
export function widthChoices(image: { width: number; naturalWidth: number }): number[] {
  const fitting = WIDTHS.filter((w) => w <= image.naturalWidth)
  return [...new Set([...fitting, image.width])].sort((a, b) => a - b)
}

export function sizeLabel(width: number): string {
  const size = width <= 160 ? 'Small' : width <= 320 ? 'Medium' : width <= 480 ? 'Large' : 'Extra large'
  return `${size} (${width} px wide)`
}
