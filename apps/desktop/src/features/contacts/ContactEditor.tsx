// The pane's editor for a new or stored contact. It sends the input as it stands (empty slots
// included): trimming, dropping empty entries and refusing what cannot be an address are the back
// end's, and its refusal shows here with the form kept. A new contact opened before any address book
// is known asks for a sync itself (which finds the books), so "Save to" does not stay empty until the
// screen's own sync happens to answer.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, Contact, ContactInput } from '../../api/types'
import { syncedAccounts } from './contactModel'

export interface ContactEditorProps {
  initial: ContactInput
  /** The accounts whose address book synchronised: where a new contact may be saved. */
  synced: readonly Account[]
  onCancel: () => void
  onSaved: (contact: Contact) => void
}

type ListKey = 'emails' | 'phones'

export function ContactEditor({ initial, synced, onCancel, onSaved }: ContactEditorProps) {
  const api = useMailApi()
  const [input, setInput] = useState(initial)
  const [busy, setBusyState] = useState(false)
  const [error, setError] = useState<string | null>(null)
  // Taken before the call, so a second press in the same moment saves nothing more.
  const busyNow = useRef(false)
  const open = useRef(true)
  const nameField = useRef<HTMLInputElement>(null)
  const id = useId()
  const isNew = input.id === undefined
  // The books this editor's own sync found, while the screen knows none yet.
  const [found, setFound] = useState<Account[]>([])
  const [looking, setLooking] = useState(() => initial.id === undefined && synced.length === 0)
  // The user picked a place: a book found later does not change it.
  const picked = useRef(false)
  const books = synced.length > 0 ? synced : found

  useEffect(() => {
    open.current = true
    nameField.current?.focus()
    return () => {
      open.current = false
    }
  }, [])

  useEffect(() => {
    if (!looking) return
    let current = true
    Promise.all([api.syncContacts(), api.listAccounts()]).then(
      ([statuses, accounts]) => {
        if (!current) return
        setFound(syncedAccounts(accounts, statuses))
        setLooking(false)
      },
      () => {
        if (current) setLooking(false)
      },
    )
    return () => {
      current = false
    }
  }, [api, looking])

  const firstBook = books[0]?.id
  useEffect(() => {
    if (isNew && !picked.current && firstBook !== undefined)
      setInput((now) => (now.accountId == null ? { ...now, accountId: firstBook } : now))
  }, [isNew, firstBook])

  const set = (change: Partial<ContactInput>) => setInput((now) => ({ ...now, ...change }))
  const setSlot = (key: ListKey, index: number, value: string) =>
    setInput((now) => ({ ...now, [key]: now[key].map((v, i) => (i === index ? value : v)) }))
  const addSlot = (key: ListKey) => setInput((now) => ({ ...now, [key]: [...now[key], ''] }))

  const submit = (event: FormEvent) => {
    event.preventDefault()
    if (busyNow.current) return
    busyNow.current = true
    setBusyState(true)
    setError(null)
    api.saveContact(input).then(
      (saved) => {
        busyNow.current = false
        if (open.current) onSaved(saved)
      },
      (e: unknown) => {
        busyNow.current = false
        if (!open.current) return
        setBusyState(false)
        setError(toAppError(e).message)
      },
    )
  }

  const slots = (key: ListKey, label: string, type: 'email' | 'tel') => (
    <fieldset className="contact-editor__group">
      <legend className="label">{label}</legend>
      {input[key].map((value, i) => (
        <input
          key={i}
          type={type}
          className="field"
          aria-label={`${label} ${i + 1}`}
          value={value}
          onChange={(e) => setSlot(key, i, e.target.value)}
        />
      ))}
      <button type="button" className="link-btn" onClick={() => addSlot(key)}>
        Add another
      </button>
    </fieldset>
  )

  return (
    <form className="contact-editor" aria-labelledby={`${id}-heading`} onSubmit={submit} noValidate>
      <h2 id={`${id}-heading`} className="contact-editor__heading">
        {isNew ? 'New contact' : 'Edit contact'}
      </h2>
      {error && (
        <p className="contact-editor__error" role="alert">
          {error}
        </p>
      )}
      <label className="contact-editor__field">
        <span className="label">Name</span>
        <input ref={nameField} className="field" value={input.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      {slots('emails', 'Email', 'email')}
      {slots('phones', 'Phone', 'tel')}
      <label className="contact-editor__field">
        <span className="label">Company</span>
        <input className="field" value={input.organization} onChange={(e) => set({ organization: e.target.value })} />
      </label>
      <label className="contact-editor__field">
        <span className="label">Job title</span>
        <input className="field" value={input.title} onChange={(e) => set({ title: e.target.value })} />
      </label>
      <label className="contact-editor__field">
        <span className="label">Notes</span>
        <textarea className="field" rows={4} value={input.notes} onChange={(e) => set({ notes: e.target.value })} />
      </label>
      {isNew && (
        <>
          <label className="contact-editor__field">
            <span className="label">Save to</span>
            <select
              className="field"
              value={input.accountId ?? ''}
              onChange={(e) => {
                picked.current = true
                set({ accountId: e.target.value === '' ? null : e.target.value })
              }}
            >
              {books.map((a) => (
                <option key={a.id} value={a.id}>
                  {`${a.email} (synced with the mail server)`}
                </option>
              ))}
              <option value="">This device only</option>
            </select>
          </label>
          {looking && books.length === 0 && (
            <p className="contact-editor__looking" role="status">
              Looking for your address books…
            </p>
          )}
        </>
      )}
      <div className="contact-editor__actions">
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="btn btn--primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save contact'}
        </button>
      </div>
    </form>
  )
}
