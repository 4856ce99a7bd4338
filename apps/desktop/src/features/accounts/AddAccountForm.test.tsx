// The account form's guards a browser cannot press fast enough to show, and its suggestion rules.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import { AddAccountForm, isValidAddress } from './AddAccountForm'

function mount(options: Parameters<typeof createMockMailApi>[0] = { accounts: [] }) {
  const api = createMockMailApi(options)
  const onAdded = vi.fn()
  render(
    <MailApiProvider api={api}>
      <AddAccountForm onAdded={onAdded} onCancel={() => undefined} />
    </MailApiProvider>,
  )
  const email = screen.getByLabelText('Email address') as HTMLInputElement
  const password = screen.getByLabelText('Password or app password') as HTMLInputElement
  return { api, onAdded, email, password }
}

describe('isValidAddress', () => {
  it.each([
    ['mira@fjord.example', true],
    ['Mira <mira@fjord.example>', true],
    ['mira@fjord', false],
    ['a@x.example, b@x.example', false],
    ['a@x.example, nonsense', false],
    ['', false],
  ])('%s: %s', (text, ok) => expect(isValidAddress(text)).toBe(ok))
})

describe('AddAccountForm', () => {
  it('"Add account" pressed twice adds once, and the password leaves its input', async () => {
    const { api, onAdded, email, password } = mount()
    const add = vi.spyOn(api, 'addAccount')
    fireEvent.change(email, { target: { value: ' new@tovik.example ' } })
    password.value = 'secret'
    const button = screen.getByRole('button', { name: 'Add account' })
    await act(async () => {
      fireEvent.click(button)
      fireEvent.click(button)
    })
    expect(add).toHaveBeenCalledTimes(1)
    expect(add.mock.calls[0][0]).toMatchObject({ email: 'new@tovik.example', password: 'secret' })
    expect(password.value).toBe('')
    await waitFor(() => expect(onAdded).toHaveBeenCalledTimes(1))
  })

  it('asks for a suggestion once per domain, and a failed one opens Advanced with the guesses', async () => {
    const { api, email } = mount()
    const suggest = vi.spyOn(api, 'suggestServers')
    api.failNext('suggestServers', { kind: 'internal', message: 'No answer.' })
    fireEvent.change(email, { target: { value: 'mira@nowhere.example' } })
    fireEvent.blur(email)
    fireEvent.change(email, { target: { value: 'other@nowhere.example' } })
    fireEvent.blur(email)
    expect(suggest).toHaveBeenCalledTimes(1)
    await screen.findByText(/^We could not find settings for nowhere\.example\./)
    const hosts = screen.getAllByLabelText('Server') as HTMLInputElement[]
    expect(hosts.map((h) => h.value)).toEqual(['imap.nowhere.example', 'smtp.nowhere.example'])
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('a Google suggestion moves the Google button under the address until the address changes', async () => {
    const { email } = mount()
    fireEvent.change(email, { target: { value: 'mira@gmail.com' } })
    fireEvent.blur(email)
    await screen.findByText('This is a Google account. Signing in with Google is quickest, with no password to type.')
    expect(screen.queryByRole('button', { name: 'Continue with Microsoft' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Add account' }).className).not.toContain('btn--primary')
    screen.getByText(/^Gmail needs an app password here/)
    fireEvent.change(email, { target: { value: 'mira@gmail.co' } })
    screen.getByRole('button', { name: 'Continue with Microsoft' })
  })

  it('a sign-in with a half-typed address refuses; with none it sends an empty address', async () => {
    const { api, email } = mount({ accounts: [], oauthConfigured: true })
    const add = vi.spyOn(api, 'addOAuthAccount')
    fireEvent.change(email, { target: { value: 'mira@' } })
    fireEvent.click(screen.getByRole('button', { name: 'Continue with Microsoft' }))
    screen.getByText('Check the email address, or clear it to choose an account.')
    expect(add).not.toHaveBeenCalled()
    fireEvent.change(email, { target: { value: '' } })
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Continue with Microsoft' }))
    })
    expect(add).toHaveBeenCalledWith({ email: '', displayName: '', provider: 'microsoft' })
  })
})
