// Unit tests run in happy-dom; each test starts on an empty page with real timers and no spies left
// from the test before (the test files share one page and module graph per worker).
import { cleanup } from '@testing-library/react'
import { afterEach, vi } from 'vitest'

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.documentElement.removeAttribute('data-theme')
  localStorage.clear()
})
