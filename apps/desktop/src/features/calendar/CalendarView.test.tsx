// The screen's guards that a browser cannot press fast enough to show: the series dialog's buttons and
// Delete take busy before the call, so a double press sends one deletion.
import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { appError } from '../../api/errors'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi, type MockMailApi } from '../../api/mock/mockMailApi'
import { SAMPLE_ACCOUNTS, SAMPLE_NOW } from '../../api/mock/mockData'
import { CalendarView } from './CalendarView'

async function mount(now = SAMPLE_NOW, prepare: (api: MockMailApi) => void = () => undefined) {
  const api = createMockMailApi({ now: SAMPLE_NOW })
  prepare(api)
  const remove = vi.spyOn(api, 'deleteEvent')
  render(
    <MailApiProvider api={api}>
      <CalendarView
        accounts={SAMPLE_ACCOUNTS}
        phone={false}
        today={new Date(now * 1000)}
        defaultReminder={15}
        onClose={() => undefined}
        onWrite={() => undefined}
      />
    </MailApiProvider>,
  )
  return { remove, api }
}

describe('CalendarView', () => {
  it('a failed first load says so with "Try again" instead of "Loading events…"', async () => {
    let failing = true
    await mount(SAMPLE_NOW, (api) => {
      const list = api.listEvents
      api.listEvents = (from, to) => (failing ? Promise.reject(appError('storage', 'The database is busy.')) : list(from, to))
    })
    const main = screen.getByRole('main')
    await within(main).findByText('Could not load events')
    within(main).getByText('The database is busy.')
    expect(within(main).queryByText('Loading events…')).toBeNull()
    failing = false
    fireEvent.click(within(main).getByRole('button', { name: 'Try again' }))
    await within(main).findByRole('grid', { name: 'Month' })
  })

  it.each([
    ['Only this date', 'ev-standup', true],
    ['Every date', 'ev-standup', false],
  ])('"%s" pressed twice deletes once', async (button, id, occurrence) => {
    const { remove } = await mount()
    fireEvent.click(await screen.findByRole('button', { name: /Stand-up/ }))
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }))
    const press = screen.getByRole('button', { name: button })
    await act(async () => {
      fireEvent.click(press)
      fireEvent.click(press)
    })
    expect(remove).toHaveBeenCalledTimes(1)
    expect(remove.mock.calls[0][0]).toBe(id)
    expect(remove.mock.calls[0][1] !== null).toBe(occurrence)
  })

  it('Delete of a single event pressed twice deletes once', async () => {
    // Half an hour after the review starts, so its day is today in every zone.
    const { remove } = await mount(SAMPLE_NOW + 5 * 3600)
    fireEvent.click(await screen.findByRole('button', { name: /Design review/ }))
    const press = screen.getByRole('button', { name: 'Delete' })
    await act(async () => {
      fireEvent.click(press)
      fireEvent.click(press)
    })
    expect(remove).toHaveBeenCalledTimes(1)
    expect(remove).toHaveBeenCalledWith('ev-review', null)
  })
})
