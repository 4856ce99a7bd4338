import { describe, expect, it } from 'vitest'
import {
  hasViewerFlag,
  MAX_TEXT_CHARS,
  pageRatio,
  pageWidth,
  pictureType,
  textPreview,
  withoutViewerFlag,
  withViewerFlag,
} from './viewerRules'

describe('pictureType', () => {
  it.each([
    ['image/jpeg', 'image/jpeg'],
    ['Image/WebP', 'image/webp'],
    ['image/svg+xml', 'image/png'],
    ['image/SVG', 'image/png'],
    ['text/html', 'image/png'],
    ['', 'image/png'],
  ])('%s is decoded as %s', (mime, type) => expect(pictureType(mime)).toBe(type))
})

describe('textPreview', () => {
  it('replaces malformed UTF-8 and cuts at the limit in UTF-16 units', () => {
    expect(textPreview(new Uint8Array([0x61, 0xff, 0x62]))).toEqual({ text: 'a\uFFFDb', cut: false })
    const long = textPreview(new TextEncoder().encode('é'.repeat(MAX_TEXT_CHARS + 1)))
    expect(long.cut).toBe(true)
    expect(long.text.length).toBe(MAX_TEXT_CHARS)
    expect(textPreview(new TextEncoder().encode('x'.repeat(MAX_TEXT_CHARS))).cut).toBe(false)
  })
})

describe('page scale', () => {
  it('takes the device ratio up to 2, 1 when unknown, and a width of at least 240 px', () => {
    expect([undefined, 0, Number.NaN, 1.5, 3].map(pageRatio)).toEqual([1, 1, 1, 1.5, 2])
    expect([100, 240, 900].map(pageWidth)).toEqual([240, 240, 900])
  })
})

describe('the history flag', () => {
  it('is added beside the entry’s state and taken out again without touching the rest', () => {
    const flagged = withViewerFlag({ page: 'message' })
    expect(flagged).toEqual({ page: 'message', tovikViewer: true })
    expect(hasViewerFlag(flagged)).toBe(true)
    expect(withoutViewerFlag(flagged)).toEqual({ page: 'message' })
    expect(withViewerFlag(null)).toEqual({ tovikViewer: true })
    expect([null, 'x', {}, { tovikViewer: 'yes' }].some(hasViewerFlag)).toBe(false)
  })
})
