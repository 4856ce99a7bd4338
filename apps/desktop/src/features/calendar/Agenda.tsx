// The agenda: the shown month's days that hold events, from today on in the current month.
import type { CalendarEvent } from '../../api/types'
import { dayKey, dayText, fromDayKey, type DayKey } from './calendarTime'
import { EventButton } from './EventButton'

export interface AgendaProps {
  month: Date
  today: Date
  days: ReadonlyMap<DayKey, CalendarEvent[]>
  onOpen: (event: CalendarEvent) => void
}

export function Agenda({ month, today, days, onOpen }: AgendaProps) {
  const prefix = dayKey(month).slice(0, 7)
  const todayKey = dayKey(today)
  const current = todayKey.slice(0, 7) === prefix
  const keys = [...days.keys()]
    .filter((key) => key.slice(0, 7) === prefix && (!current || key >= todayKey))
    .sort()
  if (keys.length === 0) return <p className="cal-agenda__empty">Nothing on the calendar this month.</p>
  return (
    <div className="cal-agenda">
      {keys.map((key) => {
        const text = dayText(fromDayKey(key))
        return (
          <section key={key} className="cal-agenda__day" aria-label={text}>
            <h3 className="cal-agenda__heading">{key === todayKey ? `Today · ${text}` : text}</h3>
            <ul className="cal-list">
              {(days.get(key) ?? []).map((event) => (
                <li key={`${event.id}:${event.recurrenceId ?? ''}`}>
                  <EventButton event={event} onOpen={onOpen} />
                </li>
              ))}
            </ul>
          </section>
        )
      })}
    </div>
  )
}
