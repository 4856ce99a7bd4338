// The basic components, driven as a user would: keyboard focus in dialogs, the password toggle,
// icon and avatar markup.
import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useRef, useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { Avatar } from './Avatar'
import { ConfirmDialog } from './ConfirmDialog'
import { Icon } from './Icon'
import { ICON_NAMES, ICON_PATHS } from './icons'
import { Modal } from './Modal'
import { PasswordField } from './PasswordField'

function Opener() {
  const [open, setOpen] = useState(false)
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      {open && (
        <Modal title="Manage folders" description="Folders for you" onClose={() => setOpen(false)}>
          <input aria-label="Name" />
          <button disabled>Hidden from Tab</button>
          <button>Save</button>
        </Modal>
      )}
    </>
  )
}

describe('Modal', () => {
  it('is named and described, wraps Tab both ways, and Escape closes and returns focus', async () => {
    const user = userEvent.setup()
    const pageKeys = vi.fn()
    window.addEventListener('keydown', pageKeys)
    render(<Opener />)
    await user.click(screen.getByRole('button', { name: 'Open' }))
    const dialog = screen.getByRole('dialog', { name: 'Manage folders' })
    expect(dialog.getAttribute('aria-modal')).toBe('true')
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('Folders for you')
    expect(document.activeElement).toBe(screen.getByLabelText('Name'))
    await user.tab()
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Save' }))
    await user.tab()
    expect(document.activeElement).toBe(screen.getByLabelText('Name'))
    await user.tab({ shift: true })
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Save' }))
    pageKeys.mockClear()
    await user.keyboard('{Escape}')
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open' }))
    expect(pageKeys.mock.calls.some(([e]) => (e as KeyboardEvent).key === 'Escape')).toBe(false)
    window.removeEventListener('keydown', pageKeys)
  })

  it('focuses the dialog itself when nothing inside can take focus', () => {
    render(<Modal title="Empty" onClose={() => undefined} />)
    expect(document.activeElement).toBe(screen.getByRole('dialog'))
  })
})

describe('ConfirmDialog', () => {
  it('puts Cancel first, styles a dangerous action, and cancels on Escape', async () => {
    const user = userEvent.setup()
    const onConfirm = vi.fn()
    const onCancel = vi.fn()
    render(
      <ConfirmDialog
        title="Delete for ever?"
        description="This cannot be undone."
        confirmLabel="Delete for ever"
        danger
        onConfirm={onConfirm}
        onCancel={onCancel}
      />,
    )
    const buttons = screen.getAllByRole('button')
    expect(buttons.map((b) => b.textContent)).toEqual(['Cancel', 'Delete for ever'])
    expect(buttons[1].className).toContain('btn--danger')
    await user.click(buttons[1])
    expect(onConfirm).toHaveBeenCalledTimes(1)
    await user.keyboard('{Escape}')
    expect(onCancel).toHaveBeenCalledTimes(1)
  })
})

describe('PasswordField', () => {
  function Form() {
    const ref = useRef<HTMLInputElement>(null)
    return (
      <>
        <PasswordField id="pw" inputRef={ref} autoComplete="current-password" describedBy="hint" />
        <output>{ref.current?.value}</output>
      </>
    )
  }

  it('keeps its value in the input and toggles by click, Enter and Space', async () => {
    const user = userEvent.setup()
    const { container } = render(<Form />)
    const input = container.querySelector('input')!
    expect(input.type).toBe('password')
    expect(input.getAttribute('autocapitalize')).toBe('off')
    expect(input.getAttribute('autocorrect')).toBe('off')
    expect(input.getAttribute('spellcheck')).toBe('false')
    expect(input.getAttribute('aria-describedby')).toBe('hint')
    await user.type(input, 's3cret')
    const toggle = screen.getByRole('button', { name: 'Show password' })
    expect(toggle.getAttribute('aria-pressed')).toBe('false')
    expect(toggle.getAttribute('title')).toBe('Show password')
    await user.click(toggle)
    expect(input.type).toBe('text')
    expect(toggle.getAttribute('aria-pressed')).toBe('true')
    expect(toggle.getAttribute('title')).toBe('Hide password')
    toggle.focus()
    await user.keyboard('{Enter}')
    expect(input.type).toBe('password')
    await user.keyboard(' ')
    expect(input.type).toBe('text')
    expect(input.value).toBe('s3cret')
  })
})

describe('Icon and Avatar', () => {
  it('draws all 50 icons hidden from assistive technology', () => {
    expect(ICON_NAMES).toHaveLength(50)
    expect(new Set(ICON_NAMES).size).toBe(50)
    for (const name of ICON_NAMES) expect(ICON_PATHS[name].length).toBeGreaterThan(0)
    const { container } = render(<Icon name="flag" filled size={24} />)
    const svg = container.querySelector('svg')!
    expect(svg.getAttribute('aria-hidden')).toBe('true')
    expect(svg.getAttribute('focusable')).toBe('false')
    expect(svg.getAttribute('fill')).toBe('currentColor')
    expect(svg.getAttribute('stroke-width')).toBe('1.8')
    expect(svg.getAttribute('width')).toBe('24')
  })

  it('sizes the badge and falls back to the address', () => {
    const { container } = render(
      <>
        <Avatar name="" address="jonas.berg@fjordline.example" size={40} />
        <Avatar name="Mira Kovač" address="mira@fjordline.example" />
      </>,
    )
    const [first, second] = [...container.querySelectorAll<HTMLElement>('.avatar')]
    expect(first.textContent).toBe('JB')
    expect(first.style.width).toBe('40px')
    expect(first.style.fontSize).toBe('14px')
    expect(first.getAttribute('aria-hidden')).toBe('true')
    expect(second.textContent).toBe('MK')
    expect(second.style.fontSize).toBe('13px')
  })
})
