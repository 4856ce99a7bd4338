// The user coming back to the window: it gains focus, the network returns or the page becomes visible
// again. `useWindowBack` calls its handler on each of these (never while the page is hidden);
// `useWakeSync` checks for mail then, at most once every WAKE_SYNC_GAP_MS counted from its first use,
// since several of these arrive together.
import { useEffect, useLayoutEffect, useRef } from 'react'

export const WAKE_SYNC_GAP_MS = 30_000

/** While `active`, calls `onBack` whenever the user comes back to the window. */
export function useWindowBack(onBack: () => void, active = true): void {
  const latest = useRef(onBack)
  useLayoutEffect(() => {
    latest.current = onBack
  })

  useEffect(() => {
    if (!active) return
    const back = () => {
      if (document.visibilityState !== 'hidden') latest.current()
    }
    window.addEventListener('focus', back)
    window.addEventListener('online', back)
    document.addEventListener('visibilitychange', back)
    return () => {
      window.removeEventListener('focus', back)
      window.removeEventListener('online', back)
      document.removeEventListener('visibilitychange', back)
    }
  }, [active])
}

export function useWakeSync(sync: () => unknown, clock: () => number = Date.now): void {
  const last = useRef<number | null>(null)
  useEffect(() => {
    if (last.current === null) last.current = clock()
    // Only the first use counts as the start.
  }, [])
  useWindowBack(() => {
    const now = clock()
    if (last.current !== null && now - last.current < WAKE_SYNC_GAP_MS) return
    last.current = now
    // A failed check shows in the status bar through the back end's own events.
    Promise.resolve()
      .then(() => sync())
      .catch(() => undefined)
  })
}
