// An account's named signatures: one editable box per signature, the picture under it, and which one
// new messages and replies start with. Every change answers the whole new set, which replaces the
// one shown; the boxes show only what the back end stored, through a second cleaning of our own.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { NamedSignature, SignatureImage, SignatureSet } from '../../api/types'
import { ConfirmDialog } from '../../ui/ConfirmDialog'
import { sizeLabel, widthChoices } from './choices'
import { cleanSignatureNodes, textToBlocks } from './signatureHtml'

export { sizeLabel, widthChoices, WIDTHS } from './choices'

const PICTURE_TYPES = /^image\/(png|jpeg|gif|webp)$/
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

/** A change to the set: its call, and the text shown when it succeeds. */
type Change = (run: () => Promise<SignatureSet | null>, success: string) => void

export function SignatureEditor({ accountId }: { accountId: string }) {
  const api = useMailApi()
  const [set, setSet] = useState<SignatureSet | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [done, setDone] = useState<string | null>(null)
  const [busy, setBusyState] = useState(false)
  // Taken before the call, so a double press adds one signature, not two.
  const busyNow = useRef(false)
  const open = useRef(true)
  const id = useId()

  useEffect(() => {
    open.current = true
    setSet(null)
    api.listSignatures(accountId).then(
      (answer) => {
        if (open.current) setSet(answer)
      },
      (e: unknown) => {
        if (open.current) setError(toAppError(e).message)
      },
    )
    return () => {
      open.current = false
    }
  }, [api, accountId])

  const change: Change = (run, success) => {
    if (busyNow.current) return
    busyNow.current = true
    setBusyState(true)
    setError(null)
    setDone(null)
    run()
      .then(
        (answer) => {
          if (!open.current || answer === null) return
          setSet(answer)
          setDone(success)
        },
        (e: unknown) => {
          if (open.current) setError(toAppError(e).message)
        },
      )
      .finally(() => {
        busyNow.current = false
        if (open.current) setBusyState(false)
      })
  }

  const items = set?.items ?? []
  const setDefaults = (defaultNew: string | null, defaultReply: string | null) =>
    change(() => api.setSignatureDefaults(accountId, defaultNew, defaultReply), 'Saved.')
  const pick = (value: string) => (value === '' ? null : value)

  return (
    <div className="signatures">
      <p className="label">Signatures</p>
      <p className="settings__hint">
        Added to new messages, replies and forwards. Type one or paste it from your webmail. To use a signature you
        designed (for example in Illustrator), export it as a PNG or JPG and add it as a picture. Make more than one
        (say, Full and Short) and pick which to use while writing.
      </p>
      {items.map((item) => (
        <OneSignature key={item.id} accountId={accountId} item={item} busy={busy} change={change} />
      ))}
      <div>
        <button
          type="button"
          className="btn btn--small"
          disabled={busy || set === null}
          onClick={() => change(() => api.saveSignature(accountId, null, '', ''), 'New signature added. Type it below, or add a picture.')}
        >
          {items.length === 0 ? 'Add a signature' : 'Add another signature'}
        </button>
      </div>
      {set && items.length > 0 && (
        <div className="signatures__defaults">
          <div className="settings__field">
            <label className="label" htmlFor={`${id}-new`}>
              For new messages
            </label>
            <select
              id={`${id}-new`}
              className="field"
              disabled={busy}
              value={set.defaultNew ?? ''}
              onChange={(e) => setDefaults(pick(e.target.value), set.defaultReply)}
            >
              <SignatureOptions items={items} />
            </select>
          </div>
          <div className="settings__field">
            <label className="label" htmlFor={`${id}-reply`}>
              For replies and forwards
            </label>
            <select
              id={`${id}-reply`}
              className="field"
              disabled={busy}
              value={set.defaultReply ?? ''}
              onChange={(e) => setDefaults(set.defaultNew, pick(e.target.value))}
            >
              <SignatureOptions items={items} />
            </select>
          </div>
        </div>
      )}
      {error && (
        <p className="settings__error" role="alert">
          {error}
        </p>
      )}
      {done && (
        <p className="settings__done" role="status">
          {done}
        </p>
      )}
    </div>
  )
}

function SignatureOptions({ items }: { items: readonly NamedSignature[] }) {
  return (
    <>
      {items.map((s) => (
        <option key={s.id} value={s.id}>
          {s.name}
        </option>
      ))}
      <option value="">No signature</option>
    </>
  )
}

function pictureSource(image: SignatureImage): string | null {
  if (!PICTURE_TYPES.test(image.mimeType) || !BASE64.test(image.data)) return null
  return `data:${image.mimeType};base64,${image.data}`
}

interface OneSignatureProps {
  accountId: string
  item: NamedSignature
  busy: boolean
  change: Change
}

export function OneSignature({ accountId, item, busy, change }: OneSignatureProps) {
  const api = useMailApi()
  const [name, setName] = useState(item.name)
  const [edited, setEdited] = useState(false)
  const [confirm, setConfirm] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  const id = useId()

  // The box always shows what the back end stored, cleaned once more; typing edits it in place.
  useLayoutEffect(() => {
    box.current?.replaceChildren(cleanSignatureNodes(item.html))
  }, [item.html])
  useEffect(() => {
    setName(item.name)
  }, [item.name])

  const save = (html: string, success: string) => {
    setEdited(false)
    change(() => api.saveSignature(accountId, item.id, name, html), success)
  }
  const onPaste = (event: ClipboardEvent<HTMLDivElement>) => {
    // Pasted content never enters the page: the back end cleans it and the box shows its answer.
    event.preventDefault()
    if (busy) return
    const html = event.clipboardData.getData('text/html')
    const text = event.clipboardData.getData('text/plain')
    const pasted = html !== '' ? html : text !== '' ? textToBlocks(text) : ''
    if (pasted === '') return
    save(pasted, 'Signature pasted and saved.')
  }
  const refuseDrop = (event: DragEvent) => {
    event.preventDefault()
  }

  const image = item.image
  const source = image ? pictureSource(image) : null
  return (
    <section className="signature" aria-label={`Signature: ${item.name}`}>
      <div className="settings__field">
        <label className="label" htmlFor={`${id}-name`}>
          Name
        </label>
        <input
          id={`${id}-name`}
          className="field"
          maxLength={60}
          value={name}
          onChange={(e) => {
            setName(e.target.value)
            setEdited(true)
          }}
        />
      </div>
      <div className="settings__field">
        <span className="label" id={`${id}-words`}>
          Words
        </span>
        <div
          ref={box}
          className="field signature__box"
          role="textbox"
          aria-multiline="true"
          aria-labelledby={`${id}-words`}
          aria-disabled={busy}
          contentEditable={!busy}
          suppressContentEditableWarning
          onInput={() => setEdited(true)}
          onPaste={onPaste}
          onDrop={refuseDrop}
          onDragOver={refuseDrop}
        />
      </div>
      <div className="signature__actions">
        <button
          type="button"
          className="btn btn--small btn--primary"
          disabled={busy || !edited}
          onClick={() => save(box.current?.innerHTML ?? '', 'Signature saved.')}
        >
          Save signature
        </button>
        <button type="button" className="btn btn--small btn--danger" disabled={busy} onClick={() => setConfirm(true)}>
          Delete signature
        </button>
      </div>
      <div className="signature__picture" role="group" aria-label="Signature picture">
        {image ? (
          <>
            {source && (
              <img className="signature__image" src={source} width={image.width} alt={`Signature design: ${item.name}`} />
            )}
            <div className="settings__field">
              <label className="label" htmlFor={`${id}-size`}>
                Size in messages
              </label>
              <select
                id={`${id}-size`}
                className="field"
                disabled={busy}
                value={image.width}
                onChange={(e) =>
                  change(() => api.setSignatureImageWidth(accountId, item.id, Number(e.target.value)), 'Picture size saved.')
                }
              >
                {widthChoices(image).map((w) => (
                  <option key={w} value={w}>
                    {sizeLabel(w)}
                  </option>
                ))}
              </select>
            </div>
            <div className="signature__actions">
              <button
                type="button"
                className="btn btn--small"
                disabled={busy}
                onClick={() => change(() => api.setSignatureImage(accountId, item.id), 'Picture replaced.')}
              >
                Replace picture
              </button>
              <button
                type="button"
                className="btn btn--small"
                disabled={busy}
                onClick={() => change(() => api.removeSignatureImage(accountId, item.id), 'Picture removed.')}
              >
                Remove picture
              </button>
            </div>
          </>
        ) : (
          <div className="signature__actions">
            <button
              type="button"
              className="btn btn--small"
              disabled={busy}
              onClick={() =>
                change(
                  () => api.setSignatureImage(accountId, item.id),
                  'Picture added. It will show under your signature in messages you send.',
                )
              }
            >
              Add a picture
            </button>
            <span className="settings__hint">PNG, JPG or GIF, up to 1 MB</span>
          </div>
        )}
      </div>
      {confirm && (
        <ConfirmDialog
          title={`Delete ${item.name}?`}
          description="Messages you already sent keep it."
          confirmLabel="Delete signature"
          danger
          onConfirm={() => {
            setConfirm(false)
            change(() => api.deleteSignature(accountId, item.id), 'Signature deleted.')
          }}
          onCancel={() => setConfirm(false)}
        />
      )}
    </section>
  )
}
