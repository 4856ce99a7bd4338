// Tests of the formatting buttons' edits of the body text and selection.
import { describe, expect, it } from 'vitest'
import { link, prefixLines, wrap } from './formatting'

const selected = (edit: { value: string; start: number; end: number }) => edit.value.slice(edit.start, edit.end)

describe('wrap', () => {
  it('inserts the placeholder selected, and a second press on it takes the marks off', () => {
    const first = wrap('Hi ', 3, 3, '**', 'bold text')
    expect(first).toEqual({ value: 'Hi **bold text**', start: 5, end: 14 })
    expect(wrap(first.value, first.start, first.end, '**', 'bold text')).toEqual({ value: 'Hi bold text', start: 3, end: 12 })
  })

  it('wraps a selection, and an empty selection between marks gets the placeholder', () => {
    const edit = wrap('a word b', 2, 6, '*', 'italic text')
    expect(edit.value).toBe('a *word* b')
    expect(selected(edit)).toBe('word')
    expect(wrap('**', 1, 1, '*', 'x').value).toBe('**x**')
  })
})

describe('link', () => {
  it.each([
    ['see https://x.example/a now', 4, 23, 'see [link text](https://x.example/a) now', 'link text'],
    ['see HTTP://x.example now', 4, 20, 'see [link text](HTTP://x.example) now', 'link text'],
    ['see docs now', 4, 8, 'see [docs](https://) now', 'https://'],
    ['see ', 4, 4, 'see [link text](https://)', 'link text'],
    ['https:// x', 0, 10, '[https:// x](https://)', 'https://'],
  ])('%j [%i, %i]', (value, start, end, result, chosen) => {
    const edit = link(value, start, end)
    expect(edit.value).toBe(result)
    expect(selected(edit)).toBe(chosen)
  })
})

describe('prefixLines', () => {
  it('numbers three lines and a second press takes the numbers off', () => {
    const value = 'top\none\ntwo\nthree\nend'
    const first = prefixLines(value, 5, 15, '', true)
    expect(first.value).toBe('top\n1. one\n2. two\n3. three\nend')
    expect(selected(first)).toBe('1. one\n2. two\n3. three')
    expect(prefixLines(first.value, first.start, first.end, '', true).value).toBe(value)
  })

  it.each([
    ['a\nb', 0, 0, '> ', '> a\nb'],
    ['a\nb', 0, 2, '> ', '> a\nb'],
    ['a\nb', 0, 3, '- ', '- a\n- b'],
    ['- a\nb', 0, 5, '- ', '- - a\n- b'],
    ['- a\n- b', 1, 6, '- ', 'a\nb'],
    ['', 0, 0, '- ', '- '],
  ])('%j [%i, %i] with %j', (value, start, end, prefix, result) => {
    expect(prefixLines(value, start, end, prefix, false).value).toBe(result)
  })
})
