// Tests of the error mapping: which values count as error records, how any rejection becomes a
// MailError, and the headline of every kind.
import { describe, expect, it } from 'vitest'
import { APP_ERROR_KINDS, appError, errorTitle, isAppError, MailError, toAppError, UNEXPECTED_MESSAGE } from './errors'

describe('isAppError', () => {
  it.each([
    [{ kind: 'auth', message: 'no' }, true],
    [{ kind: 'not_found', message: '' }, true],
    [{ kind: 'Auth', message: 'no' }, false],
    [{ kind: 'fatal', message: 'no' }, false],
    [{ kind: 'auth' }, false],
    [{ kind: 'auth', message: 7 }, false],
    [{ message: 'no' }, false],
    [null, false],
    ['auth', false],
    [undefined, false],
  ])('%j → %s', (value, expected) => {
    expect(isAppError(value)).toBe(expected)
  })
})

describe('toAppError', () => {
  it('keeps a MailError as it is', () => {
    const error = appError('tls', 'certificate expired')
    expect(toAppError(error)).toBe(error)
  })

  it('turns an error record into a MailError with its kind and text', () => {
    const error = toAppError({ kind: 'auth', message: 'The server rejected the password.' })
    expect(error).toBeInstanceOf(MailError)
    expect(error).toBeInstanceOf(Error)
    expect(error.name).toBe('MailError')
    expect(error.kind).toBe('auth')
    expect(error.message).toBe('The server rejected the password.')
    expect(error.stack).toBeTypeOf('string')
  })

  it.each([
    ['a shell refusal text', 'invalid args `draft` for command `send_message`'],
    ['a plain error', new Error('secret server text')],
    ['a record of an unknown kind', { kind: 'panic', message: 'boom' }],
    ['null', null],
  ])('hides %s behind the fixed text', (_what, value) => {
    const error = toAppError(value)
    expect(error.kind).toBe('internal')
    expect(error.message).toBe(UNEXPECTED_MESSAGE)
  })
})

describe('errorTitle', () => {
  it('has a headline for every kind, in the order of the kinds', () => {
    expect(APP_ERROR_KINDS.map(errorTitle)).toEqual([
      'Sign-in was not accepted',
      'Could not reach the mail server',
      'Secure connection failed',
      'Not set up yet',
      'Not found',
      'Please check this',
      'Too large to send',
      'Could not save on this device',
      'Could not use the system password store',
      'Something went wrong',
    ])
  })
})
