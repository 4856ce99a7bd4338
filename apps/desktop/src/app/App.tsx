// The interface's root: puts the one `MailApi` of the page above the shell component.
import { MailApiProvider } from '../api/MailApiContext'
import type { MailApi } from '../api/types'
import { Shell } from './Shell'

export function App({ api, now }: { api: MailApi; now?: () => number }) {
  return (
    <MailApiProvider api={api}>
      <Shell now={now} />
    </MailApiProvider>
  )
}
