// What the mailbox screens derive from their records: a sender's initials and badge colour.

/** Each gives at least 4.5:1 contrast with white initials. */
export const AVATAR_COLOURS = ['#2450C8', '#0F7B6C', '#8A3FB0', '#B5471B', '#4B5563', '#1E6B3A', '#A1356B'] as const

const WORD_BREAKS = /[\s._-]+/u
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u

/** Up to two initials of a display name or of an address's local part; "?" when none remain. */
export function initials(name: string): string {
  const at = name.indexOf('@')
  const words = (at >= 0 ? name.slice(0, at) : name).split(WORD_BREAKS).filter((w) => LETTER_OR_DIGIT.test(w))
  const letters = words
    .slice(0, 2)
    .map((w) => String.fromCodePoint(w.codePointAt(0) ?? 0))
    .join('')
    .toLocaleUpperCase()
  return letters || '?'
}

export function avatarColour(seed: string): string {
  let hash = 0
  for (const character of seed.toLocaleLowerCase()) {
    hash = (hash * 31 + (character.codePointAt(0) ?? 0)) % 4294967296
  }
  return AVATAR_COLOURS[hash % AVATAR_COLOURS.length]
}
