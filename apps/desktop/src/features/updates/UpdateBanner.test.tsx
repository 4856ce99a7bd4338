// The update banner on the development back end with fake timers: when it asks, what it shows, and
// the version the user put off.
import { act, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi, type MockMailApi } from '../../api/mock/mockMailApi'
import type { UpdateInfo } from '../../api/types'
import { CHECK_EVERY_MS, DISMISSED_KEY, FIRST_CHECK_MS, UpdateBanner } from './UpdateBanner'

const UPDATE: UpdateInfo = { version: '0.4.0', notes: 'Faster search.', how: 'install', page: 'https://tovik.example/get' }

function show(api: MockMailApi) {
  return render(
    <MailApiProvider api={api}>
      <UpdateBanner />
    </MailApiProvider>,
  )
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms)
  })
}

describe('UpdateBanner', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('asks 15 s after it shows and then every 6 hours', async () => {
    const api = createMockMailApi({ update: UPDATE })
    const check = vi.spyOn(api, 'checkForUpdate')
    show(api)
    await advance(FIRST_CHECK_MS - 1)
    expect(check).not.toHaveBeenCalled()
    expect(screen.queryByText(/is available/)).toBeNull()
    await advance(1)
    expect(check).toHaveBeenCalledTimes(1)
    expect(screen.getByText('Tovik Mail 0.4.0 is available')).toBeTruthy()
    expect(screen.getByText('Faster search.')).toBeTruthy()
    await advance(CHECK_EVERY_MS)
    expect(check).toHaveBeenCalledTimes(2)
  })

  it('keeps a dismissed version hidden across restarts and shows a newer one', async () => {
    const first = show(createMockMailApi({ update: UPDATE }))
    await advance(FIRST_CHECK_MS)
    await act(async () => screen.getByRole('button', { name: 'Later' }).click())
    expect(screen.queryByText(/is available/)).toBeNull()
    expect(localStorage.getItem(DISMISSED_KEY)).toBe('0.4.0')
    first.unmount()

    const again = show(createMockMailApi({ update: UPDATE }))
    await advance(FIRST_CHECK_MS)
    expect(screen.queryByText(/is available/)).toBeNull()
    again.unmount()

    show(createMockMailApi({ update: { ...UPDATE, version: '0.5.0' } }))
    await advance(FIRST_CHECK_MS)
    expect(screen.getByText('Tovik Mail 0.5.0 is available')).toBeTruthy()
  })

  it('says nothing when the check fails', async () => {
    const api = createMockMailApi({ update: UPDATE })
    api.failNext('checkForUpdate', { kind: 'connect', message: 'Offline.' })
    const { container } = show(api)
    await advance(FIRST_CHECK_MS)
    expect(container.textContent).toBe('')
  })

  it('installs with both buttons disabled, and shows a failure with the buttons back', async () => {
    const api = createMockMailApi({ update: UPDATE })
    let fail!: () => void
    vi.spyOn(api, 'installUpdate').mockImplementation(
      () => new Promise((_, reject) => (fail = () => reject(new Error('internal detail')))),
    )
    show(api)
    await advance(FIRST_CHECK_MS)
    await act(async () => screen.getByRole('button', { name: 'Update now' }).click())
    expect(screen.getByText('Downloading and checking the update…')).toBeTruthy()
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true)
    await act(async () => fail())
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong. Please try again.')
    expect(screen.getAllByRole('button').every((b) => !(b as HTMLButtonElement).disabled)).toBe(true)
  })

  it('opens the download page for an update it cannot install', async () => {
    const api = createMockMailApi({ update: { ...UPDATE, how: 'download' } })
    show(api)
    await advance(FIRST_CHECK_MS)
    await act(async () => screen.getByRole('button', { name: 'Download' }).click())
    expect(api.opened).toEqual(['https://tovik.example/get'])
  })
})
