// The shell component, for now a plain overview: the accounts and the newest conversations of every
// Inbox, read through `MailApi` and loaded again when the back end says accounts or mail changed.
import { useEffect, useState } from 'react'
import { errorTitle, toAppError, type MailError } from '../api/errors'
import { useMailApi } from '../api/MailApiContext'
import type { Account, MessageListItem } from '../api/types'

const INBOX_ROWS = 50

interface Overview {
  accounts: Account[]
  inbox: MessageListItem[]
}

export function Shell() {
  const api = useMailApi()
  const [overview, setOverview] = useState<Overview | null>(null)
  const [failure, setFailure] = useState<MailError | null>(null)

  useEffect(() => {
    let latest = 0
    const load = () => {
      const mine = ++latest
      Promise.all([
        api.listAccounts(),
        api.listMessages({
          accountId: null,
          folderId: null,
          role: 'inbox',
          filter: 'all',
          search: null,
          offset: 0,
          limit: INBOX_ROWS,
          threads: true,
        }),
      ]).then(
        ([accounts, page]) => {
          if (mine !== latest) return
          setOverview({ accounts, inbox: page.items })
          setFailure(null)
        },
        (error: unknown) => {
          if (mine === latest) setFailure(toAppError(error))
        },
      )
    }
    load()
    const stops = [api.on('mail://accounts-changed', load), api.on('mail://changed', load)]
    return () => {
      latest = -1
      for (const stop of stops) stop()
    }
  }, [api])

  return (
    <main className="shell">
      <h1 className="shell__title">Tovik Mail</h1>
      {failure && (
        <p className="shell__error" role="alert">
          <strong>{errorTitle(failure.kind)}</strong> {failure.message}
        </p>
      )}
      {overview === null ? (
        !failure && <p className="shell__loading">Loading…</p>
      ) : (
        <>
          <section aria-label="Accounts">
            <h2 className="shell__heading">Accounts</h2>
            <ul className="shell__list">
              {overview.accounts.map((account) => (
                <li key={account.id} className="shell__account">
                  <span className="shell__swatch" style={{ background: account.color }} />
                  {account.displayName} &lt;{account.email}&gt;
                </li>
              ))}
            </ul>
          </section>
          <section aria-label="Inbox">
            <h2 className="shell__heading">Inbox</h2>
            <ul className="shell__list">
              {overview.inbox.map((item) => (
                <li key={item.id} className={item.unread ? 'shell__message shell__message--unread' : 'shell__message'}>
                  <span className="shell__from">{item.from?.name ?? item.from?.address ?? 'Unknown sender'}</span>
                  <span className="shell__subject">{item.subject || '(no subject)'}</span>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </main>
  )
}
