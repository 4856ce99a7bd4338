// The one way the interface shows mail HTML: a sandboxed frame whose own policy forbids scripts,
// frames and network access. allow-same-origin lets the interface read and adjust the rendered mail;
// allow-popups turns a link press into a new-window request, which the desktop shell hands to the
// system browser. Scripts, forms and top-level navigation stay blocked by the sandbox.
import { useCallback, useEffect, useRef, useState } from 'react'
import { fixContrast } from './contrast'
import { emailDocument, UNMEASURED_HEIGHT, type MailTheme } from './emailDocument'
import { fitToPhone } from './phoneLayout'

export const MAIL_SANDBOX = 'allow-popups allow-same-origin'

export interface SandboxedHtmlProps {
  html: string
  title: string
  theme?: MailTheme
  allowRemoteImages?: boolean
  fitContent?: boolean
}

/** The mail's document, or null while the frame holds anything else. */
function mailDocument(frame: HTMLIFrameElement | null): Document | null {
  try {
    const doc = frame?.contentDocument ?? null
    return doc && doc.URL === 'about:srcdoc' ? doc : null
  } catch {
    return null
  }
}

/**
 * A link that names its own target (the frame itself, say) would load its page inside the mail
 * frame, out of the system browser's hands; every link opens a new window instead, as the
 * document's base target says.
 */
function keepLinksOutside(doc: Document) {
  for (const link of doc.querySelectorAll('a[target], area[target]')) link.setAttribute('target', '_blank')
}

export function SandboxedHtml({ html, title, theme = 'light', allowRemoteImages = false, fitContent = false }: SandboxedHtmlProps) {
  const frame = useRef<HTMLIFrameElement>(null)
  const [height, setHeight] = useState(UNMEASURED_HEIGHT)
  /** Bumped by every new document, so work for an older one stops. */
  const generation = useRef(0)
  const observer = useRef<ResizeObserver | null>(null)
  const srcDoc = emailDocument(html, theme, allowRemoteImages, fitContent)

  const stopObserving = () => {
    observer.current?.disconnect()
    observer.current = null
  }

  const onLoad = useCallback(() => {
    const doc = mailDocument(frame.current)
    const mine = ++generation.current
    stopObserving()
    if (!doc || !doc.body) return
    keepLinksOutside(doc)
    if (fitContent) fitToPhone(doc)
    void fixContrast(doc, { shouldStop: () => generation.current !== mine })
    if (!fitContent) return
    const measure = () => {
      if (generation.current === mine) setHeight(Math.ceil(doc.documentElement.scrollHeight))
    }
    measure()
    const FrameObserver = (doc.defaultView as (Window & typeof globalThis) | null)?.ResizeObserver
    if (FrameObserver) {
      observer.current = new FrameObserver(measure)
      observer.current.observe(doc.body)
    }
  }, [fitContent])

  useEffect(
    () => () => {
      generation.current++
      stopObserving()
    },
    [],
  )

  return (
    <iframe
      ref={frame}
      className={fitContent ? 'mail-frame mail-frame--fit' : 'mail-frame'}
      title={title}
      sandbox={MAIL_SANDBOX}
      referrerPolicy="no-referrer"
      srcDoc={srcDoc}
      onLoad={onLoad}
      style={fitContent ? { height } : undefined}
    />
  )
}
