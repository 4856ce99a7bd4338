// The invitation card's texts for each answer and method, and one call for a double press.
import { act, fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import { SAMPLE_MESSAGES } from '../../api/mock/mockData'
import type { InvitationView } from '../../api/types'
import { InvitationCard } from './InvitationCard'

const ORGANIZER = { email: 'priya@harbourworks.example', name: null, status: null }

function view(fields: Partial<InvitationView>): InvitationView {
  return {
    method: 'REQUEST',
    event: {
      uid: 'u',
      recurrenceId: null,
      title: '',
      location: '',
      notes: '',
      start: 1794650400,
      end: 1794654000,
      allDay: false,
      repeat: 'none',
      recurring: false,
      organizer: ORGANIZER,
      attendees: [ORGANIZER, { email: 'jonas@fjordline.example', name: 'Jonas', status: 'needs-action' }],
      tentative: false,
      reminders: [],
    },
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

function mount(invitation: InvitationView) {
  const api = createMockMailApi({ messages: [{ ...SAMPLE_MESSAGES[0], id: 'inv', invitation }] })
  render(
    <MailApiProvider api={api}>
      <InvitationCard messageId="inv" initial={invitation} />
    </MailApiProvider>,
  )
  return api
}

describe('InvitationCard', () => {
  it.each([
    ['an answer saved as unanswered', view({ savedStatus: 'needs-action', calendarEventId: 'e' }), "You haven't answered this; it is in your calendar."],
    ['a declined answer', view({ myStatus: 'declined', calendarEventId: 'e' }), 'You declined this.'],
    ['another status word', view({ myStatus: 'delegated' }), 'You delegated this.'],
    ['a replier who has not answered', view({ method: 'REPLY', replier: { ...ORGANIZER, status: 'needs-action' } }), "priya@harbourworks.example hasn't answered your invitation."],
    ['a replier with another word', view({ method: 'REPLY', replier: { ...ORGANIZER, status: 'delegated' } }), 'priya@harbourworks.example answered your invitation.'],
  ])('reads %s', (_name, invitation, text) => {
    mount(invitation)
    expect(screen.getByText(text)).toBeTruthy()
  })

  it('names the organiser by address with one other, and the event without a title', () => {
    mount(view({}))
    expect(screen.getByText('From priya@harbourworks.example, with 1 other')).toBeTruthy()
    expect(screen.getByText('(No title)')).toBeTruthy()
    expect(screen.getByRole('checkbox', { name: 'Send my answer to priya@harbourworks.example' })).toBeTruthy()
  })

  it('offers nothing for a message the back end would refuse, and says why', () => {
    const why = "This invitation doesn't come from the event's organizer."
    mount(view({ calendarEventId: 'e', refusal: why }))
    expect(screen.getByText(why)).toBeTruthy()
    for (const name of ['Accept', 'Maybe', 'Decline']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true)
    }
    expect(screen.queryByRole('checkbox')).toBeNull()
  })

  it.each([
    ['a cancellation', view({ method: 'CANCEL', calendarEventId: 'e', refusal: "This cancellation doesn't come from the event's organizer." }), 'Remove from my calendar'],
    ['a reply', view({ method: 'REPLY', calendarEventId: 'e', replier: { ...ORGANIZER, status: 'accepted' }, refusal: "This reply doesn't come from the attendee it names." }), 'Update my calendar'],
  ])('offers no change for a refused %s', (_name, invitation, button) => {
    mount(invitation)
    expect(screen.getByText(invitation.refusal ?? '')).toBeTruthy()
    expect(screen.queryByRole('button', { name: button })).toBeNull()
  })

  it('sends one answer for a double press and tells the organiser', async () => {
    const api = mount(view({}))
    const answer = vi.spyOn(api, 'answerInvitation')
    const accept = screen.getByRole('button', { name: 'Accept' })
    await act(async () => {
      fireEvent.click(accept)
      fireEvent.click(accept)
    })
    expect(answer).toHaveBeenCalledTimes(1)
    expect(answer).toHaveBeenCalledWith('inv', 'accepted', true)
    expect(screen.getByText('Accepted. priya@harbourworks.example has been told. It is in your calendar.')).toBeTruthy()
  })
})
