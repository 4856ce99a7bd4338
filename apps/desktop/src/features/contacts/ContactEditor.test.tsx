// The editor of a new contact opened before the screen knows any address book: it asks for a sync
// itself, says so meanwhile, and then offers (and chooses) the books found, unless the user chose.
import { act, fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { SAMPLE_ACCOUNTS } from '../../api/mock/mockData'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import type { AddressBookStatus } from '../../api/types'
import { ContactEditor } from './ContactEditor'
import { EMPTY } from './contactModel'

const [work, home] = SAMPLE_ACCOUNTS

function setUp() {
  const api = createMockMailApi({
    books: [
      { accountId: work.id, state: 'synced', message: null },
      { accountId: home.id, state: 'unavailable', message: 'The mail server doesn’t offer an address book.' },
    ],
  })
  const sync = api.syncContacts
  const held: Array<() => void> = []
  let calls = 0
  api.syncContacts = () => {
    calls++
    return new Promise<AddressBookStatus[]>((done, fail) => held.push(() => sync().then(done, fail)))
  }
  render(
    <MailApiProvider api={api}>
      <ContactEditor initial={{ ...EMPTY }} synced={[]} onCancel={() => undefined} onSaved={() => undefined} />
    </MailApiProvider>,
  )
  return { held, calls: () => calls }
}

const saveTo = () => screen.getByLabelText('Save to') as HTMLSelectElement
const places = () => Array.from(saveTo().options).map((o) => o.textContent)

describe('ContactEditor', () => {
  it('looks for the address books when none is known and chooses the first one found', async () => {
    const { held, calls } = setUp()
    expect(calls()).toBeGreaterThan(0)
    expect(screen.getByRole('status').textContent).toBe('Looking for your address books…')
    expect(places()).toEqual(['This device only'])
    await act(async () => {
      for (const release of held.splice(0)) release()
    })
    expect(screen.queryByText('Looking for your address books…')).toBeNull()
    expect(places()).toEqual([`${work.email} (synced with the mail server)`, 'This device only'])
    expect(saveTo().value).toBe(work.id)
  })

  it('keeps the place the user chose while it was looking', async () => {
    const { held } = setUp()
    fireEvent.change(saveTo(), { target: { value: '' } })
    await act(async () => {
      for (const release of held.splice(0)) release()
    })
    expect(places()).toEqual([`${work.email} (synced with the mail server)`, 'This device only'])
    expect(saveTo().value).toBe('')
  })
})
