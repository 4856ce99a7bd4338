// The page's entry: web fonts and style sheets, then one `MailApi` for the page's whole life: the
// desktop shell's bridge when the shell put its bridge object on the page, else the in-memory
// development back end with the real clock and simulated delivery.
import '@fontsource/inter/400.css'
import '@fontsource/inter/500.css'
import '@fontsource/inter/600.css'
import '@fontsource/inter/700.css'
import '@fontsource/space-grotesk/500.css'
import '@fontsource/space-grotesk/600.css'
import '@fontsource/space-grotesk/700.css'
import './theme/tokens.css'
import './app/app.css'

import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { createMockMailApi } from './api/mock/mockMailApi'
import { createShellMailApi } from './api/shellMailApi'
import type { MailApi } from './api/types'
import { App } from './app/App'

const root = document.getElementById('root')
if (!root) throw new Error('Missing #root element')

const bridge = window.__TOVIK_BRIDGE__
const api: MailApi = bridge
  ? createShellMailApi(bridge)
  : createMockMailApi({ now: () => Math.floor(Date.now() / 1000), simulateDelivery: true })

createRoot(root).render(
  <StrictMode>
    <App api={api} />
  </StrictMode>,
)
