// The screen's guards that a browser cannot press fast enough to show: the series dialog's buttons and
// Delete take busy before the call, so a double press sends one deletion.
import { act, fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import { SAMPLE_ACCOUNTS, SAMPLE_NOW } from '../../api/mock/mockData'
import { CalendarView } from './CalendarView'

async function mount(now = SAMPLE_NOW) {
  const api = createMockMailApi({ now: SAMPLE_NOW })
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
