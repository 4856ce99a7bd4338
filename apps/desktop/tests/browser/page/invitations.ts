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

/** A message of its own conversation in the work Inbox, newest first in the order given. */
function message(id: string, subject: string, invitation: InvitationView, age: number): MockMessage {
  return {
    ...SAMPLE_MESSAGES[0],
    id,
    subject,
    date: SAMPLE_NOW - 10 * 60 - age * 60,
    unread: false,
    text: `${subject}\n\nThe details are in the attached invitation.`,
    preview: 'The details are in the attached invitation.',
    attachments: [],
    hasAttachments: false,
    threadCount: 1,
    messageIdHeader: `${id}@harbourworks.example`,
    inReplyTo: null,
    references: [],
    invitation,
  }
}

export const INVITATION_MESSAGES: MockMessage[] = [
  message('inv-request', 'Invitation: Quarterly planning', view({}), 0),
  message('inv-update', 'Updated: Quarterly planning', view({ sequence: 2, myStatus: 'accepted', savedStatus: 'accepted', calendarEventId: 'e-q' }), 1),
  message('inv-cancel', 'Cancelled: Quarterly planning', view({ method: 'CANCEL', calendarEventId: 'e-q' }), 2),
  message(
    'inv-reply',
    'Accepted: Quarterly planning',
    view({
      method: 'REPLY',
      replier: { email: 'jonas@fjordline.example', name: 'Jonas Berg', status: 'tentative' },
      calendarEventId: 'e-q',
      replyPending: true,
    }),
    3,
  ),
  message('inv-nocal', 'Invitation: Harbour walk', view({ event: { ...EVENT, title: 'Harbour walk', organizer: null, attendees: [] }, hasCalendar: false }), 4),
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
