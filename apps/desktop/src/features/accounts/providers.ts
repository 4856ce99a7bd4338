// The small rules of adding an account: the servers to try when the back end knows none, whether a
// typed server can be used, and what a failed account action says (the headline of its kind, the back
// end's own message and a hint that helps, naming the provider when the address belongs to one that
// needs an app password).
import { errorTitle } from '../../api/errors'
import type { AppError, ServerConfig, ServerSuggestion } from '../../api/types'

export interface ErrorCopy {
  title: string
  message: string
  hint: string | null
}

/** The text after the last at sign, trimmed and lower-cased; empty without one. */
export function domainOf(address: string): string {
  const at = address.lastIndexOf('@')
  return at < 0 ? '' : address.slice(at + 1).trim().toLowerCase()
}

/** Stands for the domain while the address has none, so the guessed servers still read as names. */
const EXAMPLE_DOMAIN = 'example.com'

/** The servers most providers use: "imap." and "smtp." before the domain, both over TLS. */
export function guessServers(address: string): ServerSuggestion {
  const domain = domainOf(address) || EXAMPLE_DOMAIN
  return {
    imap: { host: `imap.${domain}`, port: 993, security: 'tls' },
    smtp: { host: `smtp.${domain}`, port: 465, security: 'tls' },
    auth: 'password',
  }
}

/** A host of ASCII letters, digits, dots and hyphens with at least one dot, and a port from 1 to 65535. */
export function isValidServer(server: ServerConfig): boolean {
  return (
    /^[A-Za-z0-9.-]+$/.test(server.host) &&
    server.host.includes('.') &&
    Number.isInteger(server.port) &&
    server.port >= 1 &&
    server.port <= 65535
  )
}

const APP_PASSWORD_PROVIDERS: ReadonlyArray<[string, RegExp]> = [
  ['Gmail', /^(gmail\.com|googlemail\.com)$/],
  ['Yahoo', /^(yahoo|ymail|rocketmail)\.[a-z.]+$/],
  ['iCloud', /^(icloud\.com|me\.com|mac\.com)$/],
  ['AOL', /^(aol\.com|aim\.com)$/],
]

/** The provider that refuses the normal password for mail apps, by the address's domain. */
export function appPasswordProvider(address: string): string | null {
  const domain = domainOf(address)
  return APP_PASSWORD_PROVIDERS.find(([, pattern]) => pattern.test(domain))?.[0] ?? null
}

const HINTS: Partial<Record<AppError['kind'], string>> = {
  connect:
    'Check your internet connection and the server names and ports under Advanced. If other apps can get online, your antivirus or firewall may be blocking Tovik Mail.',
  tls: 'Check the security setting: port 993 (IMAP) and 465 (SMTP) use TLS; 143 and 587 use STARTTLS.',
  config: 'Use your email and an app password instead for now.',
  keyring: 'Tovik Mail stores passwords in the system password store. Make sure it is unlocked and try again.',
}

export function accountErrorCopy(error: AppError, address: string): ErrorCopy {
  let hint = HINTS[error.kind] ?? null
  if (error.kind === 'auth') {
    const p = appPasswordProvider(address)
    hint = p
      ? `${p} needs an app password for mail apps, not your normal password. Create one in your ${p} account security settings and paste it here.`
      : 'Check the password. Some providers need an app password for mail apps.'
  }
  return { title: errorTitle(error.kind), message: error.message, hint }
}

/** A port as typed: every character that is not a digit is dropped, and an empty field is 0. */
export function portFromText(text: string): number {
  const digits = text.replace(/\D/g, '')
  return digits === '' ? 0 : Number(digits)
}
