// The calendar screen and the invitation cards mounted on their own, as the shell and the reading
// pane mount them: "Phone back" sends a cancelable Escape to the calendar's root first and closes
// the screen only when the calendar did not take the key; addresses handed to compose are recorded.
import { useEffect, useRef, useState } from 'react'
import { useMailApi } from '../../../src/api/MailApiContext'
import type { Account, MessageDetail } from '../../../src/api/types'
import { CalendarView } from '../../../src/features/calendar/CalendarView'
import { InvitationCard } from '../../../src/features/calendar/InvitationCard'

declare global {
  interface Window {
    __written?: string[]
  }
}

export function CalendarHost({ phone, today }: { phone: boolean; today: Date }) {
  const api = useMailApi()
  const [accounts, setAccounts] = useState<Account[] | null>(null)
  const [open, setOpen] = useState(true)
  const frame = useRef<HTMLDivElement>(null)
  useEffect(() => {
    api.listAccounts().then(setAccounts, () => setAccounts([]))
  }, [api])

  const back = () => {
    const root = frame.current?.querySelector('[data-calendar-root]')
    const key = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    if (!root || root.dispatchEvent(key)) setOpen(false)
  }

  if (!accounts) return null
  return (
    <div className="calendar-host" ref={frame}>
      <button type="button" className="calendar-host__back" onClick={back}>
        Phone back
      </button>
      {open ? (
        <CalendarView
          accounts={accounts}
          phone={phone}
          today={today}
          defaultReminder={15}
          onClose={() => setOpen(false)}
          onWrite={(to) => {
            window.__written = [...(window.__written ?? []), to]
          }}
        />
      ) : (
        <p>Calendar closed</p>
      )}
    </div>
  )
}

/** One card for every inbox message of the scenario that carries an invitation. */
export function InvitationHost() {
  const api = useMailApi()
  const [details, setDetails] = useState<MessageDetail[]>([])
  useEffect(() => {
    const ids = ['inv-request', 'inv-update', 'inv-cancel', 'inv-reply', 'inv-nocal']
    Promise.all(ids.map((id) => api.getMessage(id, false).catch(() => null))).then((found) =>
      setDetails(found.filter((d): d is MessageDetail => d !== null)),
    )
  }, [api])
  return (
    <div className="invitation-host">
      {details.map((d) =>
        d.invitation ? (
          <article key={d.id} aria-label={d.subject}>
            <h2>{d.subject}</h2>
            <InvitationCard key={d.id} messageId={d.id} initial={d.invitation} />
          </article>
        ) : null,
      )}
    </div>
  )
}
