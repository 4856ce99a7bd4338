import { describe, expect, it } from 'vitest'
import { SHORTCUTS, shortcutFor, type KeyInput } from './shortcuts'

function element(html: string): HTMLElement {
  const box = document.createElement('div')
  box.innerHTML = html
  document.body.append(box)
  return box.firstElementChild as HTMLElement
}

const press = (key: string, target: EventTarget | null = null, mods: Partial<KeyInput> = {}): KeyInput => ({
  key,
  target,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
})

describe('shortcutFor', () => {
  it('matches the table by the produced character', () => {
    expect(SHORTCUTS).toHaveLength(14)
    expect(shortcutFor(press('j'))).toBe('next')
    expect(shortcutFor(press('J'))).toBeNull()
    expect(shortcutFor(press('#'))).toBe('delete')
    expect(shortcutFor(press('?'))).toBe('help')
    expect(shortcutFor(press('x'))).toBeNull()
  })

  it('leaves Ctrl, Meta and Alt combinations to the system', () => {
    expect(shortcutFor(press('r', null, { ctrlKey: true }))).toBeNull()
    expect(shortcutFor(press('?', null, { altKey: true }))).toBeNull()
    expect(shortcutFor(press('Escape', null, { metaKey: true }))).toBeNull()
  })

  it('gives nothing but close while the user types', () => {
    const search = element('<input type="search">')
    expect(shortcutFor(press('j', search))).toBeNull()
    expect(shortcutFor(press('Escape', search))).toBe('close')
    expect(shortcutFor(press('r', element('<textarea></textarea>')))).toBeNull()
    expect(shortcutFor(press('r', element('<select></select>')))).toBeNull()
    expect(shortcutFor(press('r', element('<div contenteditable="true"></div>')))).toBeNull()
    expect(shortcutFor(press('r', element('<input type="checkbox">')))).toBe('reply')
  })

  it('keeps Enter’s meaning on buttons, links and summaries', () => {
    expect(shortcutFor(press('Enter', element('<button>Go</button>')))).toBeNull()
    expect(shortcutFor(press('Enter', element('<a href="#x">x</a>')))).toBeNull()
    expect(shortcutFor(press('Enter', element('<summary>More</summary>')))).toBeNull()
    expect(shortcutFor(press('Enter', element('<ul tabindex="0"></ul>')))).toBe('open')
  })
})
