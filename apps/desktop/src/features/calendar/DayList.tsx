// The side pane's list of the selected day.
import type { CalendarEvent } from '../../api/types'
import { dayText } from './calendarTime'
import { EventButton } from './EventButton'

export interface DayListProps {
  day: Date
  events: readonly CalendarEvent[]
  canAdd: boolean
  onOpen: (event: CalendarEvent) => void
  onAdd: () => void
}

export function DayList({ day, events, canAdd, onOpen, onAdd }: DayListProps) {
  return (
    <section className="cal-day" aria-label={dayText(day)}>
      <h2 className="cal-pane__heading">{dayText(day)}</h2>
      {events.length === 0 ? (
        <p className="cal-pane__empty">Nothing on this day.</p>
      ) : (
        <ul className="cal-list">
          {events.map((event) => (
            <li key={`${event.id}:${event.recurrenceId ?? ''}`}>
              <EventButton event={event} onOpen={onOpen} />
            </li>
          ))}
        </ul>
      )}
      {canAdd && (
        <button type="button" className="btn btn--small cal-day__add" onClick={onAdd}>
          Add an event on this day
        </button>
      )}
    </section>
  )
}
