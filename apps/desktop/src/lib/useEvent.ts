// One subscription to a back-end event for a component's life that always calls the newest handler,
// so a handler that closes over fresh state never resubscribes.
import { useEffect, useLayoutEffect, useRef } from 'react'
import type { MailApi, MailEventName, MailEvents } from '../api/types'

export function useMailEvent<E extends MailEventName>(
  api: MailApi,
  event: E,
  handler: (payload: MailEvents[E]) => void,
): void {
  const latest = useRef(handler)
  useLayoutEffect(() => {
    latest.current = handler
  })
  useEffect(() => api.on(event, (payload) => latest.current(payload)), [api, event])
}
