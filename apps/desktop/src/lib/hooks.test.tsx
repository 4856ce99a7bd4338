// The shared hooks: late answers, resource changes, debouncing, event subscriptions and wake checks.
import { act, render, renderHook, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MailError } from '../api/errors'
import { createMockMailApi } from '../api/mock/mockMailApi'
import { useDebounced } from './useDebounced'
import { useMailEvent } from './useEvent'
import { useLoad, type Loaded } from './useLoad'
import { useWakeSync, WAKE_SYNC_GAP_MS } from './useWakeSync'

/** A promise with its settling functions, for answering loads in any order. */
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('useLoad', () => {
  it('drops an answer for an old resource and shows loading at once for a new one', async () => {
    const answers = new Map([
      ['inbox', deferred<string>()],
      ['sent', deferred<string>()],
    ])
    const { result, rerender } = renderHook(({ name, revision }) => useLoad(name, revision, () => answers.get(name)!.promise), {
      initialProps: { name: 'inbox', revision: 0 },
    })
    expect(result.current).toEqual({ status: 'loading' })
    await act(async () => answers.get('inbox')!.resolve('inbox mail'))
    expect(result.current).toEqual({ status: 'ready', value: 'inbox mail' })

    answers.set('inbox', deferred<string>())
    rerender({ name: 'sent', revision: 0 })
    expect(result.current).toEqual({ status: 'loading' })
    await act(async () => answers.get('sent')!.resolve('sent mail'))
    expect(result.current).toEqual({ status: 'ready', value: 'sent mail' })
  })

  it('keeps the current value while a new revision loads, and drops a late older answer', async () => {
    const first = deferred<number>()
    const second = deferred<number>()
    const third = deferred<number>()
    const loads = [first, second, third]
    const { result, rerender } = renderHook(({ revision }) => useLoad('list', revision, () => loads[revision].promise), {
      initialProps: { revision: 0 },
    })
    await act(async () => first.resolve(1))
    rerender({ revision: 1 })
    expect(result.current).toEqual({ status: 'ready', value: 1 })
    rerender({ revision: 2 })
    await act(async () => third.resolve(3))
    await act(async () => second.resolve(2))
    expect(result.current).toEqual({ status: 'ready', value: 3 })
  })

  it('shows only a MailError’s own message', async () => {
    const cases: Array<[unknown, string]> = [
      [new MailError('connect', 'The server did not answer.'), 'The server did not answer.'],
      [new Error('TypeError: x is undefined at line 3'), 'Something went wrong'],
      ['a bare string', 'Something went wrong'],
      [{ kind: 'auth', message: 'unvetted' }, 'Something went wrong'],
    ]
    for (const [error, message] of cases) {
      const { result, unmount } = renderHook(() => useLoad<string>('x', 0, () => Promise.reject(error)))
      await act(async () => undefined)
      expect(result.current).toEqual<Loaded<string>>({ status: 'error', message })
      unmount()
    }
    const { result } = renderHook(() =>
      useLoad<string>('x', 0, () => {
        throw new Error('thrown, not rejected')
      }),
    )
    await act(async () => undefined)
    expect(result.current).toEqual({ status: 'error', message: 'Something went wrong' })
  })
})

describe('timed hooks', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('useDebounced follows only after the value rests for the delay', () => {
    const { result, rerender } = renderHook(({ value }) => useDebounced(value, 300), { initialProps: { value: 'a' } })
    expect(result.current).toBe('a')
    rerender({ value: 'ab' })
    act(() => vi.advanceTimersByTime(200))
    rerender({ value: 'abc' })
    act(() => vi.advanceTimersByTime(200))
    expect(result.current).toBe('a')
    act(() => vi.advanceTimersByTime(100))
    expect(result.current).toBe('abc')
  })

  it('useWakeSync waits 30 s from its first use and between calls, and never while hidden', async () => {
    let now = 1_000_000
    const sync = vi.fn()
    renderHook(() => useWakeSync(sync, () => now))
    window.dispatchEvent(new Event('focus'))
    now += WAKE_SYNC_GAP_MS - 1
    window.dispatchEvent(new Event('online'))
    await act(async () => undefined)
    expect(sync).not.toHaveBeenCalled()

    now += 1
    window.dispatchEvent(new Event('focus'))
    window.dispatchEvent(new Event('online'))
    await act(async () => undefined)
    expect(sync).toHaveBeenCalledTimes(1)

    now += WAKE_SYNC_GAP_MS
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    document.dispatchEvent(new Event('visibilitychange'))
    visibility.mockReturnValue('visible')
    document.dispatchEvent(new Event('visibilitychange'))
    await act(async () => undefined)
    expect(sync).toHaveBeenCalledTimes(2)
    visibility.mockRestore()
  })
})

describe('useMailEvent', () => {
  it('subscribes once and always calls the newest handler', () => {
    const api = createMockMailApi()
    const on = vi.spyOn(api, 'on')
    function Counter({ label }: { label: string }) {
      useMailEvent(api, 'mail://new-mail', ({ count }) => {
        document.title = `${label} ${count}`
      })
      return <span>{label}</span>
    }
    const { rerender } = render(<Counter label="first" />)
    rerender(<Counter label="second" />)
    api.emit('mail://new-mail', { accountId: 'a', count: 3 })
    expect(document.title).toBe('second 3')
    expect(screen.getByText('second')).toBeTruthy()
    // StrictMode is off here, so one subscription for the component's life.
    expect(on).toHaveBeenCalledTimes(1)
  })
})
