// The side pane's editor for a new or stored event. It edits a `Form` it is handed and reports every
// change; turning the form into what is saved is the screen's.
import { useEffect, useId, useRef, type FormEvent } from 'react'
import type { Account, CalendarInfo } from '../../api/types'
import { fromDayKey, reminderText, REMINDERS, repeatText } from './calendarTime'
import { moveStart, type Form } from './eventForm'

const REPEATS = ['none', 'daily', 'weekly', 'monthly', 'yearly'] as const
const MAX_TEXT = 500

export interface EventEditorProps {
  form: Form
  series: boolean
  calendars: readonly CalendarInfo[]
  accounts: readonly Account[]
  busy: boolean
  onChange: (form: Form) => void
  onCancel: () => void
  onSave: () => void
}

/** The account's address, with the calendar's name where the address alone does not tell them apart. */
function calendarLabel(calendar: CalendarInfo, writable: readonly CalendarInfo[], accounts: readonly Account[]): string {
  const account = accounts.find((a) => a.id === calendar.accountId)
  const shared = writable.filter((c) => c.accountId === calendar.accountId).length > 1
  if (account && !shared) return account.email
  return `${calendar.name} (${account?.email ?? calendar.accountId})`
}

export function EventEditor({ form, series, calendars, accounts, busy, onChange, onCancel, onSave }: EventEditorProps) {
  const title = useRef<HTMLInputElement>(null)
  const id = useId()
  useEffect(() => {
    title.current?.focus()
  }, [])
  const set = (change: Partial<Form>) => onChange({ ...form, ...change })
  const submit = (event: FormEvent) => {
    event.preventDefault()
    onSave()
  }
  const start = fromDayKey(form.startDay)
  return (
    <form className="cal-editor" aria-labelledby={`${id}-heading`} onSubmit={submit} noValidate>
      <h2 id={`${id}-heading`} className="cal-pane__heading">
        {form.id !== undefined ? 'Edit event' : 'New event'}
      </h2>
      {series && <p className="cal-editor__note">This event repeats. Changes apply to every date.</p>}
      <label className="cal-editor__field">
        <span className="label">Title</span>
        <input
          ref={title}
          className="field"
          maxLength={MAX_TEXT}
          value={form.title}
          onChange={(e) => set({ title: e.target.value })}
        />
      </label>
      {calendars.length >= 2 && (
        <label className="cal-editor__field">
          <span className="label">Calendar</span>
          <select className="field" value={form.calendarId} onChange={(e) => set({ calendarId: e.target.value })}>
            {calendars.map((c) => (
              <option key={c.id} value={c.id}>
                {calendarLabel(c, calendars, accounts)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="cal-editor__check">
        <input type="checkbox" checked={form.allDay} onChange={(e) => set({ allDay: e.target.checked })} />
        All day
      </label>
      <div className="cal-editor__row">
        <label className="cal-editor__field">
          <span className="label">Starts</span>
          <input
            type="date"
            className="field"
            required
            value={form.startDay}
            onChange={(e) => onChange(moveStart(form, e.target.value))}
          />
        </label>
        {!form.allDay && (
          <label className="cal-editor__field">
            <span className="label">Time</span>
            <input
              type="time"
              className="field"
              required
              value={form.startTime}
              onChange={(e) => set({ startTime: e.target.value })}
            />
          </label>
        )}
      </div>
      <div className="cal-editor__row">
        <label className="cal-editor__field">
          <span className="label">Ends</span>
          <input
            type="date"
            className="field"
            required
            min={form.startDay || undefined}
            value={form.endDay}
            onChange={(e) => set({ endDay: e.target.value })}
          />
        </label>
        {!form.allDay && (
          <label className="cal-editor__field">
            <span className="label">Time</span>
            <input
              type="time"
              className="field"
              required
              value={form.endTime}
              onChange={(e) => set({ endTime: e.target.value })}
            />
          </label>
        )}
      </div>
      <label className="cal-editor__field">
        <span className="label">Repeat</span>
        <select
          className="field"
          value={form.repeat}
          onChange={(e) => set({ repeat: e.target.value as Form['repeat'] })}
        >
          {form.customRule && <option value="keep">{repeatText('keep', start)}</option>}
          {REPEATS.map((r) => (
            <option key={r} value={r}>
              {repeatText(r, start)}
            </option>
          ))}
        </select>
      </label>
      <label className="cal-editor__field">
        <span className="label">Reminder</span>
        <select
          className="field"
          value={String(form.reminder)}
          onChange={(e) => set({ reminder: e.target.value === 'keep' ? 'keep' : Number(e.target.value) })}
        >
          {form.reminder === 'keep' && <option value="keep">As set elsewhere</option>}
          {REMINDERS.map((m) => (
            <option key={m} value={String(m)}>
              {reminderText(m)}
            </option>
          ))}
        </select>
      </label>
      <label className="cal-editor__field">
        <span className="label">Location</span>
        <input
          className="field"
          maxLength={MAX_TEXT}
          value={form.location}
          onChange={(e) => set({ location: e.target.value })}
        />
      </label>
      <label className="cal-editor__field">
        <span className="label">Notes</span>
        <textarea className="field" rows={4} value={form.notes} onChange={(e) => set({ notes: e.target.value })} />
      </label>
      <div className="cal-editor__actions">
        <button type="button" className="btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="btn btn--primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save'}
        </button>
      </div>
    </form>
  )
}
