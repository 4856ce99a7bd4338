// What a failed account action says: the headline of its kind, the back end's own message and a hint
// that helps, naming the provider when the address belongs to one that needs an app password.
import { errorTitle } from '../../api/errors'
import type { AppError } from '../../api/types'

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
