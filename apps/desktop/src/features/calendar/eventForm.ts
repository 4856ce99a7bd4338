// The calendar screen's view state and the editor's form: a new event's form, a stored event's form,
// the form turned into what the back end saves, and the start date carrying the end date along.
import type { CalendarEvent, EventInput, Repeat } from '../../api/types'
import {
  addDays,
  DAY,
  dayKey,
  eventDays,
  fromDayKey,
  fromInputs,
  REMINDERS,
  deviceZone,
  utcMidnight,
  timeValue,
  type DayKey,
} from './calendarTime'

export type Mode = 'month' | 'agenda'

export interface Form {
  id?: string
  calendarId: string
  title: string
  location: string
  notes: string
  allDay: boolean
  startDay: DayKey
  endDay: DayKey
  startTime: string
  endTime: string
  repeat: Exclude<Repeat, 'custom'> | 'keep'
  customRule: boolean
  reminder: number | 'keep'
}

export type Pane =
  | { kind: 'day' }
  | { kind: 'view'; event: CalendarEvent }
  | { kind: 'edit'; form: Form; series: boolean }

const hourText = (hour: number) => `${String(hour).padStart(2, '0')}`

/** A new event on `day`: the next whole hour today, else nine o'clock; never past the day's end. */
export function newForm(day: Date, now: Date, calendarId: string, defaultReminder: number): Form {
  const key = dayKey(day)
  const hour = key === dayKey(now) ? Math.min(now.getHours() + 1, 23) : 9
  const endHour = Math.min(hour + 1, 23)
  return {
    calendarId,
    title: '',
    location: '',
    notes: '',
    allDay: false,
    startDay: key,
    endDay: key,
    startTime: `${hourText(hour)}:00`,
    endTime: `${hourText(endHour)}:${hour === 23 ? '59' : '00'}`,
    repeat: 'none',
    customRule: false,
    reminder: defaultReminder,
  }
}

/** The one reminder the editor can show, -1 for none, or "keep" for what it cannot. */
export function reminderChoice(reminders: readonly number[]): number | 'keep' {
  if (reminders.length === 0) return -1
  if (reminders.length === 1 && REMINDERS.includes(reminders[0])) return reminders[0]
  return 'keep'
}

export function formFrom(event: CalendarEvent): Form {
  const { first, last } = eventDays(event)
  const custom = event.repeat === 'custom'
  return {
    id: event.id,
    calendarId: event.calendarId,
    title: event.title,
    location: event.location,
    notes: event.notes,
    allDay: event.allDay,
    startDay: dayKey(first),
    endDay: dayKey(last),
    startTime: event.allDay ? '09:00' : timeValue(new Date(event.start * 1000)),
    endTime: event.allDay ? '10:00' : timeValue(new Date(event.end * 1000)),
    repeat: custom ? 'keep' : (event.repeat as Form['repeat']),
    customRule: custom,
    reminder: reminderChoice(event.reminders),
  }
}

/** A new start date moves the end date by as many days; an empty date makes the end the start. */
export function moveStart(form: Form, startDay: DayKey): Form {
  if (!startDay || !form.startDay || !form.endDay) return { ...form, startDay, endDay: startDay }
  const shift = Math.round((fromDayKey(startDay).getTime() - fromDayKey(form.startDay).getTime()) / (DAY * 1000))
  return { ...form, startDay, endDay: dayKey(addDays(fromDayKey(form.endDay), shift)) }
}

export type ToInput = { input: EventInput } | { refusal: string }

export function toInput(form: Form): ToInput {
  if (!form.startDay || !form.endDay) return { refusal: 'Choose a date for the event.' }
  const start = form.allDay ? utcMidnight(form.startDay) : fromInputs(form.startDay, form.startTime)
  const end = form.allDay ? utcMidnight(form.endDay) + DAY : fromInputs(form.endDay, form.endTime)
  if (!Number.isFinite(start) || !Number.isFinite(end)) return { refusal: 'Choose a date for the event.' }
  if (end < start || (form.allDay && end <= start)) return { refusal: 'The event ends before it starts.' }
  return {
    input: {
      ...(form.id !== undefined ? { id: form.id } : {}),
      calendarId: form.calendarId,
      title: form.title,
      location: form.location,
      notes: form.notes,
      allDay: form.allDay,
      start,
      end,
      repeat: form.repeat,
      timeZone: deviceZone(),
      reminders: form.reminder === 'keep' ? null : form.reminder < 0 ? [] : [form.reminder],
    },
  }
}
