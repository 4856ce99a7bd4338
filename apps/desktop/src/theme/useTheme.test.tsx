import { renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { resolveTheme, useTheme } from './useTheme'

describe('theme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('%s with a dark system %s is %s', (setting, dark, theme) => {
    expect(resolveTheme(setting, dark)).toBe(theme)
  })

  it('writes the theme to the root and follows the system preference', () => {
    let dark = false
    const listeners = new Set<() => void>()
    const matchMedia = vi.spyOn(window, 'matchMedia').mockImplementation(
      () =>
        ({
          get matches() {
            return dark
          },
          addEventListener: (_: string, l: () => void) => listeners.add(l),
          removeEventListener: (_: string, l: () => void) => listeners.delete(l),
        }) as unknown as MediaQueryList,
    )
    const { result, rerender } = renderHook(({ setting }) => useTheme(setting), {
      initialProps: { setting: 'system' as 'system' | 'light' },
    })
    expect(result.current).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    dark = true
    for (const l of listeners) l()
    rerender({ setting: 'system' })
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    rerender({ setting: 'light' })
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    matchMedia.mockRestore()
  })
})
