// The settings screen's guards a browser cannot press fast enough to show, and the state before the
// back end's settings arrive: every control disabled, so the fallback record is never sent.
import { act, fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { SAMPLE_ACCOUNTS, SAMPLE_SETTINGS } from '../../api/mock/mockData'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import { SettingsView, type SettingsLoad } from './SettingsView'

function mount(load: SettingsLoad, accounts = SAMPLE_ACCOUNTS.slice(0, 1)) {
  const api = createMockMailApi({ accounts })
  const onChange = vi.fn()
  render(
    <MailApiProvider api={api}>
      <SettingsView
        settings={SAMPLE_SETTINGS}
        load={load}
        onRetry={() => undefined}
        accounts={accounts}
        onChange={onChange}
        onAccountsChanged={() => undefined}
        onAddAccount={() => undefined}
        onClose={() => undefined}
      />
    </MailApiProvider>,
  )
  return { api, onChange }
}

describe('SettingsView', () => {
  it('disables every setting until the back end’s record arrives', () => {
    const { onChange } = mount('loading')
    const box = screen.getByLabelText('Show a notification when new mail arrives')
    expect(box.closest('fieldset:disabled')).not.toBeNull()
    fireEvent.click(box)
    fireEvent.click(screen.getByLabelText('Dark'))
    expect(onChange).not.toHaveBeenCalled()
  })

  it('hands the host the whole record with one field changed', () => {
    const { onChange } = mount('ready')
    fireEvent.click(screen.getByLabelText('Group replies into conversations'))
    expect(onChange).toHaveBeenCalledWith({ ...SAMPLE_SETTINGS, threads: false })
  })

  it('"Save automatic replies" pressed twice saves once', async () => {
    const { api } = mount('ready')
    const save = vi.spyOn(api, 'setOutOfOffice')
    const button = await screen.findByRole('button', { name: 'Save automatic replies' })
    await act(async () => {
      fireEvent.click(button)
      fireEvent.click(button)
    })
    expect(save).toHaveBeenCalledTimes(1)
    expect(await screen.findByText('Saved. Automatic replies are off.')).toBeTruthy()
  })
})
