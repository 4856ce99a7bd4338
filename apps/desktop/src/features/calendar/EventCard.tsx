// The side pane's view of one event, with its people and the Edit and Delete buttons.
import { useEffect, useRef } from 'react'
import type { CalendarEvent, CalendarInfo } from '../../api/types'
import { Icon } from '../../ui/Icon'
import { cssColor, eventDays, reminderText, repeatText, whenText } from './calendarTime'
import { titleOf } from './EventButton'
import { nameOf, peopleOf, statusText } from './people'

export interface EventCardProps {
  event: CalendarEvent
  calendars: readonly CalendarInfo[]
  phone: boolean
  busy: boolean
  onBack: () => void
  onEdit: () => void
  onDelete: () => void
  onWrite: (to: string) => void
}

export function EventCard({ event, calendars, phone, busy, onBack, onEdit, onDelete, onWrite }: EventCardProps) {
  const calendar = calendars.find((c) => c.id === event.calendarId)
  const people = peopleOf(event.organizer, event.attendees)
  // The button that opened the event is gone; the keys (Escape among them) go to the event instead.
  const card = useRef<HTMLElement>(null)
  useEffect(() => {
    card.current?.focus()
  }, [event])
  return (
    <article ref={card} className="cal-card" aria-label={titleOf(event.title)} tabIndex={-1}>
      {phone && (
        <button type="button" className="btn btn--small cal-card__back" onClick={onBack}>
          <Icon name="back" size={16} />
          Back
        </button>
      )}
      <h2 className="cal-card__title">
        <span className="cal-card__dot" style={{ background: cssColor(event.color) }} aria-hidden="true" />
        {titleOf(event.title)}
      </h2>
      <p className="cal-card__line">{whenText(event)}</p>
      {event.recurring && <p className="cal-card__line">{repeatText(event.repeat, eventDays(event).first)}</p>}
      {event.location && <p className="cal-card__line">{event.location}</p>}
      {event.reminders.length > 0 && <p className="cal-card__line">{event.reminders.map(reminderText).join(', ')}</p>}
      <p className="cal-card__line cal-card__calendar">
        {(calendar?.name || 'Calendar') + (event.tentative ? ' · Tentative' : '')}
      </p>
      {event.notes && <p className="cal-card__notes">{event.notes}</p>}
      {people.length > 0 && (
        <section className="cal-card__people" aria-label="People">
          <h3 className="cal-card__subheading">People</h3>
          <ul className="cal-people">
            {people.map(({ person, organizer }) => (
              <li key={person.email.toLowerCase()} className="cal-people__row">
                <span className="cal-people__name">
                  {nameOf(person)}
                  {organizer ? ' (organiser)' : ''}
                </span>
                <span className="cal-people__status">{statusText(person.status)}</span>
              </li>
            ))}
          </ul>
          <button
            type="button"
            className="btn btn--small"
            onClick={() => onWrite(people.map(({ person }) => person.email).join(', '))}
          >
            Email everyone
          </button>
        </section>
      )}
      <div className="cal-card__actions">
        <button type="button" className="btn" disabled={busy} onClick={onEdit}>
          Edit
        </button>
        <button type="button" className="btn btn--danger" disabled={busy} onClick={onDelete}>
          Delete
        </button>
      </div>
    </article>
  )
}
