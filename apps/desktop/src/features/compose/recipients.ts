// Splitting a typed recipient field into entries and checking each one. It only catches typing
// errors; the back end has the final say on every address. Pure functions, no imports.

export interface ParsedRecipients {
  /** Usable addresses, each address once (compared without letter case). */
  valid: string[]
  /** Entries as typed that hold no usable address. */
  invalid: string[]
}

/**
 * Entries end at ",", ";" or a line break outside quotes and angle brackets, so a display name such
 * as "Berg, Jonas" or an address in angle brackets stays in one entry.
 */
export function splitRecipients(input: string): string[] {
  const entries: string[] = []
  let current = ''
  let quoted = false
  let angled = false
  for (const ch of input) {
    if (ch === '"' && !angled) {
      quoted = !quoted
    } else if (!quoted && ch === '<') {
      angled = true
    } else if (!quoted && ch === '>') {
      angled = false
    } else if (!quoted && !angled && (ch === ',' || ch === ';' || ch === '\n' || ch === '\r')) {
      entries.push(current)
      current = ''
      continue
    }
    current += ch
  }
  entries.push(current)
  return entries.map((entry) => entry.trim()).filter((entry) => entry !== '')
}

/** The address of one entry: the text of a closing angle part, else the entry itself when bare. */
export function addressOf(entry: string): string | null {
  const text = entry.trimEnd()
  if (text.endsWith('>')) {
    const open = text.lastIndexOf('<')
    if (open >= 0) {
      const inside = text.slice(open + 1, -1)
      if (!inside.includes('>')) {
        const before = text.slice(0, open)
        if (before.includes('<') || before.includes('>')) return null
        return inside.trim()
      }
    }
  }
  if (/[<>"]/.test(entry)) return null
  return entry.trim()
}

const ADDRESS_CHAR = String.raw`[^\s@<>(),;:"\[\]]`
const PLAUSIBLE = new RegExp(`^${ADDRESS_CHAR}+@${ADDRESS_CHAR}+\\.${ADDRESS_CHAR}{2,}$`, 'u')

/** Something, "@", something, a dot of the domain and at least two characters after it. */
export function isPlausibleAddress(address: string): boolean {
  return PLAUSIBLE.test(address)
}

export function parseRecipients(input: string): ParsedRecipients {
  const valid: string[] = []
  const invalid: string[] = []
  for (const entry of splitRecipients(input)) {
    const address = addressOf(entry)
    if (address === null || !isPlausibleAddress(address)) {
      invalid.push(entry)
    } else if (!valid.some((seen) => seen.toLowerCase() === address.toLowerCase())) {
      valid.push(address)
    }
  }
  return { valid, invalid }
}

/**
 * A mailbox as one recipient entry: the name without quotes or angle brackets, quoted (an RFC 5322
 * quoted string) when it holds a separator, so "Berg, Jonas" stays one recipient here and in the
 * back end's parser.
 */
export function entryFor(person: { name: string | null; address: string }): string {
  const name = (person.name ?? '').replace(/["<>]/g, '').trim()
  if (name === '') return person.address
  return /[,;]/.test(name) ? `"${name}" <${person.address}>` : `${name} <${person.address}>`
}

/** What a chip shows: the name part of "Name <address>", unquoted, else the whole entry. */
export function chipLabel(entry: string): string {
  const open = entry.lastIndexOf('<')
  if (open > 0 && entry.trimEnd().endsWith('>')) {
    const name = entry.slice(0, open).trim().replace(/^"/, '').replace(/"$/, '').trim()
    if (name !== '') return name
  }
  return entry
}

/** Quotes and angle brackets are all closed, so a separator in the text really ends an entry. */
export function isBalanced(text: string): boolean {
  let quoted = false
  let angled = false
  for (const ch of text) {
    if (ch === '"' && !angled) quoted = !quoted
    else if (!quoted && ch === '<') angled = true
    else if (!quoted && ch === '>') angled = false
  }
  return !quoted && !angled
}
