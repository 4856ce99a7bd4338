// The reading pane's menu of whole-message actions.
import { useEffect, useLayoutEffect, useRef } from 'react'
import { Icon, type IconName } from '../../ui/Icon'

export interface MenuAction {
  id: string
  icon: IconName
  label: string
  run: () => void
}

/**
 * A small menu: it takes focus, moves with the arrow keys, and closes on Escape, a choice, or a press
 * or focus anywhere outside it and its button.
 */
export function PaneMenu({ items, onClose }: { items: MenuAction[]; onClose: () => void }) {
  const list = useRef<HTMLDivElement>(null)
  const latestClose = useRef(onClose)
  useLayoutEffect(() => {
    latestClose.current = onClose
  })
  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus()
    const owner = list.current?.parentElement
    const away = (event: Event) => {
      if (owner && event.target instanceof Node && !owner.contains(event.target)) latestClose.current()
    }
    document.addEventListener('pointerdown', away)
    document.addEventListener('focusin', away)
    return () => {
      document.removeEventListener('pointerdown', away)
      document.removeEventListener('focusin', away)
    }
  }, [])
  const move = (by: number) => {
    const entries = [...(list.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? [])]
    const at = entries.indexOf(document.activeElement as HTMLElement)
    entries[(at + by + entries.length) % entries.length]?.focus()
  }
  return (
    <div
      ref={list}
      className="pane__menu"
      role="menu"
      aria-label="More actions"
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation()
          event.preventDefault()
          onClose()
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault()
          event.stopPropagation()
          move(event.key === 'ArrowDown' ? 1 : -1)
        }
      }}
    >
      {items.map((action) => (
        <button
          key={action.id}
          type="button"
          role="menuitem"
          className="pane__menu-item"
          onClick={() => {
            onClose()
            action.run()
          }}
        >
          <Icon name={action.icon} size={16} />
          {action.label}
        </button>
      ))}
    </div>
  )
}
