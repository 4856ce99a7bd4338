import { describe, expect, it } from 'vitest'
import { AVATAR_COLOURS, avatarColour, initials } from './selectors'

describe('initials', () => {
  it.each([
    ['Mira Kovač', 'MK'],
    ['mira', 'M'],
    ['ana.maria_lopez-diaz', 'AM'],
    ['jonas.berg@fjordline.example', 'JB'],
    ['  émile   zola  ', 'ÉZ'],
    ['Øyvind', 'Ø'],
    ['李 小龙', '李小'],
    ['𝓐lpha beta', '𝓐B'],
    ['--- ***', '?'],
    ['', '?'],
    ['@example.org', '?'],
    ['.. 42 x', '4X'],
  ])('%j gives %j', (name, expected) => {
    expect(initials(name)).toBe(expected)
  })
})

describe('avatarColour', () => {
  it('hashes the lower-cased code points into the palette', () => {
    // "a" is 97: entry 97 mod 7 = 6.
    expect(avatarColour('a')).toBe(AVATAR_COLOURS[6])
    // "ab": 97 × 31 + 98 = 3105, mod 7 = 4.
    expect(avatarColour('AB')).toBe(AVATAR_COLOURS[4])
    expect(avatarColour('')).toBe(AVATAR_COLOURS[0])
  })

  it('stays within 32 bits for long seeds and is stable', () => {
    const seed = 'a-very-long-address-that-overflows-the-hash@example.org'.repeat(20)
    expect(AVATAR_COLOURS).toContain(avatarColour(seed))
    expect(avatarColour(seed)).toBe(avatarColour(seed.toUpperCase()))
  })
})
