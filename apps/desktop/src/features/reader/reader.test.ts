// Tests of the mail document, the contrast formulas and the links of plain text.
import { describe, expect, it } from 'vitest'
import { contrast, luminance, parseColour, readableOn } from './contrast'
import { DARK_STYLE, EMAIL_CSP, EMAIL_CSP_REMOTE_IMAGES, emailDocument, LIGHT_STYLE, PHONE_STYLE } from './emailDocument'
import { linkify } from './linkify'

describe('emailDocument', () => {
  it('puts the policy, referrer, colour scheme, base target and styles before the mail, in order', () => {
    const doc = emailDocument('<p>Hi</p>', 'dark', false, true)
    expect(doc).toBe(
      '<!DOCTYPE html><html><head><meta charset="utf-8">' +
        `<meta http-equiv="Content-Security-Policy" content="${EMAIL_CSP}">` +
        '<meta name="referrer" content="no-referrer"><meta name="color-scheme" content="light">' +
        `<base target="_blank"><style>${LIGHT_STYLE}${DARK_STYLE}${PHONE_STYLE}</style></head><body><p>Hi</p></body></html>`,
    )
  })

  it('allows https pictures only with the remote policy, and adds no dark or phone style unasked', () => {
    const doc = emailDocument('x', 'light', true, false)
    expect(doc).toContain(`content="${EMAIL_CSP_REMOTE_IMAGES}"`)
    expect(doc).not.toContain(DARK_STYLE)
    expect(doc).not.toContain(PHONE_STYLE)
    expect(EMAIL_CSP).not.toContain('https:')
  })
})

describe('contrast', () => {
  it('follows the WCAG formulas', () => {
    expect(luminance([255, 255, 255])).toBeCloseTo(1)
    expect(luminance([0, 0, 0])).toBe(0)
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21)
    expect(contrast([255, 255, 255], [0, 0, 0])).toBeCloseTo(21)
    expect(contrast([118, 118, 118], [255, 255, 255])).toBeCloseTo(4.54, 2)
  })

  it('darkens white and light grey on white in twentieths, stopping at the first step that reaches 4.5', () => {
    for (const start of [255, 200]) {
      const fixed = readableOn([start, start, start], [255, 255, 255], 4.5)
      const step = Math.round(((start - fixed[0]) / start) * 20)
      const before = Math.round(start - (start * (step - 1)) / 20)
      expect(contrast(fixed, [255, 255, 255])).toBeGreaterThanOrEqual(4.5)
      expect(contrast([before, before, before], [255, 255, 255])).toBeLessThan(4.5)
    }
    expect(readableOn([255, 255, 255], [255, 255, 255], 21)).toEqual([0, 0, 0])
  })

  it('lightens text on a dark box, and large text needs only 3', () => {
    const light = readableOn([60, 60, 60], [20, 20, 60], 4.5)
    expect(light[0]).toBeGreaterThan(60)
    expect(contrast(light, [20, 20, 60])).toBeGreaterThanOrEqual(4.5)
    const grey: [number, number, number] = [140, 140, 140]
    expect(readableOn(grey, [255, 255, 255], 3)).toEqual(grey)
    expect(readableOn(grey, [255, 255, 255], 4.5)).not.toEqual(grey)
  })

  it.each([
    ['rgb(1, 2, 3)', { rgb: [1, 2, 3], alpha: 1 }],
    ['rgba(1, 2, 3, 0.4)', { rgb: [1, 2, 3], alpha: 0.4 }],
    ['rgb(1 2 3 / 50%)', { rgb: [1, 2, 3], alpha: 0.5 }],
    ['color(srgb 1 0 0)', null],
    ['transparent', null],
  ])('reads %j', (value, parsed) => {
    expect(parseColour(value)).toEqual(parsed)
  })
})

describe('linkify', () => {
  it('keeps trailing punctuation outside the link and puts it in the next text part', () => {
    expect(linkify('See https://x.example/a). Or mailto:me@x.example.')).toEqual([
      { text: 'See ' },
      { text: 'https://x.example/a', url: 'https://x.example/a' },
      { text: '). Or ' },
      { text: 'mailto:me@x.example', url: 'mailto:me@x.example' },
      { text: '.' },
    ])
  })

  it('links only http, https and mailto at a word boundary, in any letter case', () => {
    expect(linkify('HTTPS://X.example javascript:alert(1) ftp://x.example xhttp://no')).toEqual([
      { text: 'HTTPS://X.example', url: 'HTTPS://X.example' },
      { text: ' javascript:alert(1) ftp://x.example xhttp://no' },
    ])
    expect(linkify('<https://x.example/"q">')).toEqual([
      { text: '<' },
      { text: 'https://x.example/', url: 'https://x.example/' },
      { text: '"q">' },
    ])
    expect(linkify('https://...')).toEqual([{ text: 'https://...' }])
  })
})
