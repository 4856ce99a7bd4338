import { describe, expect, it } from 'vitest'
import type { Contact } from '../../api/types'
import { displayName, editInput, unsavedPeople } from './contactModel'

const contact = (part: Partial<Contact>): Contact => ({
  id: 'c1',
  accountId: null,
  uid: 'u1',
  name: '',
  emails: [],
  phones: [],
  organization: '',
  title: '',
  notes: '',
  state: 'synced',
  ...part,
})

describe('displayName', () => {
  it.each([
    [{ name: 'Ana Lund', emails: ['ana@x.example'] }, 'Ana Lund'],
    [{ emails: ['ana@x.example', 'b@x.example'], phones: ['+47 1'] }, 'ana@x.example'],
    [{ phones: ['+47 1', '+47 2'], organization: 'Fjordline' }, '+47 1'],
    [{ organization: 'Fjordline' }, ''],
  ])('%j is listed as %j', (part, name) => {
    expect(displayName(contact(part))).toBe(name)
  })
})

describe('editInput', () => {
  it('adds one empty slot to each list', () => {
    const input = editInput(contact({ emails: ['a@x.example', 'b@x.example'], phones: [] }))
    expect(input.emails).toEqual(['a@x.example', 'b@x.example', ''])
    expect(input.phones).toEqual([''])
    expect(input.id).toBe('c1')
  })
})

describe('unsavedPeople', () => {
  it('leaves out people whose address is saved, in any letter case', () => {
    const saved = [contact({ emails: ['Ana@X.example'] })]
    const people = [
      { name: 'Ana', address: 'ana@x.EXAMPLE' },
      { name: null, address: 'new@x.example' },
    ]
    expect(unsavedPeople(saved, people)).toEqual([{ name: null, address: 'new@x.example' }])
  })
})
