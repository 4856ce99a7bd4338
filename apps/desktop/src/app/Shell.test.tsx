// The shell's start and its mends: splashes, a failed account reload that keeps the accounts, the
// theme switch that waits for the stored settings, Escape back to mail, and a new account's folders.
import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it } from 'vitest'
import { createMockMailApi } from '../api/mock/mockMailApi'
import { SAMPLE_NOW } from '../api/mock/mockData'
import { createShellMailApi } from '../api/shellMailApi'
import type { Settings } from '../api/types'
import { App } from './App'

const clock = () => SAMPLE_NOW

describe('Shell', () => {
  it('shows the error splash when accounts never loaded, and Try again loads them', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    api.failNext('listAccounts', { kind: 'connect', message: 'The back end did not answer.' })
    render(<App api={api} now={clock} />)
    await screen.findByText('Tovik Mail could not start')
    screen.getByText('The back end did not answer.')
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await screen.findByRole('navigation', { name: 'Mailboxes' })
  })

  it("lists an account's folders once its sync has stored them, though no message changed", async () => {
    // A new, empty mailbox: its first pass stores the folders and sends no "mail://changed".
    const api = createMockMailApi({ now: SAMPLE_NOW })
    const original = api.listFolders
    let stored = false
    api.listFolders = (id) => (stored ? original(id) : Promise.resolve([]))
    render(<App api={api} now={clock} />)
    const nav = await screen.findByRole('navigation', { name: 'Mailboxes' })
    await screen.findByRole('button', { name: /^Mira Kovač \(mira@fjordline\.example\)/ })
    expect(within(nav).queryByRole('button', { name: /^Archive/ })).toBeNull()
    stored = true
    const [account] = await api.listAccounts()
    act(() => api.emit('mail://sync-status', { accountId: account.id, state: 'syncing', lastSyncedAt: null, message: null }))
    act(() => api.emit('mail://sync-status', { accountId: account.id, state: 'idle', lastSyncedAt: SAMPLE_NOW, message: null }))
    await within(nav).findAllByRole('button', { name: /^Archive/ })
  })

  it('keeps the accounts when a later reload fails and says so in a toast', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    render(<App api={api} now={clock} />)
    await screen.findByRole('button', { name: /^Mira Kovač \(mira@fjordline\.example\)/ })
    api.failNext('listAccounts', { kind: 'connect', message: 'No connection.' })
    act(() => api.emit('mail://accounts-changed', {}))
    const toast = await screen.findByRole('alert')
    expect(toast.textContent).toContain('Could not load accounts: ')
    expect(toast.textContent).toContain('No connection.')
    screen.getByRole('button', { name: /^Mira Kovač \(mira@fjordline\.example\)/ })
  })

  it('keeps the theme switch disabled until settings arrive, so no fallback is stored', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    let answer!: (s: Settings) => void
    const stored: Settings[] = []
    const original = api.getSettings
    api.getSettings = () => new Promise((resolve) => (answer = resolve))
    api.setSettings = async (s) => {
      stored.push(s)
      return s
    }
    render(<App api={api} now={clock} />)
    const toggle = await screen.findByRole('button', { name: 'Switch to dark mode' })
    expect(toggle).toHaveProperty('disabled', true)
    const settings = await original()
    await act(async () => answer(settings))
    await waitFor(() => expect(toggle).toHaveProperty('disabled', false))
    await userEvent.click(toggle)
    expect(stored).toEqual([{ ...settings, theme: 'dark' }])
  })

  it('after a failed settings load stores nothing through the theme switch, and Try again loads them', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    api.failNext('getSettings', { kind: 'storage', message: 'The database is busy.' })
    const stored: Settings[] = []
    api.setSettings = async (s) => {
      stored.push(s)
      return s
    }
    render(<App api={api} now={clock} />)
    await screen.findByText('Could not load settings: Could not save on this device')
    const toggle = screen.getByRole('button', { name: 'Switch to dark mode' })
    expect(toggle).toHaveProperty('disabled', true)
    await userEvent.click(toggle)
    expect(stored).toEqual([])

    await userEvent.click(screen.getByRole('button', { name: 'Settings' }))
    const failed = await screen.findByText('Settings could not be loaded.')
    within(failed.parentElement!).getByText('The database is busy.')
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }))
    const dark = await screen.findByLabelText('Dark')
    await waitFor(() => expect(dark.closest('fieldset:disabled')).toBeNull())
    expect(toggle).toHaveProperty('disabled', false)
    const settings = await api.getSettings()
    await userEvent.click(toggle)
    expect(stored).toEqual([{ ...settings, theme: 'dark' }])
  })

  it('tries a failed settings load again when the user comes back to the window', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    api.failNext('getSettings', { kind: 'storage', message: 'The database is busy.' })
    render(<App api={api} now={clock} />)
    await screen.findByText('Could not load settings: Could not save on this device')
    const toggle = screen.getByRole('button', { name: 'Switch to dark mode' })
    expect(toggle).toHaveProperty('disabled', true)
    // The listener comes with the failure's render; the window may come back before it is there.
    await waitFor(() => {
      act(() => {
        window.dispatchEvent(new Event('focus'))
      })
      expect(toggle).toHaveProperty('disabled', false)
    })
  })

  it('a failed first Outbox load shows the failure with "Try again" instead of "Loading messages"', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    api.failNext('listOutbox', { kind: 'storage', message: 'The database is busy.' })
    render(<App api={api} now={clock} />)
    await screen.findByText('Could not load the Outbox: Could not save on this device')
    await userEvent.click(screen.getByRole('button', { name: /^Outbox/ }))
    const list = screen.getByRole('region', { name: 'Outbox' })
    within(list).getByText('Could not load the Outbox')
    within(list).getByText('The database is busy.')
    expect(within(list).queryByLabelText('Loading messages')).toBeNull()
    expect(within(list).queryByText(/messages? waiting/)).toBeNull()
    await userEvent.click(within(list).getByRole('button', { name: 'Try again' }))
    await within(list).findByRole('list', { name: 'Outbox messages' })
  })

  it('returns to mail on Escape from another screen and leaves the mail screen alone', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    render(<App api={api} now={clock} />)
    await userEvent.click(await screen.findByRole('button', { name: 'Settings' }))
    await screen.findByRole('heading', { level: 1, name: 'Settings' })
    await userEvent.keyboard('{Escape}')
    await screen.findByRole('heading', { level: 1, name: 'Inbox' })
    await userEvent.keyboard('{Escape}')
    screen.getByRole('heading', { level: 1, name: 'Inbox' })
  })

  it('opens the message of a clicked new-mail notification, or with none the Inbox', async () => {
    const api = createMockMailApi({ now: SAMPLE_NOW })
    render(<App api={api} now={clock} />)
    await userEvent.click(await screen.findByRole('button', { name: 'Settings' }))
    await screen.findByRole('heading', { level: 1, name: 'Settings' })
    act(() => api.emit('mail://open-message', { accountId: 'work', messageId: 'm4' }))
    await screen.findByRole('heading', { level: 1, name: 'Inbox' })
    const pane = await screen.findByRole('article', { name: 'Reading pane' })
    await within(pane).findByRole('heading', { name: 'Contract draft for Acme' })

    await userEvent.click(await screen.findByRole('button', { name: 'Settings' }))
    await screen.findByRole('heading', { level: 1, name: 'Settings' })
    act(() => api.emit('mail://open-message', { accountId: 'work', messageId: null }))
    await screen.findByRole('heading', { level: 1, name: 'Inbox' })
  })

  it('asks first for exactly what the desktop shell reads ahead of the page', async () => {
    // The shell answers these two requests from reads it starts with the window (commands/prefetch.cpp,
    // `first_screen`); a request that differs in any argument runs as usual but waits again.
    const asked: string[] = []
    const bridge = {
      invoke: (command: string, args: object) => {
        asked.push(JSON.stringify({ command, args }))
        return command === 'list_accounts' || command === 'list_outbox' ? Promise.resolve([]) : new Promise(() => {})
      },
      listen: () => () => {},
    }
    render(<App api={createShellMailApi(bridge)} now={clock} />)
    await waitFor(() => expect(asked.some((a) => a.includes('"list_messages"'))).toBe(true))
    expect(asked.filter((a) => /"list_(accounts|messages)"/.test(a))).toEqual([
      '{"command":"list_accounts","args":{}}',
      '{"command":"list_messages","args":{"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all",' +
        '"search":null,"focus":null,"offset":0,"limit":50},"threads":true}}',
    ])
  })
})
