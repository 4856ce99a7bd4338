// Entry of the browser tests' page. The query picks what it shows:
//   scenario  a name from SCENARIOS (default "sample")
//   now       the development back end's fixed clock in Unix seconds (default: the sample data's)
//   view      "app" (default), "gallery" (every basic component), "layout" (the window's skeleton),
//             "calendar" (the calendar screen alone), "invitations" (the scenario's invitation cards) or
//             "viewer" (the attachment viewer opened from a list of attachments)
//   phone     present: the calendar in its phone layout
//   theme     "light" or "dark" for the gallery
//   reading   present: the layout's root carries the reading style
//   fail      a command whose first call fails (a connection error), from the very start
//   launch    a mailto: link the program was started with
//   fixedClock present: the interface reads the back end's fixed clock too, not the real one
// The development back end it runs on is handed to the test as window.__tovik, so a test can push
// events, make the next call fail and read what was opened or printed.
import '@fontsource/inter/400.css'
import '@fontsource/inter/500.css'
import '@fontsource/inter/600.css'
import '@fontsource/inter/700.css'
import '@fontsource/space-grotesk/500.css'
import '@fontsource/space-grotesk/600.css'
import '@fontsource/space-grotesk/700.css'
import '../../../src/theme/tokens.css'
import '../../../src/app/app.css'
import './gallery.css'

import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { createMockMailApi, type MockMailApi } from '../../../src/api/mock/mockMailApi'
import { SAMPLE_NOW } from '../../../src/api/mock/mockData'
import { MailApiProvider } from '../../../src/api/MailApiContext'
import type { MailCommand } from '../../../src/api/types'
import { App } from '../../../src/app/App'
import { CalendarHost, InvitationHost } from './CalendarHost'
import { Gallery } from './Gallery'
import { Layout } from './Layout'
import { ViewerHost } from './ViewerHost'
import { scenarioOptions } from './scenarios'

declare global {
  interface Window {
    __tovik?: { scenario: string; now: number; api: MockMailApi }
  }
}

const query = new URLSearchParams(location.search)
const scenario = query.get('scenario') ?? 'sample'
const options = scenarioOptions(scenario)
if (!options) throw new Error(`no such scenario: ${scenario}`)
const now = Number(query.get('now') ?? SAMPLE_NOW)
if (!Number.isSafeInteger(now)) throw new Error(`not an instant: ${query.get('now')}`)

const api = createMockMailApi({ ...options, now })
const failing = query.get('fail')
if (failing) api.failNext(failing as MailCommand, { kind: 'connect', message: 'The back end did not answer.' })
const launch = query.get('launch')
if (launch) api.launchWith(launch)
Object.defineProperty(window, '__tovik', { value: { scenario, now, api } })

const root = document.getElementById('root')
if (!root) throw new Error('Missing #root element')

const view = query.get('view') ?? 'app'
const theme = query.get('theme') === 'dark' ? 'dark' : 'light'
if (view === 'calendar' || view === 'invitations') document.documentElement.setAttribute('data-theme', theme)

createRoot(root).render(
  <StrictMode>
    {view === 'gallery' ? (
      <MailApiProvider api={api}>
        <Gallery theme={theme} />
      </MailApiProvider>
    ) : view === 'calendar' || view === 'invitations' ? (
      <MailApiProvider api={api}>
        {view === 'calendar' ? <CalendarHost phone={query.has('phone')} today={new Date(now * 1000)} /> : <InvitationHost />}
      </MailApiProvider>
    ) : view === 'viewer' ? (
      <MailApiProvider api={api}>
        <ViewerHost />
      </MailApiProvider>
    ) : view === 'layout' ? (
      <Layout reading={query.has('reading')} />
    ) : (
      <App api={api} now={query.has('fixedClock') ? () => now : undefined} />
    )}
  </StrictMode>,
)
