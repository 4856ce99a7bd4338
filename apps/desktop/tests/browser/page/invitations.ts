// Messages that carry a meeting invitation, and a crowded month of events, for the calendar tests.
import { SAMPLE_EVENTS, type MockEvent } from '../../../src/api/mock/mockCalendar'
import { SAMPLE_MESSAGES, SAMPLE_NOW, type MockMessage } from '../../../src/api/mock/mockData'
import type { InvitationEvent, InvitationView } from '../../../src/api/types'

const HOUR = 3600
const ORGANIZER = { email: 'priya@harbourworks.example', name: 'Priya Raman', status: 'accepted' }

const EVENT: InvitationEvent = {
  uid: 'quarterly@harbourworks.example',
  recurrenceId: null,
  title: 'Quarterly planning',
  location: 'Harbour office, room 4',
  notes: '',
  start: SAMPLE_NOW + 24 * HOUR,
  end: SAMPLE_NOW + 25 * HOUR,
  allDay: false,
  repeat: 'none',
  recurring: false,
  organizer: ORGANIZER,
  attendees: [
    ORGANIZER,
    { email: 'mira@fjordline.example', name: 'Mira Kovač', status: 'needs-action' },
    { email: 'jonas@fjordline.example', name: 'Jonas Berg', status: 'accepted' },
  ],
  tentative: false,
  reminders: [],
}

function view(fields: Partial<InvitationView>): InvitationView {
  return {
    method: 'REQUEST',
    event: EVENT,
    sequence: 0,
    myStatus: 'needs-action',
    replier: null,
    calendarEventId: null,
    savedStatus: null,
    replyPending: false,
    hasCalendar: true,
    ...fields,
  }
}

function message(id: string, subject: string, invitation: InvitationView): MockMessage {
  return { ...SAMPLE_MESSAGES[0], id, subject, threadCount: 1, invitation }
}

export const INVITATION_MESSAGES: MockMessage[] = [
  message('inv-request', 'Invitation: Quarterly planning', view({})),
  message('inv-update', 'Updated: Quarterly planning', view({ sequence: 2, myStatus: 'accepted', savedStatus: 'accepted', calendarEventId: 'e-q' })),
  message('inv-cancel', 'Cancelled: Quarterly planning', view({ method: 'CANCEL', calendarEventId: 'e-q' })),
  message(
    'inv-reply',
    'Accepted: Quarterly planning',
    view({
      method: 'REPLY',
      replier: { email: 'jonas@fjordline.example', name: 'Jonas Berg', status: 'tentative' },
      calendarEventId: 'e-q',
      replyPending: true,
    }),
  ),
  message('inv-nocal', 'Invitation: Harbour walk', view({ event: { ...EVENT, title: 'Harbour walk', organizer: null, attendees: [] }, hasCalendar: false })),
]

/** `count` single events spread over the six weeks around November 2026, the first 400 days long. */
export function busyMonth(count: number): MockEvent[] {
  const first = Date.UTC(2026, 9, 26, 7) / 1000
  return Array.from({ length: count }, (_, i) => ({
    ...SAMPLE_EVENTS[1],
    id: `busy-${i}`,
    uid: `busy-${i}@calendar.example`,
    title: `Busy ${i}`,
    start: i === 0 ? first - 200 * 86400 : first + (i % 42) * 86400 + (i % 12) * HOUR,
    end: i === 0 ? first + 200 * 86400 : first + (i % 42) * 86400 + (i % 12) * HOUR + HOUR,
  }))
}
