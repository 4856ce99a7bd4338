// The context that hands one `MailApi` to every component below `MailApiProvider`; screens reach the
// back end only through `useMailApi`. Calls React only.
import { createContext, useContext, type ReactNode } from 'react'
import type { MailApi } from './types'

const MailApiContext = createContext<MailApi | null>(null)

export function MailApiProvider({ api, children }: { api: MailApi; children?: ReactNode }) {
  return <MailApiContext.Provider value={api}>{children}</MailApiContext.Provider>
}

export function useMailApi(): MailApi {
  const api = useContext(MailApiContext)
  if (!api) throw new Error('useMailApi must be used inside MailApiProvider')
  return api
}
