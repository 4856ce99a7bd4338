// A labelled modal dialog on a backdrop. It keeps keyboard focus inside while open (Tab and
// Shift+Tab wrap), closes on Escape without letting the page's shortcuts see the key, and hands focus
// back to where it was when it closes.
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react'

const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'a[href]',
  'select',
  'textarea',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

function focusables(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)]
}

export interface ModalProps {
  title: string
  onClose: () => void
  children?: ReactNode
  description?: string
  size?: 'small' | 'medium'
}

export function Modal({ title, onClose, children, description, size = 'medium' }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null)
  const latestClose = useRef(onClose)
  useLayoutEffect(() => {
    latestClose.current = onClose
  })
  const titleId = useId()
  const descriptionId = useId()

  useEffect(() => {
    const box = dialog.current
    if (!box) return
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null
    ;(focusables(box)[0] ?? box).focus()

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        latestClose.current()
        return
      }
      if (event.key !== 'Tab') return
      const items = focusables(box)
      if (items.length === 0) {
        event.preventDefault()
        box.focus()
        return
      }
      const first = items[0]
      const last = items[items.length - 1]
      const active = document.activeElement
      if (event.shiftKey && (active === first || active === box)) {
        event.preventDefault()
        last.focus()
      } else if (!event.shiftKey && active === last) {
        event.preventDefault()
        first.focus()
      }
    }
    box.addEventListener('keydown', onKey)
    return () => {
      box.removeEventListener('keydown', onKey)
      if (before?.isConnected) before.focus()
    }
  }, [])

  return (
    <div className="modal__backdrop">
      <div
        ref={dialog}
        className={size === 'small' ? 'modal modal--small' : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
      >
        <h2 id={titleId} className="dialog-title">
          {title}
        </h2>
        {description && (
          <p id={descriptionId} className="modal__description">
            {description}
          </p>
        )}
        {children}
      </div>
    </div>
  )
}
