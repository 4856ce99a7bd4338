// The card under a message that carries a meeting invitation, a cancellation or someone's answer.
// Its state belongs to one message: a card for another message, or for the same one opened again,
// starts afresh from the view the back end sends.
import { useRef, useState } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Answer, AppError, InvitationView } from '../../api/types'
import { eventDays, repeatText, whenText } from './calendarTime'
import { titleOf } from './EventButton'
import { nameOf } from './people'
import './calendar.css'

export interface InvitationCardProps {
  messageId: string
  initial: InvitationView
}

const ANSWERS: readonly Answer[] = ['accepted', 'tentative', 'declined']
const PRESS: Readonly<Record<Answer, string>> = { accepted: 'Accept', tentative: 'Maybe', declined: 'Decline' }
const DONE: Readonly<Record<Answer, string>> = { accepted: 'Accepted', tentative: 'Maybe', declined: 'Declined' }
const MY_ANSWER: Readonly<Record<string, string>> = {
  accepted: 'accepted',
  tentative: 'said maybe to',
  declined: 'declined',
  'needs-action': "haven't answered",
}
const THEIR_ANSWER: Readonly<Record<string, string>> = {
  accepted: 'accepted',
  tentative: 'said maybe to',
  declined: 'declined',
  'needs-action': "hasn't answered",
}

function headline(view: InvitationView): string {
  if (view.method === 'CANCEL') return 'Cancelled event'
  if (view.method === 'REPLY') return 'Answer to your invitation'
  return view.sequence > 0 ? 'Updated invitation' : 'Invitation'
}

function fromLine(view: InvitationView): string | null {
  const { organizer, attendees } = view.event
  if (!organizer) return null
  const others = attendees.length - 1
  return `From ${nameOf(organizer)}${others > 0 ? `, with ${others} other${others === 1 ? '' : 's'}` : ''}`
}

export function InvitationCard({ messageId, initial }: InvitationCardProps) {
  return <Card key={messageId} messageId={messageId} initial={initial} />
}

function Card({ messageId, initial }: InvitationCardProps) {
  const api = useMailApi()
  const [view, setView] = useState(initial)
  const [notify, setNotify] = useState(true)
  const [busy, setBusy] = useState(false)
  const [sending, setSending] = useState<Answer | null>(null)
  const [told, setTold] = useState<string | null>(null)
  const [error, setError] = useState<AppError | null>(null)
  const [chosen, setChosen] = useState<Answer | null>(null)
  // Taken before the call starts, so a second press in the same moment sends nothing.
  const running = useRef(false)

  const organizer = view.event.organizer
  const current =
    chosen ?? view.savedStatus ?? (view.myStatus && view.myStatus !== 'needs-action' ? view.myStatus : null)
  const inCalendar = view.calendarEventId !== null
  // The back end would refuse this message's action (it doesn't come from the person it speaks for,
  // or it is older than your calendar's copy): nothing is offered, and the card says why.
  const refusal = view.refusal ?? null

  function call(work: () => Promise<InvitationView>, done?: () => void) {
    if (running.current) return
    running.current = true
    setBusy(true)
    setError(null)
    work()
      .then(
        (next) => {
          setView(next)
          done?.()
        },
        (e: unknown) => setError(toAppError(e)),
      )
      .finally(() => {
        running.current = false
        setBusy(false)
        setSending(null)
      })
  }

  const answer = (choice: Answer) => {
    if (running.current) return
    const notifying = notify && organizer !== null
    const whom = notifying && organizer ? nameOf(organizer) : null
    setSending(choice)
    call(
      () => api.answerInvitation(messageId, choice, notifying),
      () => {
        setTold(whom)
        setChosen(choice)
      },
    )
  }

  const from = fromLine(view)
  return (
    <section className="invite" aria-label={headline(view)}>
      <p className="invite__headline">{headline(view)}</p>
      <h3 className="invite__title">{titleOf(view.event.title)}</h3>
      <p className="invite__line">{whenText(view.event)}</p>
      {view.event.recurring && (
        <p className="invite__line">{repeatText(view.event.repeat, eventDays(view.event).first)}</p>
      )}
      {view.event.location && <p className="invite__line">{view.event.location}</p>}
      {from && <p className="invite__line">{from}</p>}
      {error && (
        <p className="invite__error" role="alert">
          {error.message}
        </p>
      )}
      {view.method === 'REQUEST' && (
        <>
          {chosen ? (
            <p className="invite__status">
              {`${DONE[chosen]}. ${told ? `${told} has been told.` : 'Nobody was told.'}`}
              {chosen !== 'declined' && inCalendar ? ' It is in your calendar.' : ''}
            </p>
          ) : refusal ? (
            <p className="invite__status">{refusal}</p>
          ) : (
            current && (
              <p className="invite__status">
                {`You ${MY_ANSWER[current] ?? current} this`}
                {current !== 'declined' && inCalendar ? '; it is in your calendar.' : '.'}
              </p>
            )
          )}
          <div className="invite__actions" role="group" aria-label="Answer">
            {ANSWERS.map((choice) => {
              const on = current === choice
              return (
                <button
                  key={choice}
                  type="button"
                  className={on ? 'btn btn--small invite__answer--on' : 'btn btn--small'}
                  aria-pressed={on}
                  disabled={busy || on || refusal !== null}
                  onClick={() => answer(choice)}
                >
                  {sending === choice ? 'Sending…' : on ? DONE[choice] : PRESS[choice]}
                </button>
              )
            })}
          </div>
          {organizer && !refusal && (
            <label className="invite__notify">
              <input type="checkbox" checked={notify} onChange={(e) => setNotify(e.target.checked)} />
              {`Send my answer to ${nameOf(organizer)}`}
            </label>
          )}
          {!view.hasCalendar && (
            <p className="invite__line">
              This account has no calendar here, so the event won't be saved; only your answer is sent.
            </p>
          )}
        </>
      )}
      {view.method === 'CANCEL' &&
        (inCalendar && refusal ? (
          <p className="invite__status">{refusal}</p>
        ) : inCalendar ? (
          <div className="invite__actions">
            <button type="button" className="btn btn--small" disabled={busy} onClick={() => call(() => api.removeCancelledEvent(messageId))}>
              Remove from my calendar
            </button>
          </div>
        ) : (
          <p className="invite__status">The organiser cancelled this. It isn't in your calendar.</p>
        ))}
      {view.method === 'REPLY' && view.replier && (
        <>
          <p className="invite__status">
            {`${nameOf(view.replier)} ${THEIR_ANSWER[view.replier.status ?? ''] ?? 'answered'} your invitation.`}
          </p>
          {refusal && <p className="invite__status">{refusal}</p>}
          {view.replyPending && (
            <div className="invite__actions">
              <button type="button" className="btn btn--small" disabled={busy} onClick={() => call(() => api.applyInvitationReply(messageId))}>
                Update my calendar
              </button>
            </div>
          )}
        </>
      )}
    </section>
  )
}
