import { describe, expect, it } from 'vitest'
import { accountErrorCopy, appPasswordProvider } from './providers'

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
