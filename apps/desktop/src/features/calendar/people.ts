// The people of an event: the organiser first, then the attendees, each address once.
import type { EventPerson } from '../../api/types'

export interface Listed {
  person: EventPerson
  organizer: boolean
}

export function peopleOf(organizer: EventPerson | null, attendees: readonly EventPerson[]): Listed[] {
  const seen = new Set<string>()
  const listed: Listed[] = []
  const add = (person: EventPerson, isOrganizer: boolean) => {
    const key = person.email.toLowerCase()
    if (seen.has(key)) return
    seen.add(key)
    listed.push({ person, organizer: isOrganizer })
  }
  if (organizer) add(organizer, true)
  for (const attendee of attendees) add(attendee, false)
  return listed
}

export const nameOf = (person: EventPerson) => person.name || person.email

const STATUS_TEXT: Readonly<Record<string, string>> = {
  accepted: 'Accepted',
  declined: 'Declined',
  tentative: 'Maybe',
  'needs-action': 'No answer yet',
}

export const statusText = (status: string | null) => (status ? (STATUS_TEXT[status] ?? '') : '')
