// The compose screen: one form that writes a new message, a reply, a forward, a saved draft taken up
// again or a message taken back from the Outbox. It keeps the draft being edited beside the baseline
// it was opened (or last saved) as, so closing asks only when there is something to lose.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react'
import { errorTitle, toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AppError, Draft, DraftAttachment, OutboxEntry, SignatureSet } from '../../api/types'
import { formatBytes } from '../../lib/format'
import { Icon } from '../../ui/Icon'
import { Modal } from '../../ui/Modal'
import { SandboxedHtml } from '../reader/SandboxedHtml'
import { FormattingToolbar, formatForKey, type Format } from './FormattingToolbar'
import { RecipientField } from './RecipientField'
import { parseRecipients } from './recipients'
import { findSignatureBlock, signatureBlock, swapSignature } from './seed'
import './compose.css'

export interface ComposeViewProps {
  initial: Draft
  attachmentsFrom?: string | null
  title: string
  accounts: readonly Account[]
  offlineNote: boolean
  onClose: () => void
  onSent: (entry: OutboxEntry) => void
  addSignature?: boolean
  /** Tells the shell whether the draft has changes, so a request to open another one waits. */
  onChanges?: (changed: boolean) => void
  /** Raised by the shell to ask the discard question (another draft waits to open). */
  closeRequest?: number
  /** The user chose Keep editing. */
  onKeepEditing?: () => void
}

type Busy = 'none' | 'send' | 'save' | 'attach'
type FieldName = 'to' | 'cc' | 'bcc'

const FIELDS: readonly (keyof Draft)[] = ['accountId', 'to', 'cc', 'bcc', 'subject', 'bodyText', 'inReplyTo', 'draftMessageId']

function sameDraft(a: Draft, b: Draft): boolean {
  if (FIELDS.some((k) => a[k] !== b[k])) return false
  if (a.replyToMessageId !== b.replyToMessageId) return false
  if (a.references.join('\n') !== b.references.join('\n')) return false
  return a.attachments.map((f) => f.path).join('\n') === b.attachments.map((f) => f.path).join('\n')
}

function withFiles(draft: Draft, files: readonly DraftAttachment[]): Draft {
  const have = new Set(draft.attachments.map((f) => f.path))
  const added = files.filter((f) => !have.has(f.path) && have.add(f.path))
  return added.length === 0 ? draft : { ...draft, attachments: [...draft.attachments, ...added] }
}

export function accountOption(account: Account): string {
  const name = account.displayName.trim()
  return name !== '' && name !== account.email ? `${name} <${account.email}>` : account.email
}

/** Each recipient field's complaint, or none; an empty To counts only when Cc and Bcc are empty too. */
export function recipientErrors(draft: Draft): Partial<Record<FieldName, string>> {
  const errors: Partial<Record<FieldName, string>> = {}
  for (const field of ['to', 'cc', 'bcc'] as const) {
    const { invalid } = parseRecipients(draft[field])
    if (invalid.length > 0) errors[field] = `Check ${invalid.join(', ')}. That does not look like an email address.`
  }
  const othersHold = draft.cc.trim() !== '' || draft.bcc.trim() !== ''
  if (!errors.to && !othersHold && parseRecipients(draft.to).valid.length === 0) errors.to = 'Add at least one recipient.'
  return errors
}

/** The attachments' size as encoded for sending: every 3 bytes become 4. */
export function encodedEstimate(bytes: number): number {
  return Math.ceil(bytes / 3) * 4
}

export function ComposeView(props: ComposeViewProps) {
  const { initial, attachmentsFrom = null, title, accounts, offlineNote, onClose, onSent, addSignature = false } = props
  const api = useMailApi()
  const ids = useId()
  const [draft, setDraft] = useState(initial)
  const [baseline, setBaseline] = useState(initial)
  const [showCc, setShowCc] = useState(initial.cc.trim() !== '')
  const [showBcc, setShowBcc] = useState(initial.bcc.trim() !== '')
  const [busy, setBusyState] = useState<Busy>('none')
  // Read and set synchronously, so a second press before the next render finds the screen busy.
  const busyNow = useRef<Busy>('none')
  const setBusy = (next: Busy) => {
    busyNow.current = next
    setBusyState(next)
  }
  const [status, setStatus] = useState<string | null>(null)
  const [error, setError] = useState<AppError | null>(null)
  const [fieldErrors, setFieldErrors] = useState<Partial<Record<FieldName, string>>>({})
  const [preview, setPreview] = useState<string | null>(null)
  const [signatures, setSignatures] = useState<SignatureSet | null>(null)
  const [signatureId, setSignatureId] = useState<string | null>(null)
  /** The signature text the body holds now, as this screen put it there. */
  const signatureText = useRef<string | null>(null)
  const [copying, setCopying] = useState(attachmentsFrom !== null)
  const [copyError, setCopyError] = useState<AppError | null>(null)
  const [asking, setAsking] = useState(false)
  const body = useRef<HTMLTextAreaElement>(null)
  const selection = useRef<{ start: number; end: number } | null>(null)
  const reply = initial.to.trim() !== ''
  const changed = !sameDraft(draft, baseline)
  const account = accounts.find((a) => a.id === draft.accountId)

  const onChanges = props.onChanges
  useEffect(() => onChanges?.(changed), [changed, onChanges])

  const edit = (patch: Partial<Draft>) => {
    setDraft((d) => ({ ...d, ...patch }))
    setStatus(null)
  }

  // ---- signatures: asked for the From account, and again when it changes ----
  const firstSignature = useRef(true)
  const wantsReplySignature = initial.inReplyTo !== null || attachmentsFrom !== null
  useEffect(() => {
    if (!addSignature) return
    let current = true
    api.listSignatures(draft.accountId).then(
      (set) => {
        if (!current) return
        setSignatures(set)
        const chosen = wantsReplySignature ? set.defaultReply : set.defaultNew
        applySignature(chosen, set, firstSignature.current)
        firstSignature.current = false
      },
      () => undefined,
    )
    return () => {
      current = false
    }
    // Only another From account asks again.
  }, [api, addSignature, draft.accountId])

  function applySignature(id: string | null, set: SignatureSet | null, toBaseline: boolean) {
    const chosen = set?.items.find((s) => s.id === id) ?? null
    const text = chosen && chosen.text !== '' ? chosen.text : null
    const previous = signatureText.current
    signatureText.current = text
    setSignatureId(chosen ? chosen.id : null)
    // Setting the text moves a focused body's caret to the end; it stays where the user had it.
    const area = body.current
    if (area && area === document.activeElement) selection.current = { start: area.selectionStart, end: area.selectionEnd }
    setDraft((d) => ({ ...d, bodyText: swapSignature(d.bodyText, previous, text) }))
    if (toBaseline) setBaseline((b) => ({ ...b, bodyText: swapSignature(b.bodyText, previous, text) }))
  }

  const chosenSignature = signatures?.items.find((s) => s.id === signatureId) ?? null
  const picture =
    chosenSignature?.image &&
    signatureText.current !== null &&
    findSignatureBlock(draft.bodyText, signatureBlock(signatureText.current)) >= 0
      ? chosenSignature.image
      : null

  // ---- the original message's attachments, copied once when the screen opens ----
  useEffect(() => {
    if (attachmentsFrom === null) return
    let current = true
    setCopying(true)
    api.attachmentsForDraft(attachmentsFrom).then(
      (files) => {
        if (!current) return
        setDraft((d) => withFiles(d, files))
        setBaseline((b) => withFiles(b, files))
        setCopying(false)
      },
      (e: unknown) => {
        if (!current) return
        setCopyError(toAppError(e))
        setCopying(false)
      },
    )
    return () => {
      current = false
    }
  }, [api, attachmentsFrom])

  // ---- focus: the body of a reply at once, with typing starting above the quote ----
  useEffect(() => {
    if (reply) body.current?.focus()
  }, [reply])
  // Writing starts above what the screen put below it: the quoted message of a reply, or the signature
  // of a new message (whose body is otherwise empty, so the caret would land under the signature).
  const onBodyFocus = () => {
    const area = body.current
    if ((!reply && signatureText.current === null) || !area) return
    if (area.selectionStart === area.value.length && area.selectionEnd === area.value.length) {
      area.setSelectionRange(0, 0)
      area.scrollTop = 0
    }
  }

  // ---- formatting ----
  // The body is left to the browser while the user types: a controlled text area would have its whole
  // text rewritten on every key, which a long quote makes slow. Changes made here are written to it.
  // React rewrites a text area's default text on every render, so the text is never passed as a
  // prop: this effect writes it, on opening too.
  const shownBody = useRef<string | null>(null)
  useLayoutEffect(() => {
    const area = body.current
    if (area && shownBody.current !== draft.bodyText) {
      area.value = draft.bodyText
      shownBody.current = draft.bodyText
    }
    const wanted = selection.current
    if (!wanted || !area) return
    selection.current = null
    area.focus()
    area.setSelectionRange(wanted.start, wanted.end)
  })
  const format = (apply: Format) => {
    const area = body.current
    if (!area || preview !== null) return
    const result = apply(area.value, area.selectionStart, area.selectionEnd)
    selection.current = { start: result.start, end: result.end }
    edit({ bodyText: result.value })
  }

  const togglePreview = () => {
    if (preview !== null) {
      setPreview(null)
      return
    }
    setError(null)
    api.previewBody(draft.bodyText).then(setPreview, (e: unknown) => setError(toAppError(e)))
  }

  // ---- actions ----
  const send = async () => {
    if (busyNow.current !== 'none' || copying) return
    const errors = recipientErrors(draft)
    setFieldErrors(errors)
    if (Object.keys(errors).length > 0) return
    setBusy('send')
    setError(null)
    const sending = draft
    try {
      await api.checkDraft(sending)
      const entry = await api.sendMessage(sending)
      // The screen stays busy until the shell closes it.
      onSent(entry)
    } catch (e) {
      setError(toAppError(e))
      setBusy('none')
    }
  }

  const save = async (): Promise<boolean> => {
    if (busyNow.current !== 'none') return false
    setBusy('save')
    setError(null)
    const saving = draft
    try {
      const { draftMessageId } = await api.saveDraft(saving)
      setDraft((d) => ({ ...d, draftMessageId }))
      setBaseline({ ...saving, draftMessageId })
      setStatus('Draft saved.')
      return true
    } catch (e) {
      setError(toAppError(e))
      return false
    } finally {
      setBusy('none')
    }
  }

  const attach = async () => {
    if (busyNow.current !== 'none') return
    setBusy('attach')
    setError(null)
    try {
      const files = await api.pickAttachments()
      setDraft((d) => withFiles(d, files))
      setStatus(null)
    } catch (e) {
      setError(toAppError(e))
    } finally {
      setBusy('none')
    }
  }

  const askToClose = () => {
    if (changed) setAsking(true)
    else onClose()
  }
  // The shell holds another draft until this one is discarded, saved or kept.
  const closeRequest = props.closeRequest ?? 0
  const lastRequest = useRef(closeRequest)
  useEffect(() => {
    if (closeRequest === lastRequest.current) return
    lastRequest.current = closeRequest
    askToClose()
  })

  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (asking) return
    const command = (event.ctrlKey || event.metaKey) && !event.altKey
    if (command && event.key === 'Enter') {
      event.preventDefault()
      if (busyNow.current === 'none' && !copying) void send()
      return
    }
    const key = formatForKey(event.key)
    if (command && key && event.target === body.current) {
      event.preventDefault()
      format(key)
      return
    }
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault()
      askToClose()
    }
  }

  const attachedTotal = draft.attachments.reduce((sum, f) => sum + f.size, 0)
  const limit = account?.sizeLimitBytes ?? null
  const overLimit = limit !== null && encodedEstimate(attachedTotal) > limit
  const errorId = (field: FieldName) => `${ids}-${field}-error`

  const recipientRow = (field: FieldName, label: string, autoFocus: boolean, links?: boolean) => (
    <div className="compose__row">
      <label className="compose__label" htmlFor={`${ids}-${field}`}>
        {label}
      </label>
      <div className="compose__control">
        <RecipientField
          id={`${ids}-${field}`}
          label={label}
          value={draft[field]}
          onChange={(value) => edit({ [field]: value })}
          invalid={fieldErrors[field] !== undefined}
          describedBy={fieldErrors[field] ? errorId(field) : undefined}
          autoFocus={autoFocus}
        />
        {fieldErrors[field] && (
          <p id={errorId(field)} className="compose__field-error" role="alert">
            {fieldErrors[field]}
          </p>
        )}
      </div>
      {links && (
        <span className="compose__links">
          {!showCc && (
            <button type="button" className="link-btn" aria-label="Add Cc" onClick={() => setShowCc(true)}>
              Cc
            </button>
          )}
          {!showBcc && (
            <button type="button" className="link-btn" aria-label="Add Bcc" onClick={() => setShowBcc(true)}>
              Bcc
            </button>
          )}
        </span>
      )}
    </div>
  )

  return (
    <section className="compose" aria-label={title}>
      <form className="compose__form" onKeyDown={onKeyDown} onSubmit={(e) => e.preventDefault()} noValidate>
        <header className="compose__head">
          <h1 className="list-title">{title}</h1>
          {status && (
            <p className="compose__status" role="status">
              {status}
            </p>
          )}
          <button type="button" className="icon-btn compose__close" aria-label="Close" onClick={askToClose}>
            <Icon name="close" />
          </button>
        </header>

        <div className="compose__fields">
          <div className="compose__row">
            <label className="compose__label" htmlFor={`${ids}-from`}>
              From
            </label>
            <select
              id={`${ids}-from`}
              className="compose__input compose__select"
              value={draft.accountId}
              onChange={(e) => edit({ accountId: e.target.value })}
            >
              {accounts.map((a) => (
                <option key={a.id} value={a.id}>
                  {accountOption(a)}
                </option>
              ))}
            </select>
          </div>
          {recipientRow('to', 'To', initial.to.trim() === '', true)}
          {showCc && recipientRow('cc', 'Cc', false)}
          {showBcc && recipientRow('bcc', 'Bcc', false)}
          <div className="compose__row">
            <label className="compose__label" htmlFor={`${ids}-subject`}>
              Subject
            </label>
            <input
              id={`${ids}-subject`}
              className="compose__input"
              type="text"
              value={draft.subject}
              onChange={(e) => edit({ subject: e.target.value })}
            />
          </div>
        </div>

        <div className="compose__tools">
          <button type="button" className="btn btn--ghost btn--small" disabled={busy !== 'none'} onClick={() => void attach()}>
            <Icon name="paperclip" size={16} />
            Attach files
          </button>
          {signatures && signatures.items.length > 0 && (
            <label className="compose__signature">
              <span>Signature</span>
              <select
                className="compose__input compose__select"
                value={signatureId ?? ''}
                onChange={(e) => applySignature(e.target.value === '' ? null : e.target.value, signatures, false)}
              >
                {signatures.items.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
                <option value="">None</option>
              </select>
            </label>
          )}
          <span className="compose__hint">Ctrl+Enter to send</span>
        </div>

        <FormattingToolbar previewing={preview !== null} onFormat={format} onTogglePreview={togglePreview} />

        {preview !== null && (
          <div className="compose__preview">
            <SandboxedHtml html={preview} title="Preview of your message" fitContent />
          </div>
        )}
        <label className="visually-hidden" htmlFor={`${ids}-body`}>
          Message
        </label>
        <textarea
          ref={body}
          id={`${ids}-body`}
          className="compose__body"
          hidden={preview !== null}
          onChange={(e) => {
            shownBody.current = e.target.value
            edit({ bodyText: shownBody.current })
          }}
          onFocus={onBodyFocus}
        />

        {picture && (
          <figure className="compose__picture">
            <img
              src={`data:${picture.mimeType};base64,${picture.data}`}
              alt="Your signature"
              width={Math.min(picture.width, 240)}
              height={Math.round((Math.min(picture.width, 240) * picture.naturalHeight) / Math.max(1, picture.naturalWidth))}
            />
            <figcaption className="compose__hint">Your signature picture is added under your signature when sent.</figcaption>
          </figure>
        )}

        {copying && (
          <p className="compose__status" role="status">
            Adding the original attachments
          </p>
        )}
        {copyError && (
          <div className="compose__notice" role="alert">
            <p className="compose__notice-title">Couldn’t add the original attachments</p>
            <p>{`${copyError.message} You can still send the message, or add files with Attach files.`}</p>
          </div>
        )}

        {draft.attachments.length > 0 && (
          <div className="compose__files">
            <ul className="compose__file-list" aria-label="Attached files">
              {draft.attachments.map((f) => (
                <li key={f.path} className="compose__file">
                  <Icon name="paperclip" size={16} />
                  <span className="compose__file-name">{f.fileName}</span>
                  <span className="compose__file-size">{formatBytes(f.size)}</span>
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label={`Remove ${f.fileName}`}
                    onClick={() => edit({ attachments: draft.attachments.filter((a) => a.path !== f.path) })}
                  >
                    <Icon name="close" size={16} />
                  </button>
                </li>
              ))}
            </ul>
            <p className={overLimit ? 'compose__size compose__size--over' : 'compose__size'}>
              {`Attachments ${formatBytes(attachedTotal)}`}
              {limit !== null && account && `. ${account.email} accepts messages up to ${formatBytes(limit)} once encoded`}
              {overLimit && '. This is probably too large to send.'}
            </p>
          </div>
        )}

        {error && (
          <div className="compose__notice" role="alert">
            <p className="compose__notice-title">{errorTitle(error.kind)}</p>
            <p>{error.message}</p>
          </div>
        )}

        <footer className="compose__foot">
          <button
            type="button"
            className="btn btn--primary"
            disabled={busy !== 'none' || copying}
            onClick={() => void send()}
          >
            <Icon name="sent" size={16} />
            {busy === 'send' ? 'Sending' : 'Send'}
          </button>
          <button type="button" className="btn" disabled={busy !== 'none'} onClick={() => void save()}>
            {busy === 'save' ? 'Saving' : 'Save draft'}
          </button>
          {offlineNote && (
            <p className="compose__offline">
              <Icon name="clock" size={16} />
              No connection right now. It waits in the Outbox and sends by itself.
            </p>
          )}
          <button type="button" className="icon-btn compose__discard" aria-label="Discard" onClick={askToClose}>
            <Icon name="trash" />
          </button>
        </footer>
      </form>
      {asking && (
        <Modal
          title="Discard this message?"
          description="You have changes that are not saved."
          size="small"
          onClose={() => {
            setAsking(false)
            props.onKeepEditing?.()
          }}
        >
          <div className="modal__actions">
            <button
              type="button"
              className="btn"
              onClick={() => {
                setAsking(false)
                props.onKeepEditing?.()
              }}
            >
              Keep editing
            </button>
            <button
              type="button"
              className="btn"
              onClick={() => {
                setAsking(false)
                void save().then((saved) => saved && onClose())
              }}
            >
              Save draft
            </button>
            <button type="button" className="btn btn--danger" onClick={onClose}>
              Discard
            </button>
          </div>
        </Modal>
      )}
    </section>
  )
}
