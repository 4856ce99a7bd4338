// One event as a full button of the agenda and the day list: time, title and location.
import type { CalendarEvent } from '../../api/types'
import { cssColor, timeText } from './calendarTime'

export const titleOf = (title: string) => title || '(No title)'

export function EventButton({ event, onOpen }: { event: CalendarEvent; onOpen: (event: CalendarEvent) => void }) {
  return (
    <button type="button" className="cal-event" onClick={() => onOpen(event)}>
      <span className="cal-event__bar" style={{ background: cssColor(event.color) }} aria-hidden="true" />
      <span className="cal-event__time">{event.allDay ? 'All day' : `${timeText(event.start)} – ${timeText(event.end)}`}</span>
      <span className="cal-event__title">{titleOf(event.title)}</span>
      {event.location && <span className="cal-event__location">{event.location}</span>}
    </button>
  )
}
