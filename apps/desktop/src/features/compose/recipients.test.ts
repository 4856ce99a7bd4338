// Tests of splitting and checking typed recipients.
import { describe, expect, it } from 'vitest'
import { addressOf, isPlausibleAddress, parseRecipients, splitRecipients } from './recipients'

describe('splitRecipients', () => {
  it.each([
    ['a@x.org, b@x.org;c@x.org\nd@x.org', ['a@x.org', 'b@x.org', 'c@x.org', 'd@x.org']],
    ['"Berg, Jonas" <jonas@x.org>, ana@x.org', ['"Berg, Jonas" <jonas@x.org>', 'ana@x.org']],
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
