// The form that adds a mail account: a Google or Microsoft sign-in, or an address and a password with
// the servers the back end suggests (editable under Advanced). The password stays in its input and is
// read and emptied in the same step as the form is sent, so it never sits in component state. Only one
// add call runs at a time: the busy flag is taken through a reference before any render.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AppError, OAuthProvider, ServerConfig } from '../../api/types'
import { PasswordField } from '../../ui/PasswordField'
import { parseRecipients } from '../compose/recipients'
import { accountErrorCopy, appPasswordProvider, domainOf, guessServers, isValidServer } from './providers'
import { ServerFields } from './ServerFields'
import './accounts.css'

type Busy = 'password' | OAuthProvider

const PROVIDER_NAMES: Readonly<Record<OAuthProvider, string>> = { google: 'Google', microsoft: 'Microsoft' }

const REFUSE_ADDRESS = 'Enter a valid email address.'
const REFUSE_PASSWORD = 'Enter your password or app password.'
const REFUSE_SERVERS = 'Check the server names and ports under Advanced.'
const REFUSE_HINT_ADDRESS = 'Check the email address, or clear it to choose an account.'

/** Exactly one usable address and nothing unusable. */
export function isValidAddress(text: string): boolean {
  const parsed = parseRecipients(text)
  return parsed.valid.length === 1 && parsed.invalid.length === 0
}

export interface AddAccountFormProps {
  onAdded: (account: Account) => void
  onCancel?: () => void
}

export function AddAccountForm({ onAdded, onCancel }: AddAccountFormProps) {
  const api = useMailApi()
  const id = useId()
  const [email, setEmail] = useState('')
  const [displayName, setDisplayName] = useState('')
  const [imap, setImap] = useState<ServerConfig | null>(null)
  const [smtp, setSmtp] = useState<ServerConfig | null>(null)
  const suggestedFor = useRef<string | null>(null)
  const [suggestedOAuth, setSuggestedOAuth] = useState<OAuthProvider | null>(null)
  const [noSuggestion, setNoSuggestion] = useState(false)
  const [advanced, setAdvanced] = useState(false)
  const [error, setError] = useState<AppError | null>(null)
  const [fieldError, setFieldError] = useState<string | null>(null)
  const [busy, setBusyState] = useState<Busy | null>(null)
  const busyNow = useRef(false)
  const open = useRef(true)
  const password = useRef<HTMLInputElement>(null)

  useEffect(() => {
    open.current = true
    return () => {
      open.current = false
    }
  }, [])

  const address = email.trim()
  const valid = isValidAddress(address)
  const provider = appPasswordProvider(address)

  // A server already filled (by the user or an earlier answer) is never overwritten.
  const fillServers = (servers: { imap: ServerConfig; smtp: ServerConfig }) => {
    setImap((current) => current ?? servers.imap)
    setSmtp((current) => current ?? servers.smtp)
  }

  const suggest = () => {
    if (!valid) return
    const domain = domainOf(address)
    if (domain === suggestedFor.current) return
    suggestedFor.current = domain
    api.suggestServers(address).then(
      (suggestion) => {
        if (!open.current) return
        fillServers(suggestion ?? guessServers(address))
        if (suggestion === null) {
          setNoSuggestion(true)
          setAdvanced(true)
        } else if (suggestion.auth !== 'password') {
          setSuggestedOAuth(suggestion.auth)
        }
      },
      () => {
        if (!open.current) return
        fillServers(guessServers(address))
        setNoSuggestion(true)
        setAdvanced(true)
      },
    )
  }

  const toggleAdvanced = () => {
    if (!advanced) fillServers(guessServers(address))
    setAdvanced(!advanced)
  }

  const run = (which: Busy, call: () => Promise<Account>) => {
    busyNow.current = true
    setBusyState(which)
    call().then(
      (account) => {
        busyNow.current = false
        if (open.current) setBusyState(null)
        onAdded(account)
      },
      (e: unknown) => {
        busyNow.current = false
        if (!open.current) return
        setBusyState(null)
        setError(toAppError(e))
      },
    )
  }

  const submit = (event: FormEvent) => {
    event.preventDefault()
    const field = password.current
    const typed = field?.value ?? ''
    if (field) field.value = ''
    if (busyNow.current) return
    setError(null)
    if (!valid) return setFieldError(REFUSE_ADDRESS)
    if (typed === '') return setFieldError(REFUSE_PASSWORD)
    const guess = guessServers(address)
    const servers = { imap: imap ?? guess.imap, smtp: smtp ?? guess.smtp }
    if (!isValidServer(servers.imap) || !isValidServer(servers.smtp)) {
      fillServers(servers)
      setAdvanced(true)
      return setFieldError(REFUSE_SERVERS)
    }
    setFieldError(null)
    run('password', () =>
      api.addAccount({ email: address, displayName: displayName.trim(), password: typed, ...servers }),
    )
  }

  const signIn = (which: OAuthProvider) => {
    if (busyNow.current) return
    setError(null)
    if (address !== '' && !valid) return setFieldError(REFUSE_HINT_ADDRESS)
    setFieldError(null)
    run(which, () => api.addOAuthAccount({ email: address, displayName: displayName.trim(), provider: which }))
  }

  const oauthButton = (which: OAuthProvider, highlighted: boolean) => (
    <button
      type="button"
      className={highlighted ? 'btn btn--primary add-account__oauth' : 'btn add-account__oauth'}
      disabled={busy !== null}
      onClick={() => signIn(which)}
    >
      {busy === which && <span className="spinner" aria-hidden="true" />}
      {busy === which ? `Waiting for ${PROVIDER_NAMES[which]}` : `Continue with ${PROVIDER_NAMES[which]}`}
    </button>
  )

  const copy = error ? accountErrorCopy(error, address) : null
  const refusalId = `${id}-refusal`
  const passwordHintId = `${id}-password-hint`

  return (
    <form className="add-account" noValidate aria-labelledby={`${id}-title`} onSubmit={submit}>
      <h2 id={`${id}-title`} className="add-account__title">
        Add an email account
      </h2>
      <p className="add-account__hint">Works with Tovik Mail, Gmail, Outlook and any other IMAP mailbox.</p>
      {busy !== null && busy !== 'password' && (
        <p className="add-account__status" role="status">
          {`Signing in with ${PROVIDER_NAMES[busy]}. Finish on the ${PROVIDER_NAMES[busy]} screen; this page carries on by itself, then checks your mailbox.`}
        </p>
      )}
      {copy && (
        <div className="add-account__error" role="alert">
          <p className="add-account__error-title">{copy.title}</p>
          <p>{copy.message}</p>
          {copy.hint && <p>{copy.hint}</p>}
        </div>
      )}
      {suggestedOAuth === null && (
        <>
          <div className="add-account__providers">
            {oauthButton('google', false)}
            {oauthButton('microsoft', false)}
          </div>
          <p className="add-account__divider">or add any email account</p>
        </>
      )}
      <div className="add-account__field">
        <label className="label" htmlFor={`${id}-email`}>
          Email address
        </label>
        <input
          id={`${id}-email`}
          className="field"
          type="email"
          autoComplete="email"
          autoCapitalize="off"
          spellCheck={false}
          value={email}
          aria-invalid={fieldError !== null && !valid}
          aria-describedby={fieldError ? refusalId : undefined}
          onChange={(e) => {
            setEmail(e.target.value)
            setSuggestedOAuth(null)
            setNoSuggestion(false)
          }}
          onBlur={suggest}
        />
      </div>
      {suggestedOAuth !== null && (
        <div className="add-account__suggested">
          <p className="add-account__hint">
            {`This is a ${PROVIDER_NAMES[suggestedOAuth]} account. Signing in with ${PROVIDER_NAMES[suggestedOAuth]} is quickest, with no password to type.`}
          </p>
          {oauthButton(suggestedOAuth, true)}
          <p className="add-account__divider">or use an app password</p>
        </div>
      )}
      <div className="add-account__field">
        <label className="label" htmlFor={`${id}-password`}>
          Password or app password
        </label>
        <PasswordField id={`${id}-password`} inputRef={password} autoComplete="current-password" describedBy={passwordHintId} />
        <p id={passwordHintId} className="add-account__note">
          {provider
            ? `${provider} needs an app password here, not your normal password. Create one in your ${provider} account security settings.`
            : 'Gmail, Yahoo and iCloud need an app password for mail apps. Your password is kept in the system password store, never in plain text.'}
        </p>
      </div>
      <div className="add-account__field">
        <label className="label" htmlFor={`${id}-name`}>
          Your name (optional)
        </label>
        <input
          id={`${id}-name`}
          className="field"
          autoComplete="name"
          placeholder="Shown to people you email"
          value={displayName}
          onChange={(e) => setDisplayName(e.target.value)}
        />
      </div>
      {noSuggestion && (
        <p className="add-account__hint">
          {`We could not find settings for ${domainOf(address)}. Check the servers below; your email provider lists them in their help pages.`}
        </p>
      )}
      <button type="button" className="link-btn add-account__advanced" aria-expanded={advanced} onClick={toggleAdvanced}>
        Advanced: server settings
      </button>
      {advanced && imap && smtp && (
        <div className="add-account__servers">
          <ServerFields legend="Incoming mail (IMAP)" server={imap} onChange={setImap} />
          <ServerFields legend="Outgoing mail (SMTP)" server={smtp} onChange={setSmtp} />
        </div>
      )}
      {fieldError && (
        <p id={refusalId} className="add-account__refusal" role="alert">
          {fieldError}
        </p>
      )}
      <div className="add-account__actions">
        {onCancel && (
          <button type="button" className="btn" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className={suggestedOAuth ? 'btn' : 'btn btn--primary'} disabled={busy !== null}>
          {busy === 'password' ? 'Checking sign-in' : 'Add account'}
        </button>
      </div>
    </form>
  )
}
