import { describe, expect, it } from 'vitest'
import { recipientLine } from './recipientLine'

describe('recipientLine', () => {
  it.each([
    ['Ana Lund', 'ana@x.example', '"Ana Lund" <ana@x.example>'],
    ['  "Ana" <Lund>\\ ', 'ana@x.example', '"Ana Lund" <ana@x.example>'],
    ['"<>"', 'ana@x.example', 'ana@x.example'],
    ['', 'ana@x.example', 'ana@x.example'],
  ])('%j and %s give %s', (name, address, line) => {
    expect(recipientLine(name, address)).toBe(line)
  })
})
