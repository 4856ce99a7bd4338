// Tests of splitting and checking typed recipients.
import { describe, expect, it } from 'vitest'
import { addressOf, chipLabel, entryFor, isBalanced, isPlausibleAddress, parseRecipients, splitRecipients } from './recipients'

describe('splitRecipients', () => {
  it.each([
    ['a@x.org, b@x.org;c@x.org\nd@x.org', ['a@x.org', 'b@x.org', 'c@x.org', 'd@x.org']],
    ['"Berg, Jonas" <jonas@x.org>, ana@x.org', ['"Berg, Jonas" <jonas@x.org>', 'ana@x.org']],
    ['"Lind; Ana" <ana@x.org>;"Berg, Jonas" <jonas@x.org>', ['"Lind; Ana" <ana@x.org>', '"Berg, Jonas" <jonas@x.org>']],
    ['Odd <a,b@x.org>', ['Odd <a,b@x.org>']],
    [' , ;\n', []],
  ])('%j → %j', (input, entries) => {
    expect(splitRecipients(input)).toEqual(entries)
  })
})

describe('addressOf', () => {
  it.each([
    ['Jonas Berg <jonas@x.org>  ', 'jonas@x.org'],
    ['"Berg, Jonas" < jonas@x.org >', 'jonas@x.org'],
    ['  ana@x.org ', 'ana@x.org'],
    ['a<b <c@x.org>', null],
    ['"Ana" ana@x.org', null],
    ['ana@x.org>', null],
  ])('%j → %j', (entry, address) => {
    expect(addressOf(entry)).toBe(address)
  })
})

describe('isPlausibleAddress', () => {
  it.each([
    ['ana@x.org', true],
    ['ana@mail.x.co', true],
    ['ana@x.o', false],
    ['ana@x', false],
    ['an a@x.org', false],
    ['ana@@x.org', false],
    ['ana@x.org]', false],
  ])('%s → %s', (address, plausible) => {
    expect(isPlausibleAddress(address)).toBe(plausible)
  })
})

describe('parseRecipients', () => {
  it('keeps each address once and the unusable entries as typed', () => {
    expect(parseRecipients('Ana <ana@x.org>, ANA@x.org, bob@, "Cy" cy@x.org')).toEqual({
      valid: ['ana@x.org'],
      invalid: ['bob@', '"Cy" cy@x.org'],
    })
  })
})

describe('entryFor and chipLabel', () => {
  it.each([
    [{ name: 'Ana Lind', address: 'ana@x.org' }, 'Ana Lind <ana@x.org>', 'Ana Lind'],
    [{ name: ' "Berg, <Jonas>" ', address: 'j@x.org' }, '"Berg, Jonas" <j@x.org>', 'Berg, Jonas'],
    [{ name: 'A;B', address: 'ab@x.org' }, '"A;B" <ab@x.org>', 'A;B'],
    [{ name: null, address: 'bo@x.org' }, 'bo@x.org', 'bo@x.org'],
    [{ name: '""', address: 'bo@x.org' }, 'bo@x.org', 'bo@x.org'],
  ])('%j', (person, entry, label) => {
    expect(entryFor(person)).toBe(entry)
    expect(chipLabel(entry)).toBe(label)
  })

  it('balance tells a separator inside a quoted name from one that ends an entry', () => {
    expect(isBalanced('"Berg, Jo')).toBe(false)
    expect(isBalanced('Jo <a,b')).toBe(false)
    expect(isBalanced('"Berg, Jo" <j@x.org>, ')).toBe(true)
  })
})
