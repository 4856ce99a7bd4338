// The screens and dialogs that the first screen does not show and that open with a click, each in a
// script file of its own, so that the page's start-up script holds the mailbox, the reading pane, the
// welcome screen and what a key opens to be typed into at once (compose, the shortcut sheet). The
// shell component fetches them all once the first screen is up (`preloadScreens`); one opened before
// that loads on the spot, inside the shell's Suspense boundary. Once loaded, a screen renders at once,
// as if it were part of the start-up script, so nothing typed right after opening it is lost.
import { createElement, lazy, useState, type ComponentType } from 'react'

interface OnDemand<P> {
  (props: P): ReturnType<typeof createElement>
  preload: () => Promise<unknown>
}

function onDemand<P extends object>(load: () => Promise<ComponentType<P>>): OnDemand<P> {
  let loaded: ComponentType<P> | null = null
  let loading: Promise<ComponentType<P>> | null = null
  const fetch = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        loading = null
        throw error
      },
    ))
  const Lazy = lazy(() => fetch().then((component) => ({ default: component })))
  function Screen(props: P) {
    // Chosen once per mount: a screen that started on the lazy path stays on it, keeping its state.
    const [component] = useState<ComponentType<P>>(() => loaded ?? Lazy)
    return createElement(component, props)
  }
  return Object.assign(Screen, { preload: fetch })
}

export const CalendarView = onDemand(() => import('../features/calendar/CalendarView').then((m) => m.CalendarView))
export const ContactsView = onDemand(() => import('../features/contacts/ContactsView').then((m) => m.ContactsView))
export const SettingsView = onDemand(() => import('../features/settings/SettingsView').then((m) => m.SettingsView))
export const ManageFolders = onDemand(() => import('../features/mailbox/ManageFolders').then((m) => m.ManageFolders))

/** Fetches every screen above; a failure is left to the screen's own load when it opens. */
export function preloadScreens() {
  for (const screen of [SettingsView, CalendarView, ContactsView, ManageFolders])
    screen.preload().catch(() => {})
}
