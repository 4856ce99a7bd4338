// Tests of the send status of one entry and of following it through the outbox's updates.
import { act, renderHook } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { createMockMailApi } from '../../api/mock/mockMailApi'
import type { OutboxEntry, OutboxState } from '../../api/types'
import { sendStatusOf, useSendStatus } from './sendStatus'

function entry(status: OutboxState, attempts = 0): OutboxEntry {
  return { id: 'q1', accountId: 'a', to: [], subject: '', preview: '', createdAt: 1000, attempts, status, progress: null }
}

const queued = (next: number, maybe = false) => ({ state: 'queued', next_attempt_at: next, maybe_sent: maybe }) as const

describe('sendStatusOf', () => {
  it.each([
    [entry({ state: 'sent', at: 1 }), { kind: 'sent' }],
    [entry({ state: 'failed', reason: 'rejected', message: 'No such user.' }), { kind: 'failed', message: 'No such user.' }],
    [entry({ state: 'cancelled' }), { kind: 'failed', message: 'Sending was cancelled.' }],
    [entry({ state: 'sending', started_at: 1 }), { kind: 'sending' }],
    [entry(queued(2000), 1), { kind: 'waiting' }],
    [entry(queued(1005, true)), { kind: 'waiting' }],
    [entry(queued(1005)), { kind: 'scheduled', id: 'q1', secs: 5 }],
    [entry(queued(1000)), { kind: 'sending' }],
  ])('%#', (e, status) => {
    expect(sendStatusOf(e)).toEqual(status)
  })
})

describe('useSendStatus', () => {
  const setUp = () => {
    const api = createMockMailApi()
    const hook = renderHook(() => useSendStatus(api))
    const push = (entries: OutboxEntry[]) => act(() => api.emit('mail://outbox-changed', { entries }))
    return { hook, push }
  }

  it('follows a scheduled entry to sending, and one that leaves while sending ends as sent', () => {
    const { hook, push } = setUp()
    act(() => hook.result.current.track(entry(queued(1005))))
    expect(hook.result.current.status).toEqual({ kind: 'scheduled', id: 'q1', secs: 5 })
    push([entry({ state: 'sending', started_at: 1 })])
    expect(hook.result.current.status).toEqual({ kind: 'sending' })
    push([])
    expect(hook.result.current.status).toEqual({ kind: 'sent' })
    push([entry({ state: 'failed', reason: 'gave_up', message: 'x' })])
    expect(hook.result.current.status).toEqual({ kind: 'sent' })
  })

  it('an entry taken back while scheduled ends with no status; a failure stops following', () => {
    const { hook, push } = setUp()
    act(() => hook.result.current.track(entry(queued(1005))))
    push([])
    expect(hook.result.current.status).toBeNull()
    act(() => hook.result.current.track(entry(queued(1005))))
    push([entry({ state: 'failed', reason: 'rejected', message: 'Refused.' })])
    push([])
    expect(hook.result.current.status).toEqual({ kind: 'failed', message: 'Refused.' })
    act(() => hook.result.current.clear())
    expect(hook.result.current.status).toBeNull()
  })
})
