// A full-window layer over the whole interface that shows an attachment: a picture, the pages of a
// PDF or a text file, with Save and Open in another app one press away and offered again whenever
// the file cannot be shown. The host (the reading pane) does the saving and opening and says how they
// went through `notice`. File names and text are only ever shown as text; a picture goes through a
// local object address as an image element, which never runs script.
import { lazy, Suspense, useEffect, useId, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { AttachmentMeta } from '../../api/types'
import { formatBytes } from '../../lib/format'
import { matchSystemBars, setSystemBars } from '../../theme/useTheme'
import { Icon } from '../../ui/Icon'
import { hasViewerFlag, pictureType, textPreview, withoutViewerFlag, withViewerFlag } from './viewerRules'
import './attachments.css'

const PdfPages = lazy(() => import('./PdfPages'))

const BAR_COLOUR = '#1f1f22'

export interface ViewerNotice {
  error: boolean
  text: string
}

export interface AttachmentViewerProps {
  messageId: string
  file: AttachmentMeta
  onClose: () => void
  onSave: () => void
  onOpen: () => void
  /** The result of the last Save or Open, shown along the bottom. */
  notice?: ViewerNotice | null
}

type ViewState = { kind: 'loading' } | { kind: 'ready'; bytes: Uint8Array } | { kind: 'failed'; message: string }

const couldNotShow = (fileName: string) => `${fileName} couldn't be shown here. Open it in another app or save it.`

function Picture({ bytes, file }: { bytes: Uint8Array; file: AttachmentMeta }) {
  const [url, setUrl] = useState<string | null>(null)
  useEffect(() => {
    const address = URL.createObjectURL(new Blob([bytes.slice()], { type: pictureType(file.mimeType) }))
    setUrl(address)
    return () => URL.revokeObjectURL(address)
  }, [bytes, file.mimeType])
  return url ? <img className="viewer__picture" src={url} alt={file.fileName} /> : null
}

function TextFile({ bytes }: { bytes: Uint8Array }) {
  const [shown] = useState(() => textPreview(bytes))
  return (
    <>
      <pre className="viewer__text">{shown.text}</pre>
      {shown.cut && <p className="viewer__note">This file is long; open it in another app to see all of it.</p>}
    </>
  )
}

function enabledButtons(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLButtonElement>('button:not([disabled])')]
}

export function AttachmentViewer({ messageId, file, onClose, onSave, onOpen, notice = null }: AttachmentViewerProps) {
  const api = useMailApi()
  const [view, setView] = useState<ViewState>({ kind: 'loading' })
  const dialog = useRef<HTMLDivElement>(null)
  const closeButton = useRef<HTMLButtonElement>(null)
  const latestClose = useRef(onClose)
  useLayoutEffect(() => {
    latestClose.current = onClose
  })
  const titleId = useId()

  useEffect(() => {
    let current = true
    setView({ kind: 'loading' })
    api.previewAttachment(messageId, file.index).then(
      (bytes) => current && setView({ kind: 'ready', bytes }),
      (error: unknown) => current && setView({ kind: 'failed', message: toAppError(error).message }),
    )
    return () => {
      current = false
    }
  }, [api, messageId, file.index])

  // Close goes back over the entry the viewer pushed, so it never lingers; Back closes it the same way.
  const close = () => {
    if (hasViewerFlag(window.history.state)) window.history.back()
    else latestClose.current()
  }
  const closeRef = useRef(close)
  closeRef.current = close

  useEffect(() => {
    window.history.pushState(withViewerFlag(window.history.state), '')
    const onPop = (event: PopStateEvent) => {
      if (hasViewerFlag(event.state)) return
      event.stopImmediatePropagation()
      latestClose.current()
    }
    window.addEventListener('popstate', onPop, true)
    return () => {
      window.removeEventListener('popstate', onPop, true)
      if (hasViewerFlag(window.history.state)) window.history.replaceState(withoutViewerFlag(window.history.state), '')
    }
  }, [])

  useEffect(() => {
    // Light status icons on the bar colour, as a dark theme would ask for.
    setSystemBars(true, BAR_COLOUR)
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null
    closeButton.current?.focus()
    // Ahead of every other listener: no key reaches the interface behind the viewer.
    const onKey = (event: KeyboardEvent) => {
      const box = dialog.current
      event.stopImmediatePropagation()
      if (!box) return
      if (event.key === 'Escape') {
        event.preventDefault()
        closeButton.current?.click()
        return
      }
      if (event.key !== 'Tab') return
      event.preventDefault()
      const items = enabledButtons(box)
      if (items.length === 0) return
      const at = items.indexOf(document.activeElement as HTMLElement)
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1
      items[next].focus()
    }
    window.addEventListener('keydown', onKey, true)
    return () => {
      window.removeEventListener('keydown', onKey, true)
      matchSystemBars()
      if (before?.isConnected) before.focus()
    }
  }, [])

  let body
  if (view.kind === 'loading') {
    body = <p className="viewer__status" role="status">{`Opening ${file.fileName}…`}</p>
  } else if (view.kind === 'failed') {
    body = (
      <div className="viewer__failed">
        <p role="alert">{view.message}</p>
        <div className="viewer__fallback">
          <button type="button" className="btn btn--primary" onClick={onOpen}>
            Open in another app
          </button>
          <button type="button" className="btn" onClick={onSave}>
            Save
          </button>
        </div>
      </div>
    )
  } else if (file.preview === 'image') {
    body = <Picture bytes={view.bytes} file={file} />
  } else if (file.preview === 'text') {
    body = <TextFile bytes={view.bytes} />
  } else if (file.preview === 'pdf') {
    body = (
      <Suspense fallback={<p className="viewer__status" role="status">{`Opening ${file.fileName}…`}</p>}>
        <PdfPages
          data={view.bytes}
          fileName={file.fileName}
          onError={() => setView({ kind: 'failed', message: couldNotShow(file.fileName) })}
        />
      </Suspense>
    )
  } else {
    body = <p role="alert">{couldNotShow(file.fileName)}</p>
  }

  return createPortal(
    <div ref={dialog} className="viewer" role="dialog" aria-modal="true" aria-labelledby={titleId}>
      <span id={titleId} className="visually-hidden">{`Preview of ${file.fileName}`}</span>
      <div className="viewer__bar">
        <button ref={closeButton} type="button" className="viewer__button" aria-label="Close preview" onClick={() => closeRef.current()}>
          <Icon name="close" />
        </button>
        <div className="viewer__name">
          <p className="viewer__file" title={file.fileName}>
            {file.fileName}
          </p>
          <p className="viewer__size">{formatBytes(file.size)}</p>
        </div>
        <button type="button" className="viewer__button" aria-label={`Open ${file.fileName} in another app`} title="Open in another app" onClick={onOpen}>
          <Icon name="external" />
        </button>
        <button type="button" className="viewer__button" aria-label={`Save ${file.fileName}`} title="Save" onClick={onSave}>
          <Icon name="download" />
        </button>
      </div>
      <div className="viewer__body">{body}</div>
      {notice &&
        (notice.error ? (
          <p className="viewer__notice viewer__notice--error" role="alert">
            {notice.text}
          </p>
        ) : (
          notice.text !== '' && (
            <p className="viewer__notice" role="status">
              {notice.text}
            </p>
          )
        ))}
    </div>,
    document.body,
  )
}
