// How failures reach the screens: `MailError` (an Error that carries an `AppError`), the checks and
// conversions every rejection goes through, and the headline shown above each kind's message.
// Anything that is not a vetted `AppError` becomes one fixed text, so no stray text reaches the user.
import { APP_ERROR_KINDS, type AppError, type AppErrorKind } from './types'

export { APP_ERROR_KINDS }

export const UNEXPECTED_MESSAGE = 'Something went wrong. Please try again.'

export class MailError extends Error implements AppError {
  readonly kind: AppErrorKind

  constructor(kind: AppErrorKind, message: string) {
    super(message)
    this.name = 'MailError'
    this.kind = kind
  }
}

const KINDS: ReadonlySet<string> = new Set(APP_ERROR_KINDS)

/** An object (not null) whose "message" is text and whose "kind" is one of the ten kinds. */
export function isAppError(value: unknown): value is AppError {
  if (typeof value !== 'object' || value === null) return false
  const { kind, message } = value as { kind?: unknown; message?: unknown }
  return typeof message === 'string' && typeof kind === 'string' && KINDS.has(kind)
}

export function appError(kind: AppErrorKind, message: string): MailError {
  return new MailError(kind, message)
}

export function toAppError(error: unknown): MailError {
  if (error instanceof MailError) return error
  if (isAppError(error)) return new MailError(error.kind, error.message)
  return new MailError('internal', UNEXPECTED_MESSAGE)
}

const TITLES: Readonly<Record<AppErrorKind, string>> = {
  auth: 'Sign-in was not accepted',
  connect: 'Could not reach the mail server',
  tls: 'Secure connection failed',
  config: 'Not set up yet',
  not_found: 'Not found',
  invalid: 'Please check this',
  too_large: 'Too large to send',
  storage: 'Could not save on this device',
  keyring: 'Could not use the system password store',
  internal: 'Something went wrong',
}

export function errorTitle(kind: AppErrorKind): string {
  return TITLES[kind]
}
