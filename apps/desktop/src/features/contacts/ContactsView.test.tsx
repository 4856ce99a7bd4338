// Loads the contacts screen drops: an answer for an older search that arrives after the newer one,
// and answers that arrive after the screen closed.
import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { appError } from '../../api/errors'
import { MailApiProvider } from '../../api/MailApiContext'
import { SAMPLE_ACCOUNTS } from '../../api/mock/mockData'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import type { Contact } from '../../api/types'
import { ContactsView } from './ContactsView'

const person = (id: string, name: string): Contact => ({
  id,
  accountId: null,
  uid: id,
  name,
  emails: [`${id}@x.example`],
  phones: [],
  organization: '',
  title: '',
  notes: '',
  state: 'synced',
})

describe('ContactsView', () => {
  it('a failed first load says so with "Try again" instead of "Loading contacts…"', async () => {
    const api = createMockMailApi({ contacts: [person('ana', 'Ana Lund')] })
    const list = api.listContacts
    let failing = true
    api.listContacts = (query) => (failing ? Promise.reject(appError('storage', 'The database is busy.')) : list(query))
    render(
      <MailApiProvider api={api}>
        <ContactsView accounts={SAMPLE_ACCOUNTS} phone={false} onClose={() => undefined} onWrite={() => undefined} onFindMail={() => undefined} />
      </MailApiProvider>,
    )
    const contacts = screen.getByRole('region', { name: 'Contact list' })
    await within(contacts).findByText('Could not load contacts')
    within(contacts).getByText('The database is busy.')
    expect(within(contacts).queryByText('Loading contacts…')).toBeNull()
    failing = false
    fireEvent.click(within(contacts).getByRole('button', { name: 'Try again' }))
    await within(contacts).findByText('Ana Lund')
  })

  it('shows the newest search even when an older answer comes later', async () => {
    const api = createMockMailApi({ contacts: [person('ana', 'Ana Lund'), person('anders', 'Anders Berg')] })
    const list = api.listContacts
    const held: Array<() => void> = []
    api.listContacts = (query) =>
      query === 'an'
        ? new Promise((done, fail) => held.push(() => list(query).then(done, fail)))
        : list(query)
    const view = render(
      <MailApiProvider api={api}>
        <ContactsView accounts={SAMPLE_ACCOUNTS} phone={false} onClose={() => undefined} onWrite={() => undefined} onFindMail={() => undefined} />
      </MailApiProvider>,
    )
    await screen.findByText('Anders Berg')
    const field = screen.getByLabelText('Search contacts')
    fireEvent.change(field, { target: { value: 'an' } })
    await act(() => new Promise((done) => setTimeout(done, 260)))
    fireEvent.change(field, { target: { value: 'ana' } })
    await act(() => new Promise((done) => setTimeout(done, 260)))
    expect(screen.queryByText('Anders Berg')).toBeNull()
    await act(async () => held.shift()?.())
    expect(screen.queryByText('Anders Berg')).toBeNull()
    expect(screen.getByText('Ana Lund')).toBeTruthy()
    // Closed with an answer still on its way: nothing is set on the gone screen.
    fireEvent.change(field, { target: { value: 'an' } })
    await act(() => new Promise((done) => setTimeout(done, 260)))
    view.unmount()
    await act(async () => held.shift()?.())
  })
})
