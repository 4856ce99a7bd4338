// One account in the settings: its name shown to recipients, its signatures, its password (for
// password accounts) and its removal. The new password is read from its input and the input emptied
// in the same step; it is never held in state.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AuthKind } from '../../api/types'
import { ConfirmDialog } from '../../ui/ConfirmDialog'
import { PasswordField } from '../../ui/PasswordField'
import { accountErrorCopy, type ErrorCopy } from '../accounts/providers'
import { SignatureEditor } from './SignatureEditor'

const SIGN_IN: Readonly<Record<AuthKind, string>> = {
  password: 'Password',
  google: 'Google sign-in',
  microsoft: 'Microsoft sign-in',
}

export interface AccountRowProps {
  account: Account
  onAccountsChanged: () => void
}

export function AccountRow({ account, onAccountsChanged }: AccountRowProps) {
  const api = useMailApi()
  const [name, setName] = useState(account.displayName)
  const [confirming, setConfirming] = useState(false)
  const [changingPassword, setChangingPassword] = useState(false)
  const [error, setError] = useState<ErrorCopy | null>(null)
  const [done, setDone] = useState<string | null>(null)
  const [busy, setBusyState] = useState(false)
  const busyNow = useRef(false)
  const open = useRef(true)
  const password = useRef<HTMLInputElement>(null)
  const id = useId()

  useEffect(() => {
    open.current = true
    return () => {
      open.current = false
    }
  }, [])

  const act = (run: () => Promise<unknown>, success: string) => {
    if (busyNow.current) return
    busyNow.current = true
    setBusyState(true)
    setError(null)
    setDone(null)
    run()
      .then(
        () => {
          if (open.current) setDone(success)
          onAccountsChanged()
        },
        (e: unknown) => {
          if (open.current) setError(accountErrorCopy(toAppError(e), account.email))
        },
      )
      .finally(() => {
        busyNow.current = false
        if (open.current) setBusyState(false)
      })
  }

  const trimmed = name.trim()
  const saveName = (event: FormEvent) => {
    event.preventDefault()
    if (trimmed === '' || trimmed === account.displayName) return
    act(() => api.updateAccount(account.id, { displayName: trimmed }), 'Name saved.')
  }
  const updatePassword = (event: FormEvent) => {
    event.preventDefault()
    const field = password.current
    if (!field || busyNow.current) return
    const typed = field.value
    field.value = ''
    if (typed === '') return
    setChangingPassword(false)
    act(() => api.updateAccount(account.id, { password: typed }), 'Password updated.')
  }

  return (
    <section className="account-row" aria-label={account.email}>
      <div className="account-row__head">
        <span className="account-row__dot" style={{ background: account.color }} aria-hidden="true" />
        <div className="account-row__who">
          <p className="account-row__email">{account.email}</p>
          <p className="settings__hint">{`${SIGN_IN[account.auth]}, ${account.imap.host}`}</p>
        </div>
        <button type="button" className="btn btn--small btn--danger" disabled={busy} onClick={() => setConfirming(true)}>
          Remove
        </button>
      </div>
      <form className="account-row__name" onSubmit={saveName}>
        <div className="settings__field">
          <label className="label" htmlFor={`${id}-name`}>
            Name shown to recipients
          </label>
          <input id={`${id}-name`} className="field" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <button type="submit" className="btn btn--small" disabled={busy || trimmed === account.displayName}>
          Save name
        </button>
      </form>
      <SignatureEditor accountId={account.id} />
      {account.auth === 'password' &&
        (changingPassword ? (
          <form className="account-row__password" onSubmit={updatePassword}>
            <label className="label" htmlFor={`${id}-password`}>
              New password or app password
            </label>
            <PasswordField id={`${id}-password`} inputRef={password} autoComplete="new-password" />
            <div className="signature__actions">
              <button type="submit" className="btn btn--small btn--primary" disabled={busy}>
                Update password
              </button>
              <button type="button" className="btn btn--small" onClick={() => setChangingPassword(false)}>
                Cancel
              </button>
            </div>
          </form>
        ) : (
          <div>
            <button type="button" className="link-btn" onClick={() => setChangingPassword(true)}>
              Change password
            </button>
          </div>
        ))}
      {error && (
        <div className="settings__error" role="alert">
          <p className="settings__error-title">{error.title}</p>
          <p>{error.message}</p>
          {error.hint && <p>{error.hint}</p>}
        </div>
      )}
      {done && (
        <p className="settings__done" role="status">
          {done}
        </p>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Remove ${account.email}?`}
          description="Mail saved on this device and the stored password are deleted. Your mail on the server is not touched; you can add the account again later."
          confirmLabel="Remove account"
          danger
          onConfirm={() => {
            setConfirming(false)
            act(() => api.removeAccount(account.id), 'Account removed.')
          }}
          onCancel={() => setConfirming(false)}
        />
      )}
    </section>
  )
}
