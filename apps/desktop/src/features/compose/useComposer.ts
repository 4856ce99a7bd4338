// The shell's side of composing: which draft the compose screen was opened with, and the rule that no
// request replaces a draft with changes unasked. A request that arrives while the open draft has
// changes is held and the discard question is asked; Discard or a successful save opens the held
// request, Keep editing keeps the current draft, and the held draft opens whenever compose closes.
import { useCallback, useRef, useState } from 'react'
import type { Draft } from '../../api/types'

export interface ComposeRequest {
  draft: Draft
  title: string
  /** Copies of this message's attachments are added to the draft. */
  attachmentsFrom: string | null
  /** Add the From account's signature. */
  signature: boolean
  /**
   * The draft exists nowhere else (taken back from the Outbox): while held, no later request may
   * take its place.
   */
  precious?: boolean
}

/** What the shell shows: the compose screen for one opening, or something else. */
export interface Opened extends ComposeRequest {
  /** Renewed by every opening; the screen is rebuilt by it, never by the text being edited. */
  key: number
}

/** Leaving compose for another screen: asked like a draft, dropped on Keep editing. */
type Held = { kind: 'compose'; request: ComposeRequest } | { kind: 'leave'; go: () => void }

export interface Composer {
  opened: Opened | null
  /** Opens compose with the request, or holds it while the open draft has changes. */
  request(request: ComposeRequest): void
  /** Runs a move away from compose at once, or after the discard question when there are changes. */
  leave(go: () => void): void
  /** The compose screen closed (discarded, saved, sent or closed untouched). */
  closed(): void
  /** Raised to make the compose screen ask its discard question. */
  closeRequest: number
  onChanges(changed: boolean): void
  onKeepEditing(): void
}

/**
 * show puts compose on screen or takes it off; shown says whether it is on screen now (the shell may
 * have moved elsewhere by a way that never had a draft to ask about).
 */
export function useComposer(show: (composing: boolean) => void, shown: boolean): Composer {
  const [opened, setOpened] = useState<Opened | null>(null)
  const [closeRequest, setCloseRequest] = useState(0)
  const changed = useRef(false)
  const held = useRef<Held | null>(null)
  const key = useRef(0)
  const composing = useRef(false)
  composing.current = opened !== null && shown

  const open = useCallback(
    (request: ComposeRequest) => {
      changed.current = false
      setOpened({ ...request, key: ++key.current })
      show(true)
    },
    [show],
  )

  const hold = (next: Held) => {
    const current = held.current
    // A draft that exists nowhere else is never dropped for a later request.
    if (!(current?.kind === 'compose' && current.request.precious)) held.current = next
    setCloseRequest((n) => n + 1)
  }

  const request = useCallback(
    (next: ComposeRequest) => {
      if (composing.current && changed.current) hold({ kind: 'compose', request: next })
      else open(next)
    },
    [open],
  )

  const leave = useCallback(
    (go: () => void) => {
      if (composing.current && changed.current) {
        hold({ kind: 'leave', go })
        return
      }
      if (composing.current) setOpened(null)
      go()
    },
    [],
  )

  const closed = useCallback(() => {
    const next = held.current
    held.current = null
    changed.current = false
    if (next?.kind === 'compose') {
      open(next.request)
      return
    }
    setOpened(null)
    if (next?.kind === 'leave') next.go()
    else show(false)
  }, [open, show])

  const onChanges = useCallback((value: boolean) => {
    changed.current = value
  }, [])

  const onKeepEditing = useCallback(() => {
    if (held.current?.kind === 'leave') held.current = null
  }, [])

  return { opened, request, leave, closed, closeRequest, onChanges, onKeepEditing }
}
