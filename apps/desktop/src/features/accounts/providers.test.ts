import { describe, expect, it } from 'vitest'
import { accountErrorCopy, appPasswordProvider, domainOf, guessServers, isValidServer, portFromText } from './providers'

describe('appPasswordProvider', () => {
  it.each([
    ['a@gmail.com', 'Gmail'],
    ['a@GoogleMail.com ', 'Gmail'],
    ['a@yahoo.co.uk', 'Yahoo'],
    ['a@rocketmail.com', 'Yahoo'],
    ['a@me.com', 'iCloud'],
    ['a@aim.com', 'AOL'],
    ['a@notgmail.com', null],
    ['no-at-sign', null],
  ])('%s: %s', (address, provider) => {
    expect(appPasswordProvider(address)).toBe(provider)
  })
})

describe('accountErrorCopy', () => {
  it('names the provider in the hint for a refused password', () => {
    const copy = accountErrorCopy({ kind: 'auth', message: 'Refused.' }, 'mira@gmail.com')
    expect(copy.title).toBe('Sign-in was not accepted')
    expect(copy.message).toBe('Refused.')
    expect(copy.hint).toMatch(/^Gmail needs an app password/)
    expect(accountErrorCopy({ kind: 'auth', message: '' }, 'm@x.example').hint).toBe(
      'Check the password. Some providers need an app password for mail apps.',
    )
  })

  it('has no hint for kinds the user cannot act on', () => {
    expect(accountErrorCopy({ kind: 'invalid', message: 'No.' }, 'm@x.example')).toEqual({
      title: 'Please check this',
      message: 'No.',
      hint: null,
    })
  })
})

describe('guessServers', () => {
  it('puts imap. and smtp. before the domain, both over TLS', () => {
    expect(guessServers(' Mira@Fjord.Example ')).toEqual({
      imap: { host: 'imap.fjord.example', port: 993, security: 'tls' },
      smtp: { host: 'smtp.fjord.example', port: 465, security: 'tls' },
      auth: 'password',
    })
    expect(domainOf('a@b@Host.Example ')).toBe('host.example')
  })

  it('uses the example domain while the address has none', () => {
    expect(guessServers('mira').imap.host).toBe('imap.example.com')
    expect(guessServers('mira@').smtp.host).toBe('smtp.example.com')
  })
})

describe('isValidServer and the typed port', () => {
  it.each([
    ['imap.fjord.example', '99x3', true],
    ['mail-1.example', '65535', true],
    ['localhost', '993', false],
    ['imap.example', '0', false],
    ['imap.example', '', false],
    ['imap.example', '65536', false],
    ['imap example.com', '993', false],
    ['imap.exämple.com', '993', false],
    ['<b>x</b>.example', '993', false],
  ])('%s port %s: %s', (host, typed, ok) => {
    expect(isValidServer({ host, port: portFromText(typed), security: 'tls' })).toBe(ok)
  })

  it('reads only the digits of a typed port', () => {
    expect(portFromText('99x3')).toBe(993)
    expect(portFromText(' 5-8 7')).toBe(587)
    expect(portFromText('abc')).toBe(0)
  })
})

describe('accountErrorCopy table', () => {
  it.each([
    ['connect', 'Could not reach the mail server', /^Check your internet connection/],
    ['tls', 'Secure connection failed', /^Check the security setting/],
    ['config', 'Not set up yet', /^Use your email and an app password/],
    ['keyring', 'Could not use the system password store', /system password store\. Make sure/],
    ['not_found', 'Not found', null],
    ['too_large', 'Too large to send', null],
    ['storage', 'Could not save on this device', null],
    ['internal', 'Something went wrong', null],
  ] as const)('%s', (kind, title, hint) => {
    const copy = accountErrorCopy({ kind, message: 'm' }, 'mira@yahoo.com')
    expect(copy.title).toBe(title)
    if (hint === null) expect(copy.hint).toBeNull()
    else expect(copy.hint).toMatch(hint)
  })
})
