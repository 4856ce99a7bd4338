// Checks for mail when the user comes back: the window gains focus, the network returns or the page
// becomes visible again. Several of these arrive together, so calls are at least WAKE_SYNC_GAP_MS
// apart, counted from the hook's first use.
import { useEffect, useLayoutEffect, useRef } from 'react'

export const WAKE_SYNC_GAP_MS = 30_000

export function useWakeSync(sync: () => unknown, clock: () => number = Date.now): void {
  const latest = useRef({ sync, clock })
  useLayoutEffect(() => {
    latest.current = { sync, clock }
  })
  const last = useRef<number | null>(null)

  useEffect(() => {
    if (last.current === null) last.current = latest.current.clock()
    const wake = () => {
      if (document.visibilityState === 'hidden') return
      const now = latest.current.clock()
      if (last.current !== null && now - last.current < WAKE_SYNC_GAP_MS) return
      last.current = now
      // A failed check shows in the status bar through the back end's own events.
      Promise.resolve()
        .then(() => latest.current.sync())
        .catch(() => undefined)
    }
    window.addEventListener('focus', wake)
    window.addEventListener('online', wake)
    document.addEventListener('visibilitychange', wake)
    return () => {
      window.removeEventListener('focus', wake)
      window.removeEventListener('online', wake)
      document.removeEventListener('visibilitychange', wake)
    }
  }, [])
}
