// What the contacts screen derives from the loaded lists: a contact's display name, the blank editor
// content, an editor opened on a stored contact, and which people from mail are not saved yet.
import type { AddressBookStatus, Account, Contact, ContactInput, Mailbox } from '../../api/types'

/** What the right-hand pane shows. */
export type Pane = { kind: 'none' } | { kind: 'view'; id: string } | { kind: 'edit'; input: ContactInput }

export const NO_PANE: Pane = { kind: 'none' }

/** The blank editor: one empty address slot and one empty phone slot. */
export const EMPTY: Readonly<ContactInput> = {
  accountId: null,
  name: '',
  emails: [''],
  phones: [''],
  organization: '',
  title: '',
  notes: '',
}

export function displayName(contact: Pick<Contact, 'name' | 'emails' | 'phones'>): string {
  return contact.name || contact.emails[0] || contact.phones[0] || ''
}

/** The editor on a stored contact, with one more empty slot at the end of each list. */
export function editInput(contact: Contact): ContactInput {
  return {
    id: contact.id,
    accountId: contact.accountId,
    name: contact.name,
    emails: [...contact.emails, ''],
    phones: [...contact.phones, ''],
    organization: contact.organization,
    title: contact.title,
    notes: contact.notes,
  }
}

/** The people from mail whose address no loaded contact holds, in any letter case. */
export function unsavedPeople(contacts: readonly Contact[], fromMail: readonly Mailbox[]): Mailbox[] {
  const saved = new Set(contacts.flatMap((c) => c.emails.map((e) => e.toLowerCase())))
  return fromMail.filter((p) => !saved.has(p.address.toLowerCase()))
}

/** The accounts, in their order, whose address book synchronised: only they take a new contact. */
export function syncedAccounts(accounts: readonly Account[], books: readonly AddressBookStatus[]): Account[] {
  return accounts.filter((a) => books.some((b) => b.accountId === a.id && b.state === 'synced'))
}

/** The line under a row's name: the first address, else the first phone number, else the company. */
export function rowDetail(contact: Contact): string {
  return contact.emails[0] || contact.phones[0] || contact.organization
}
