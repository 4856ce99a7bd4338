// Which account group of the sidebar is open: one at most, following folder views chosen anywhere,
// and otherwise the user's last choice, none included.
import { useEffect, useRef, useState } from 'react'
import type { Account } from '../../api/types'
import type { MailView } from './selectors'

export function useOpenAccount(
  view: MailView,
  accounts: readonly Account[],
): [string | null, (id: string | null) => void] {
  const viewAccount = view.kind === 'folder' ? view.accountId : null
  const firstId = accounts[0]?.id ?? null
  const [open, setOpen] = useState<string | null>(() => viewAccount ?? firstId)
  const latest = useRef({ open, accounts, viewAccount })
  latest.current = { open, accounts, viewAccount }

  useEffect(() => {
    if (viewAccount !== null) setOpen(viewAccount)
  }, [viewAccount])

  const seenFirst = useRef(firstId)
  useEffect(() => {
    if (seenFirst.current === firstId) return
    seenFirst.current = firstId
    const { open: now, accounts: all, viewAccount: ofView } = latest.current
    if (now === null || !all.some((a) => a.id === now)) setOpen(ofView ?? firstId)
  }, [firstId])

  return [open, setOpen]
}
