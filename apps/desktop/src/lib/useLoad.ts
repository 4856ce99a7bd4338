// The state of one asynchronous load, keyed by a resource name and a revision. An answer counts only
// for the newest request, so a slow answer for a folder or message left behind never shows; a new
// resource shows loading at once, while a new revision of the same one keeps the current state until
// its answer comes.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { MailError } from '../api/errors'

export type Loaded<T> = { status: 'loading' } | { status: 'ready'; value: T } | { status: 'error'; message: string }

/** Shown for a rejection that is not the back end's vetted error, so no stray text reaches the user. */
export const LOAD_FAILED_MESSAGE = 'Something went wrong'

const LOADING: Loaded<never> = { status: 'loading' }

interface Answer<T> {
  resource: string
  loaded: Loaded<T>
}

export function useLoad<T>(resource: string, revision: number, load: () => Promise<T>): Loaded<T> {
  const latest = useRef(load)
  useLayoutEffect(() => {
    latest.current = load
  })
  const [answer, setAnswer] = useState<Answer<T> | null>(null)

  useEffect(() => {
    let current = true
    Promise.resolve()
      .then(() => latest.current())
      .then(
        (value) => {
          if (current) setAnswer({ resource, loaded: { status: 'ready', value } })
        },
        (error: unknown) => {
          const message = error instanceof MailError ? error.message : LOAD_FAILED_MESSAGE
          if (current) setAnswer({ resource, loaded: { status: 'error', message } })
        },
      )
    return () => {
      current = false
    }
  }, [resource, revision])

  return answer && answer.resource === resource ? answer.loaded : LOADING
}
