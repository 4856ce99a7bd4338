// The keyboard shortcut table and its matcher. Keys are matched by the character they produce, and
// never while the user types (Escape excepted) or holds Ctrl, Meta or Alt, which belong to the system.

export type ShortcutAction =
  | 'next'
  | 'previous'
  | 'open'
  | 'reply'
  | 'replyAll'
  | 'forward'
  | 'archive'
  | 'delete'
  | 'flag'
  | 'toggleRead'
  | 'compose'
  | 'search'
  | 'help'
  | 'close'

export interface Shortcut {
  /** What the help sheet shows. */
  keys: string
  /** The key's produced character, as `KeyboardEvent.key` gives it. */
  key: string
  action: ShortcutAction
  label: string
}

export const SHORTCUTS: readonly Shortcut[] = [
  { keys: 'j', key: 'j', action: 'next', label: 'Next message' },
  { keys: 'k', key: 'k', action: 'previous', label: 'Previous message' },
  { keys: 'Enter', key: 'Enter', action: 'open', label: 'Open message' },
  { keys: 'r', key: 'r', action: 'reply', label: 'Reply' },
  { keys: 'a', key: 'a', action: 'replyAll', label: 'Reply all' },
  { keys: 'f', key: 'f', action: 'forward', label: 'Forward' },
  { keys: 'e', key: 'e', action: 'archive', label: 'Archive' },
  { keys: '#', key: '#', action: 'delete', label: 'Delete' },
  { keys: 's', key: 's', action: 'flag', label: 'Flag or unflag' },
  { keys: 'u', key: 'u', action: 'toggleRead', label: 'Mark read or unread' },
  { keys: 'c', key: 'c', action: 'compose', label: 'New message' },
  { keys: '/', key: '/', action: 'search', label: 'Search' },
  { keys: '?', key: '?', action: 'help', label: 'Show shortcuts' },
  { keys: 'Esc', key: 'Escape', action: 'close', label: 'Close' },
]

export interface KeyInput {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  target: EventTarget | null
}

const BUTTON_LIKE_INPUTS = new Set(['button', 'checkbox', 'radio', 'submit', 'reset'])

function asElement(target: EventTarget | null): HTMLElement | null {
  return target && typeof (target as HTMLElement).tagName === 'string' ? (target as HTMLElement) : null
}

/** A place where keys type text rather than command the page. */
function isTypingPlace(element: HTMLElement): boolean {
  if (element.isContentEditable) return true
  const tag = element.tagName
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true
  return tag === 'INPUT' && !BUTTON_LIKE_INPUTS.has((element as HTMLInputElement).type)
}

/** Enter keeps its own meaning on these. */
function isPressable(element: HTMLElement): boolean {
  return element.tagName === 'BUTTON' || element.tagName === 'A' || element.tagName === 'SUMMARY'
}

export function shortcutFor(input: KeyInput): ShortcutAction | null {
  if (input.ctrlKey || input.metaKey || input.altKey) return null
  const shortcut = SHORTCUTS.find((s) => s.key === input.key)
  if (!shortcut) return null
  if (shortcut.action === 'close') return 'close'
  const target = asElement(input.target)
  if (target && isTypingPlace(target)) return null
  if (shortcut.action === 'open' && target && isPressable(target)) return null
  return shortcut.action
}
