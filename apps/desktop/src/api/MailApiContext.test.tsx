// Tests of the context: the provider hands its api down, and the hook refuses to work without one.
import { renderToString } from 'react-dom/server'
import { describe, expect, it } from 'vitest'
import { MailApiProvider, useMailApi } from './MailApiContext'
import { createMockMailApi } from './mock/mockMailApi'

function Probe() {
  const api = useMailApi()
  return <span>{typeof api.listAccounts}</span>
}

describe('useMailApi', () => {
  it('hands out the provider’s api', () => {
    const html = renderToString(
      <MailApiProvider api={createMockMailApi()}>
        <Probe />
      </MailApiProvider>,
    )
    expect(html).toBe('<span>function</span>')
  })

  it('refuses to work without a provider', () => {
    expect(() => renderToString(<Probe />)).toThrow('useMailApi must be used inside MailApiProvider')
  })
})
