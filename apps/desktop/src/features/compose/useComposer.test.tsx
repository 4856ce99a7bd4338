// The rule that no request replaces a draft with changes unasked: what is held, what opens when
// compose closes, and that a draft taken back from the Outbox is never dropped for a later request.
import { act, renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { blankDraft } from './seed'
import { useComposer, type ComposeRequest } from './useComposer'

const ask = (subject: string, precious = false): ComposeRequest => ({
  draft: { ...blankDraft('a'), subject },
  title: 'New message',
  attachmentsFrom: null,
  signature: true,
  precious,
})

function setUp() {
  const show = vi.fn()
  const hook = renderHook(({ shown }) => useComposer(show, shown), { initialProps: { shown: false } })
  const subject = () => hook.result.current.opened?.draft.subject ?? null
  const open = (request: ComposeRequest) => {
    act(() => hook.result.current.request(request))
    hook.rerender({ shown: hook.result.current.opened !== null })
  }
  return { hook, show, subject, open }
}

describe('useComposer', () => {
  it('an untouched draft is replaced at once; a changed one holds the request and asks', () => {
    const { hook, subject, open } = setUp()
    open(ask('first'))
    open(ask('second'))
    expect(subject()).toBe('second')
    act(() => hook.result.current.onChanges(true))
    const asked = hook.result.current.closeRequest
    open(ask('third'))
    expect(subject()).toBe('second')
    expect(hook.result.current.closeRequest).toBe(asked + 1)
    // Keep editing keeps a held draft; it opens when compose closes.
    act(() => hook.result.current.onKeepEditing())
    act(() => hook.result.current.closed())
    expect(subject()).toBe('third')
  })

  it('a draft taken back from the Outbox stays held over later requests', () => {
    const { hook, subject, open } = setUp()
    open(ask('mine'))
    act(() => hook.result.current.onChanges(true))
    open(ask('undone', true))
    open(ask('tray'))
    act(() => hook.result.current.closed())
    expect(subject()).toBe('undone')
  })

  it('leaving with changes waits for the answer; Keep editing drops the move', () => {
    const { hook, show, open } = setUp()
    open(ask('mine'))
    act(() => hook.result.current.onChanges(true))
    const go = vi.fn()
    act(() => hook.result.current.leave(go))
    expect(go).not.toHaveBeenCalled()
    act(() => hook.result.current.onKeepEditing())
    act(() => hook.result.current.closed())
    expect(go).not.toHaveBeenCalled()
    expect(show).toHaveBeenLastCalledWith(false)
    open(ask('again'))
    act(() => hook.result.current.onChanges(true))
    act(() => hook.result.current.leave(go))
    act(() => hook.result.current.closed())
    expect(go).toHaveBeenCalledTimes(1)
    expect(hook.result.current.opened).toBeNull()
  })
})
