// Automatic replies, kept by each account's mail server: the account choice and, for the chosen one,
// the server's state as a status line and the form that replaces it whole on Save.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, OutOfOffice as OutOfOfficeStatus, Vacation } from '../../api/types'

const dayFormat = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'short', timeZone: 'UTC' })

/** "YYYY-MM-DD" as the short weekday, the day and the short month. */
function dayOf(key: string): string {
  const [y, m, d] = key.split('-').map(Number)
  return dayFormat.format(new Date(Date.UTC(y, m - 1, d)))
}

/** What the server does now (not what the form says), with "Saved. " after a save. */
export function statusLine(status: Pick<OutOfOfficeStatus, 'active' | 'settings'>, saved = false): string {
  const { start, end } = status.settings
  const line = !status.active
    ? 'Automatic replies are off.'
    : start && end
      ? `Automatic replies are on from ${dayOf(start)} to ${dayOf(end)}.`
      : end
        ? `Automatic replies are on until ${dayOf(end)}.`
        : start
          ? `Automatic replies are on from ${dayOf(start)}.`
          : 'Automatic replies are on.'
  return saved ? `Saved. ${line}` : line
}

const REPEAT_DAYS = [
  { value: 1, label: 'At most once a day' },
  { value: 3, label: 'At most every 3 days' },
  { value: 7, label: 'At most once a week' },
]

function accountLabel(account: Account): string {
  return account.displayName ? `${account.displayName} (${account.email})` : account.email
}

export function OutOfOffice({ accounts }: { accounts: readonly Account[] }) {
  const [chosen, setChosen] = useState(accounts[0]?.id ?? '')
  const id = useId()
  const account = accounts.find((a) => a.id === chosen) ?? accounts[0]
  if (!account) return null
  return (
    <div className="ooo">
      {accounts.length > 1 && (
        <div className="settings__field">
          <label className="label" htmlFor={`${id}-account`}>
            Account
          </label>
          <select id={`${id}-account`} className="field" value={account.id} onChange={(e) => setChosen(e.target.value)}>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {accountLabel(a)}
              </option>
            ))}
          </select>
        </div>
      )}
      <AccountReplies key={account.id} accountId={account.id} />
    </div>
  )
}

export function AccountReplies({ accountId }: { accountId: string }) {
  const api = useMailApi()
  const [status, setStatus] = useState<OutOfOfficeStatus | null>(null)
  const [form, setForm] = useState<Vacation | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusyState] = useState(false)
  const [saved, setSaved] = useState(false)
  const busyNow = useRef(false)
  const open = useRef(true)
  const id = useId()

  useEffect(() => {
    open.current = true
    api.getOutOfOffice(accountId).then(
      (answer) => {
        if (!open.current) return
        setStatus(answer)
        setForm(answer.settings)
      },
      (e: unknown) => {
        if (open.current) setError(toAppError(e).message)
      },
    )
    return () => {
      open.current = false
    }
  }, [api, accountId])

  if (!status || !form) {
    return error ? (
      <p className="settings__error" role="alert">
        {error}
      </p>
    ) : (
      <p className="settings__hint">Checking the mail server…</p>
    )
  }
  if (!status.available) return <p className="settings__hint">{status.message}</p>

  const change = (part: Partial<Vacation>) => {
    setForm({ ...form, ...part })
    setSaved(false)
  }
  const submit = (event: FormEvent) => {
    event.preventDefault()
    if (busyNow.current) return
    busyNow.current = true
    setBusyState(true)
    setError(null)
    setSaved(false)
    api
      .setOutOfOffice(accountId, form)
      .then(
        (answer) => {
          if (!open.current) return
          setStatus(answer)
          setForm(answer.settings)
          setSaved(true)
        },
        (e: unknown) => {
          if (open.current) setError(toAppError(e).message)
        },
      )
      .finally(() => {
        busyNow.current = false
        if (open.current) setBusyState(false)
      })
  }

  return (
    <form className="ooo__form" aria-label="Automatic replies" onSubmit={submit} noValidate>
      <p className="ooo__status" role="status">
        {statusLine(status, saved)}
      </p>
      {error && (
        <p className="settings__error" role="alert">
          {error}
        </p>
      )}
      <label className="settings__check">
        <input type="checkbox" checked={form.enabled} onChange={(e) => change({ enabled: e.target.checked })} />
        Send automatic replies
      </label>
      <div className="ooo__dates">
        <div className="settings__field">
          <label className="label" htmlFor={`${id}-from`}>
            From (optional)
          </label>
          <input
            id={`${id}-from`}
            type="date"
            className="field"
            value={form.start ?? ''}
            max={form.end ?? undefined}
            onChange={(e) => change({ start: e.target.value || null })}
          />
        </div>
        <div className="settings__field">
          <label className="label" htmlFor={`${id}-until`}>
            Until (optional)
          </label>
          <input
            id={`${id}-until`}
            type="date"
            className="field"
            value={form.end ?? ''}
            min={form.start ?? undefined}
            onChange={(e) => change({ end: e.target.value || null })}
          />
        </div>
      </div>
      <div className="settings__field">
        <label className="label" htmlFor={`${id}-subject`}>
          Subject
        </label>
        <input
          id={`${id}-subject`}
          className="field"
          maxLength={200}
          value={form.subject}
          onChange={(e) => change({ subject: e.target.value })}
        />
      </div>
      <div className="settings__field">
        <label className="label" htmlFor={`${id}-message`}>
          Message
        </label>
        <textarea
          id={`${id}-message`}
          className="field"
          rows={5}
          placeholder="Thanks for your email. I'm away and will reply when I'm back."
          value={form.message}
          onChange={(e) => change({ message: e.target.value })}
        />
      </div>
      <div className="settings__field">
        <label className="label" htmlFor={`${id}-days`}>
          Reply to the same person
        </label>
        <select id={`${id}-days`} className="field" value={form.days} onChange={(e) => change({ days: Number(e.target.value) })}>
          {REPEAT_DAYS.map((d) => (
            <option key={d.value} value={d.value}>
              {d.label}
            </option>
          ))}
        </select>
      </div>
      <p className="settings__hint">
        Your mail server sends these, even when this device is off. Mailing lists and automatic emails get no reply.
      </p>
      <div>
        <button type="submit" className="btn btn--primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save automatic replies'}
        </button>
      </div>
    </form>
  )
}
