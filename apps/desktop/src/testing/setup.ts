// Unit tests run in happy-dom; each test starts on an empty page with real timers and no spies left
// from the test before (the test files share one page and module graph per worker).
import { cleanup, configure } from '@testing-library/react'
import { afterEach, vi } from 'vitest'

// waitFor and findBy fail only when nothing comes: give a busy machine ten seconds, not one.
configure({ asyncUtilTimeout: 10_000 })

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.documentElement.removeAttribute('data-theme')
  localStorage.clear()
})

// The screens the page loads on demand (src/app/screens.ts) are loaded once before the tests: the
// first import of a module under the test runner transforms its sources, which on a busy machine
// takes longer than a test waits for a screen to show.
await Promise.all([
  import('../features/calendar/CalendarView'),
  import('../features/contacts/ContactsView'),
  import('../features/settings/SettingsView'),
  import('../features/mailbox/ManageFolders'),
])
