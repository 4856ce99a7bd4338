// The page's entry: web fonts and style sheets, then one `MailApi` for the page's whole life: the
// desktop shell's bridge when the shell put its bridge object on the page, else the in-memory
// development back end with the real clock and simulated delivery. The development back end and its
// sample mail are a script file of their own, which the desktop program never loads.
import '@fontsource/inter/400.css'
import '@fontsource/inter/500.css'
import '@fontsource/inter/600.css'
import '@fontsource/inter/700.css'
import '@fontsource/space-grotesk/500.css'
import '@fontsource/space-grotesk/600.css'
import '@fontsource/space-grotesk/700.css'
import './theme/tokens.css'
import './app/app.css'
// The style sheets of the screens that load on demand too, in the order they always had, so that
// rules of the same weight keep deciding as before; the page has one style sheet.
import './features/accounts/accounts.css'
import './features/attachments/attachments.css'
import './features/calendar/calendar.css'
import './features/compose/compose.css'
import './features/contacts/contacts.css'
import './features/reader/reader.css'
import './features/outbox/outbox.css'
import './features/settings/settings.css'

import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { createShellMailApi } from './api/shellMailApi'
import type { MailApi } from './api/types'
import { App } from './app/App'

const root = document.getElementById('root')
if (!root) throw new Error('Missing #root element')

function start(api: MailApi) {
  createRoot(root!).render(
    <StrictMode>
      <App api={api} />
    </StrictMode>,
  )
}

// The development back end is imported without waiting at the top level: its file imports this one,
// which would otherwise wait for it for ever.
const bridge = window.__TOVIK_BRIDGE__
if (bridge) start(createShellMailApi(bridge))
else
  void import('./api/mock/mockMailApi').then(({ createMockMailApi }) =>
    start(createMockMailApi({ now: () => Math.floor(Date.now() / 1000), simulateDelivery: true })),
  )
