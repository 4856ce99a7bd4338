// Tests of what the interface says about each Outbox state and which actions it offers.
import { describe, expect, it } from 'vitest'
import type { FailureReason, OutboxEntry, OutboxState } from '../../api/types'
import { formatClock } from '../../lib/format'
import { outboxCopy } from './outboxCopy'

const NOW = 1_800_000_000

function entry(status: OutboxState, attempts = 0, progress: number | null = null): OutboxEntry {
  return { id: 'q1', accountId: 'a', to: [], subject: '', preview: '', createdAt: NOW - 60, attempts, status, progress }
}

const queued = (next: number, maybe = false): OutboxState => ({ state: 'queued', next_attempt_at: next, maybe_sent: maybe })
const failed = (reason: FailureReason): OutboxState => ({ state: 'failed', reason, message: `server says ${reason}` })
const actions = (c: ReturnType<typeof outboxCopy>) => [c.canSendNow && c.sendLabel, c.canEdit, c.canCancel]

describe('outboxCopy', () => {
  it('a retry due in 42 s counts seconds; one due in five minutes names the clock time', () => {
    const soon = outboxCopy(entry(queued(NOW + 42), 1), 'Work', NOW)
    expect(soon).toMatchObject({ tone: 'warn', pill: 'Retrying in 42 s', title: 'Waiting for a better connection' })
    expect(soon.text).toBe('The last attempt did not go through. Tovik Mail will try again in 42 seconds. The message is safe on this device.')
    const later = outboxCopy(entry(queued(NOW + 300), 1), 'Work', NOW)
    const at = `at ${formatClock(NOW + 300)}`
    expect(later.pill).toBe(`Retrying ${at}`)
    expect(later.text).toContain(`try again ${at}.`)
    expect(actions(later)).toEqual(['Send now', true, true])
  })

  it('an entry in its undo window waits to send; one left sending at a stop is checked first', () => {
    const waiting = outboxCopy(entry(queued(NOW + 5)), 'Work', NOW)
    expect(waiting).toMatchObject({ pill: 'Waiting to send', title: 'Waiting to send' })
    expect(actions(waiting)).toEqual(['Send now', true, true])
    const checking = outboxCopy(entry(queued(NOW - 5, true), 1), 'Work', NOW)
    expect(checking).toMatchObject({ tone: 'warn', pill: 'Checking', title: 'Checking whether this was sent' })
    expect(actions(checking)).toEqual([false, true, true])
  })

  it.each([
    [0.374, 'Sending 37%', 'Sending, 37% uploaded', 37],
    [null, 'Sending', 'Sending', null],
    [Number.NaN, 'Sending', 'Sending', null],
    [1.7, 'Sending 100%', 'Sending, 100% uploaded', 100],
  ])('sending with progress %s', (progress, pill, title, percent) => {
    const copy = outboxCopy(entry({ state: 'sending', started_at: NOW }, 1, progress), 'Work', NOW)
    expect(copy).toMatchObject({ tone: 'info', pill, title, progress: percent, detail: null })
    expect(copy.text).toBe('Sending through the Work account. You can keep working; this happens in the background.')
    expect(actions(copy)).toEqual([false, false, false])
  })

  it.each([
    ['too_large', 'Too large to send', 'Couldn’t send: the message is too large', false],
    ['rejected', 'Rejected', 'The server refused this message', 'Send now'],
    ['unconfirmed', 'May have been sent', 'This message may already have been sent', 'Send again'],
    ['gave_up', 'Couldn’t send', 'Couldn’t send after several tries', 'Send now'],
  ] as const)('failed %s', (reason, pill, title, send) => {
    const copy = outboxCopy(entry(failed(reason), 3), 'this', NOW)
    expect(copy).toMatchObject({ tone: 'error', pill, title, detail: `server says ${reason}` })
    expect(actions(copy)).toEqual([send, true, true])
    expect(copy.text).not.toContain("'")
  })

  it('names the account in the too-large text, and finished entries offer nothing', () => {
    expect(outboxCopy(entry(failed('too_large')), 'this', NOW).text).toMatch(/^The this mail server does not accept/)
    const sent = outboxCopy(entry({ state: 'sent', at: NOW }), 'Work', NOW)
    expect(sent).toMatchObject({ tone: 'ok', pill: 'Sent', text: 'The server accepted this message.' })
    const cancelled = outboxCopy(entry({ state: 'cancelled' }), 'Work', NOW)
    expect(cancelled).toMatchObject({ tone: 'ok', pill: 'Cancelled', text: 'This message will not be sent.' })
    expect([...actions(sent), ...actions(cancelled)]).toEqual([false, false, false, false, false, false])
  })
})
