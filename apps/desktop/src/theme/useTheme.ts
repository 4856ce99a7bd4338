// The colour theme: the setting resolved against the system's preference, written to the root's
// "data-theme" (which switches the design tokens), and passed on to the phone's system bars.
import { useEffect, useSyncExternalStore } from 'react'
import type { ThemeSetting } from '../api/types'

export type Theme = 'light' | 'dark'

const DARK_QUERY = '(prefers-color-scheme: dark)'

export function resolveTheme(setting: ThemeSetting, systemPrefersDark: boolean): Theme {
  if (setting === 'system') return systemPrefersDark ? 'dark' : 'light'
  return setting
}

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
}

function subscribe(changed: () => void): () => void {
  const query = darkQuery()
  query?.addEventListener('change', changed)
  return () => query?.removeEventListener('change', changed)
}

function prefersDark(): boolean {
  return darkQuery()?.matches ?? false
}

interface SystemBars {
  set?: (dark: boolean, background: string) => void
}

/** Only the Android shell puts this bridge object on the page; elsewhere this does nothing. */
export function setSystemBars(dark: boolean, background: string): void {
  const bars = (window as unknown as { TovikSystemBars?: SystemBars }).TovikSystemBars
  if (bars && typeof bars.set === 'function') bars.set(dark, background)
}

export function matchSystemBars(): void {
  const root = document.documentElement
  setSystemBars(root.getAttribute('data-theme') === 'dark', getComputedStyle(root).getPropertyValue('--list').trim())
}

export function useTheme(setting: ThemeSetting): Theme {
  const dark = useSyncExternalStore(subscribe, prefersDark, () => false)
  const theme = resolveTheme(setting, dark)
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme)
    matchSystemBars()
  }, [theme])
  return theme
}
