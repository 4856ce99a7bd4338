// Pull-to-refresh for touch only: mouse and trackpad scrolling never start a pull. Touch start is
// listened to passively; touch move must be able to cancel the page's scrolling during a pull.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react'

export type PullState = 'idle' | 'pulling' | 'armed' | 'refreshing'

export const PULL_THRESHOLD = 64
export const PULL_MAX = 96
export const DAMPING = 0.5

/** The indicator's height for a finger travel of dy pixels. */
export function pullDistance(dy: number): number {
  return dy <= 0 ? 0 : Math.min(PULL_MAX, dy * DAMPING)
}

export function pullState(distance: number, refreshing: boolean): PullState {
  if (refreshing) return 'refreshing'
  if (distance >= PULL_THRESHOLD) return 'armed'
  return distance > 0 ? 'pulling' : 'idle'
}

export function usePullToRefresh(
  container: RefObject<HTMLElement | null>,
  onRefresh: (() => Promise<unknown>) | undefined,
): { distance: number; state: PullState } {
  const [distance, setDistance] = useState(0)
  const [refreshing, setRefreshing] = useState(false)
  const latest = useRef(onRefresh)
  useLayoutEffect(() => {
    latest.current = onRefresh
  })
  const enabled = onRefresh !== undefined

  useEffect(() => {
    const box = container.current
    if (!box || !enabled) return
    let start: number | null = null
    let pull = 0
    let running = false
    let alive = true
    const show = (px: number) => {
      pull = px
      setDistance(px)
    }
    const onStart = (event: TouchEvent) => {
      start = !running && box.scrollTop <= 0 && event.touches.length === 1 ? event.touches[0].clientY : null
      pull = 0
    }
    const onMove = (event: TouchEvent) => {
      if (start === null) return
      const dy = (event.touches[0]?.clientY ?? start) - start
      if (dy <= 0 || box.scrollTop > 0) {
        show(0)
        return
      }
      if (event.cancelable) event.preventDefault()
      show(pullDistance(dy))
    }
    const onEnd = () => {
      if (start === null) return
      start = null
      const refresh = latest.current
      if (pull >= PULL_THRESHOLD && refresh) {
        running = true
        setRefreshing(true)
        show(PULL_THRESHOLD)
        Promise.resolve()
          .then(refresh)
          .catch(() => undefined)
          .then(() => {
            running = false
            if (!alive) return
            setRefreshing(false)
            show(0)
          })
      } else show(0)
    }
    box.addEventListener('touchstart', onStart, { passive: true })
    box.addEventListener('touchmove', onMove, { passive: false })
    box.addEventListener('touchend', onEnd)
    box.addEventListener('touchcancel', onEnd)
    return () => {
      alive = false
      box.removeEventListener('touchstart', onStart)
      box.removeEventListener('touchmove', onMove)
      box.removeEventListener('touchend', onEnd)
      box.removeEventListener('touchcancel', onEnd)
    }
  }, [container, enabled])

  return { distance: enabled ? distance : 0, state: enabled ? pullState(distance, refreshing) : 'idle' }
}
