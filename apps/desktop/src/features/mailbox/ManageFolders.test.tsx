// The folder dialog's counts: one email is "1 email", in the row and in the delete question.
import { fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { SAMPLE_ACCOUNTS } from '../../api/mock/mockData'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import { ManageFolders } from './ManageFolders'

describe('ManageFolders', () => {
  it.each([
    [1, '1 email'],
    [2, '2 emails'],
  ])('a folder holding %i mail says "%s"', async (total, words) => {
    const api = createMockMailApi()
    const [account] = SAMPLE_ACCOUNTS
    const folders = (await api.listFolders(account.id)).map((f) => (f.role === 'other' ? { ...f, total } : f))
    render(
      <MailApiProvider api={api}>
        <ManageFolders account={account} folders={folders} onClose={() => undefined} />
      </MailApiProvider>,
    )
    const dialog = screen.getByRole('dialog', { name: 'Manage folders' })
    expect(within(dialog).getAllByText(new RegExp(`· ${words}$`)).length).toBeGreaterThan(0)
    fireEvent.click(within(dialog).getAllByRole('button', { name: /^Delete / })[0])
    const question = screen.getByRole('dialog', { name: /^Delete .*\?$/ })
    expect(question.textContent).toContain(`The folder and the ${words} in it are deleted from the server.`)
  })
})
