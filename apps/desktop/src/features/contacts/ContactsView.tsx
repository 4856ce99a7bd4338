// The contacts screen: the search, the address books' sync notes, the saved contacts and the people
// from mail not saved yet, and the pane with one contact's card or the editor. It keeps view state
// only and reaches the back end through `MailApi`; an answer for an older search or revision, or
// after the screen closed, is dropped.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AddressBookStatus, AppError, Contact, ContactInput, Mailbox } from '../../api/types'
import { useDebounced } from '../../lib/useDebounced'
import { useMailEvent } from '../../lib/useEvent'
import { Avatar } from '../../ui/Avatar'
import { ConfirmDialog } from '../../ui/ConfirmDialog'
import { Icon } from '../../ui/Icon'
import { LoadFailed } from '../../ui/LoadFailed'
import { ContactCard } from './ContactCard'
import { ContactEditor } from './ContactEditor'
import { displayName, editInput as editInputOf, EMPTY, NO_PANE, rowDetail, syncedAccounts, unsavedPeople, type Pane } from './contactModel'
import './contacts.css'

export { displayName, EMPTY, type Pane } from './contactModel'

/** The search takes effect once the text has rested this long. */
export const CONTACT_SEARCH_MS = 200

export interface ContactsViewProps {
  accounts: readonly Account[]
  phone: boolean
  onClose: () => void
  onWrite: (name: string, address: string) => void
  onFindMail: (address: string) => void
}

/** One line for each address book whose synchronisation failed. */
export function BookNotes({ books, accounts }: { books: readonly AddressBookStatus[]; accounts: readonly Account[] }) {
  const failed = books.filter((b) => b.state === 'error')
  if (failed.length === 0) return null
  return (
    <ul className="contacts__notes">
      {failed.map((b) => (
        <li key={b.accountId} className="contacts__note">
          {`${accounts.find((a) => a.id === b.accountId)?.email ?? 'An account'}: contacts didn't sync. ${b.message ?? ''}`.trim()}
        </li>
      ))}
    </ul>
  )
}

export function ContactsView({ accounts, phone, onClose, onWrite, onFindMail }: ContactsViewProps) {
  const api = useMailApi()
  const [query, setQuery] = useState('')
  const search = useDebounced(query, CONTACT_SEARCH_MS)
  const [contacts, setContacts] = useState<Contact[] | null>(null)
  const [fromMail, setFromMail] = useState<Mailbox[]>([])
  const [books, setBooks] = useState<AddressBookStatus[]>([])
  const [revision, setRevision] = useState(0)
  const [pane, setPaneState] = useState<Pane>(NO_PANE)
  const [error, setError] = useState<AppError | null>(null)
  // A failed load while no list has arrived yet: the list says so with "Try again".
  const [loadError, setLoadError] = useState<AppError | null>(null)
  const listed = useRef(false)
  const [syncing, setSyncing] = useState(true)
  const [deleting, setDeleting] = useState<Contact | null>(null)
  const [busy, setBusyState] = useState(false)
  const busyNow = useRef(false)
  const open = useRef(true)
  // Each opening of the editor is a fresh form, even for the same contact.
  const editSerial = useRef(0)
  const bump = () => setRevision((r) => r + 1)
  const setPane = (next: Pane) => {
    if (next.kind === 'edit') editSerial.current++
    setPaneState(next)
  }

  useEffect(() => {
    open.current = true
    return () => {
      open.current = false
    }
  }, [])

  useEffect(() => {
    let current = true
    const text = search.trim()
    api.listContacts(search).then(
      (list) => {
        if (!current) return
        listed.current = true
        setContacts(list)
      },
      (e: unknown) => {
        if (!current) return
        if (listed.current) setError(toAppError(e))
        else setLoadError(toAppError(e))
      },
    )
    if (text === '') setFromMail([])
    else
      api.suggestRecipients(search).then(
        (people) => {
          if (current) setFromMail(people)
        },
        () => undefined,
      )
    return () => {
      current = false
    }
  }, [api, search, revision])

  const sync = useCallback(
    (showFailure: boolean) => {
      setSyncing(true)
      api.syncContacts().then(
        (list) => {
          if (!open.current) return
          setBooks(list)
          setSyncing(false)
          setRevision((r) => r + 1)
        },
        (e: unknown) => {
          if (!open.current) return
          setSyncing(false)
          if (showFailure) setError(toAppError(e))
        },
      )
    },
    [api],
  )
  useEffect(() => {
    sync(false)
  }, [sync])

  useMailEvent(api, 'mail://contacts-changed', ({ books: changed }) => {
    setBooks(changed)
    bump()
  })

  const list = useMemo(() => contacts ?? [], [contacts])
  const unsaved = useMemo(() => (search.trim() === '' ? [] : unsavedPeople(list, fromMail)), [list, fromMail, search])
  const synced = useMemo(() => syncedAccounts(accounts, books), [accounts, books])

  const startNew = (prefill: Partial<ContactInput> = {}) => {
    setError(null)
    setPane({ kind: 'edit', input: { ...EMPTY, accountId: synced[0]?.id ?? null, ...prefill } })
  }
  const show = (contact: Contact) => {
    setError(null)
    setPane({ kind: 'view', id: contact.id })
  }

  const remove = (contact: Contact) => {
    if (busyNow.current) return
    busyNow.current = true
    setBusyState(true)
    api
      .deleteContact(contact.id)
      .then(
        () => {
          if (!open.current) return
          setPane(NO_PANE)
          bump()
        },
        (e: unknown) => {
          if (open.current) setError(toAppError(e))
        },
      )
      .finally(() => {
        busyNow.current = false
        if (!open.current) return
        setBusyState(false)
        setDeleting(null)
      })
  }

  const chosen = pane.kind === 'view' ? list.find((c) => c.id === pane.id) : undefined
  const deletingAccount = deleting ? accounts.find((a) => a.id === deleting.accountId) : undefined

  // Escape in the pane goes back a step (editor to the card, card to nothing) before the screen closes.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || pane.kind === 'none' || deleting) return
    event.preventDefault()
    event.stopPropagation()
    setError(null)
    if (pane.kind === 'edit' && pane.input.id !== undefined) setPane({ kind: 'view', id: pane.input.id })
    else setPane(NO_PANE)
  }

  const showList = !phone || pane.kind === 'none'
  const showPane = !phone || pane.kind !== 'none'
  const blank = contacts !== null && list.length === 0 && unsaved.length === 0

  return (
    <div className={phone ? 'contacts contacts--phone' : 'contacts'} data-contacts-root="" onKeyDown={onKeyDown}>
      <header className="contacts__header">
        <h1 className="contacts__title">Contacts</h1>
        <div className="contacts__actions">
          <button
            type="button"
            className="icon-btn"
            aria-label="Sync contacts"
            title="Sync contacts"
            disabled={syncing}
            onClick={() => sync(true)}
          >
            <Icon name="sync" />
          </button>
          <button type="button" className="btn btn--primary btn--small" onClick={() => startNew()}>
            <Icon name="plus" size={16} />
            New contact
          </button>
          <button type="button" className="icon-btn" aria-label="Close contacts" title="Close contacts" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
      </header>
      <div className="contacts__body">
        {showList && (
          <section className="contacts__list" aria-label="Contact list">
            <div className="contacts__search">
              <Icon name="search" size={16} />
              <input
                type="search"
                className="field"
                aria-label="Search contacts"
                placeholder="Search name, email, phone or company"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
            </div>
            <BookNotes books={books} accounts={accounts} />
            {contacts === null &&
              (loadError ? (
                <LoadFailed title="Could not load contacts" message={loadError.message} onRetry={bump} />
              ) : (
                <p className="contacts__empty">Loading contacts…</p>
              ))}
            {blank && (
              <p className="contacts__empty">
                {search.trim() !== '' ? 'No contacts match.' : 'No contacts yet. Add one with New contact.'}
              </p>
            )}
            {list.length > 0 && (
              <ul className="contacts__rows" aria-label="Contacts">
                {list.map((c) => {
                  const name = displayName(c)
                  const current = chosen?.id === c.id
                  return (
                    <li key={c.id}>
                      <button
                        type="button"
                        className={current ? 'contact-row contact-row--current' : 'contact-row'}
                        aria-current={current ? 'true' : undefined}
                        onClick={() => show(c)}
                      >
                        <Avatar name={c.name} address={c.emails[0] ?? name} />
                        <span className="contact-row__text">
                          <span className="contact-row__name">{name}</span>
                          <span className="contact-row__detail">{rowDetail(c)}</span>
                        </span>
                        {c.state !== 'synced' && (
                          <span className="contact-row__pending" title="Waiting to sync" aria-label="Waiting to sync">
                            <Icon name="clock" size={16} />
                          </span>
                        )}
                      </button>
                    </li>
                  )
                })}
              </ul>
            )}
            {unsaved.length > 0 && (
              <>
                <h2 className="contacts__heading">From your mail</h2>
                <ul className="contacts__rows" aria-label="People from your mail">
                  {unsaved.map((p) => {
                    const name = p.name || p.address
                    return (
                      <li key={p.address.toLowerCase()} className="contact-row contact-row--person">
                        <Avatar name={p.name ?? ''} address={p.address} />
                        <span className="contact-row__text">
                          <span className="contact-row__name">{name}</span>
                          <span className="contact-row__detail">{p.address}</span>
                        </span>
                        <button
                          type="button"
                          className="btn btn--small"
                          aria-label={`Save ${name} as a contact`}
                          onClick={() => startNew({ name: p.name ?? '', emails: [p.address] })}
                        >
                          Save
                        </button>
                      </li>
                    )
                  })}
                </ul>
              </>
            )}
          </section>
        )}
        {showPane && (
          <section className="contacts__pane" aria-label="Contact details">
            {error && (
              <p className="contacts__error" role="alert">
                {error.message}
              </p>
            )}
            {pane.kind === 'none' && !phone && <p className="contacts__pick">Pick a contact to see their details.</p>}
            {pane.kind === 'view' && chosen && (
              <ContactCard
                contact={chosen}
                accounts={accounts}
                phone={phone}
                busy={busy}
                onBack={() => setPane(NO_PANE)}
                onEdit={() => {
                  setError(null)
                  setPane({ kind: 'edit', input: editInputOf(chosen) })
                }}
                onDelete={() => setDeleting(chosen)}
                onWrite={onWrite}
                onFindMail={onFindMail}
              />
            )}
            {pane.kind === 'edit' && (
              <ContactEditor
                key={editSerial.current}
                initial={pane.input}
                synced={synced}
                onCancel={() => setPane(pane.input.id !== undefined ? { kind: 'view', id: pane.input.id } : NO_PANE)}
                onSaved={(saved) => {
                  setPane({ kind: 'view', id: saved.id })
                  bump()
                }}
              />
            )}
          </section>
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          title={`Delete ${displayName(deleting)}?`}
          description={
            deletingAccount
              ? `This also deletes the contact from ${deletingAccount.email}'s address book on the server.`
              : 'This contact is only on this device.'
          }
          confirmLabel="Delete contact"
          danger
          onConfirm={() => remove(deleting)}
          onCancel={() => {
            if (!busyNow.current) setDeleting(null)
          }}
        />
      )}
    </div>
  )
}
