// The pane's view of one contact: who it is, where it is kept, its actions and its fields. Every
// field is outside text (a vCard from a server) and is only ever shown as text.
import { useEffect, useRef } from 'react'
import type { Account, Contact } from '../../api/types'
import { Avatar } from '../../ui/Avatar'
import { Icon } from '../../ui/Icon'
import { displayName } from './contactModel'

export interface ContactCardProps {
  contact: Contact
  accounts: readonly Account[]
  phone: boolean
  busy: boolean
  onBack: () => void
  onEdit: () => void
  onDelete: () => void
  onWrite: (name: string, address: string) => void
  onFindMail: (address: string) => void
}

/** "Saved in …'s address book" or "Saved on this device only", and whether it still waits to sync. */
export function whereSaved(contact: Contact, accounts: readonly Account[]): string {
  const account = accounts.find((a) => a.id === contact.accountId)
  const place = account ? `Saved in ${account.email}'s address book` : 'Saved on this device only'
  return contact.state === 'synced' ? place : `${place} · waiting to sync`
}

export function ContactCard({ contact, accounts, phone, busy, onBack, onEdit, onDelete, onWrite, onFindMail }: ContactCardProps) {
  const name = displayName(contact)
  const role = [contact.title, contact.organization].filter((t) => t !== '').join(', ')
  const first = contact.emails[0]
  // The row that opened the card keeps the keys otherwise; Escape and Tab start from the card.
  const card = useRef<HTMLElement>(null)
  useEffect(() => {
    card.current?.focus()
  }, [contact.id])
  return (
    <article ref={card} className="contact-card" aria-label={name} tabIndex={-1}>
      {phone && (
        <button type="button" className="icon-btn contact-card__back" aria-label="Back to contacts" title="Back to contacts" onClick={onBack}>
          <Icon name="back" />
        </button>
      )}
      <div className="contact-card__head">
        <Avatar name={contact.name} address={first ?? name} size={64} />
        <div className="contact-card__who">
          <h2 className="contact-card__name">{name}</h2>
          {role && <p className="contact-card__role">{role}</p>}
          <p className="contact-card__where">{whereSaved(contact, accounts)}</p>
        </div>
      </div>
      <div className="contact-card__actions">
        {first !== undefined && (
          <>
            <button type="button" className="btn btn--primary btn--small" onClick={() => onWrite(contact.name, first)}>
              <Icon name="pen" size={16} />
              Write email
            </button>
            <button type="button" className="btn btn--small" onClick={() => onFindMail(first)}>
              <Icon name="search" size={16} />
              See emails
            </button>
          </>
        )}
        <button type="button" className="btn btn--small" disabled={busy} onClick={onEdit}>
          Edit
        </button>
        <button type="button" className="btn btn--small btn--danger" disabled={busy} onClick={onDelete}>
          Delete
        </button>
      </div>
      <dl className="contact-card__fields">
        {contact.emails.map((address, i) => (
          <div key={`e${i}`} className="contact-card__field">
            <dt className="label">{i === 0 ? 'Email' : 'Other email'}</dt>
            <dd>
              <button
                type="button"
                className="link-btn"
                aria-label={`Write to ${address}`}
                onClick={() => onWrite(contact.name, address)}
              >
                {address}
              </button>
            </dd>
          </div>
        ))}
        {contact.phones.map((number, i) => (
          <div key={`p${i}`} className="contact-card__field">
            <dt className="label">{i === 0 ? 'Phone' : 'Other phone'}</dt>
            <dd>{number}</dd>
          </div>
        ))}
        {contact.notes && (
          <div className="contact-card__field">
            <dt className="label">Notes</dt>
            <dd className="contact-card__notes">{contact.notes}</dd>
          </div>
        )}
      </dl>
    </article>
  )
}
