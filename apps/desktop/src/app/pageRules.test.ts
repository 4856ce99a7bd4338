// Rules the whole interface keeps, checked over its sources: the page opens no alert, confirm or
// prompt box (the shell replaces them, and the interface has its own dialogs), never navigates itself
// or opens windows (outside addresses go through `openExternal`), and puts text into the page only as
// text: markup is written only by the mail frame and the signature box.
import { describe, expect, it } from 'vitest'

const SOURCES = import.meta.glob(['/src/**/*.{ts,tsx}', '!/src/**/*.test.{ts,tsx}', '!/src/testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>

/** The attachment viewer steps back only over the same-page history entry it pushed itself. */
const HISTORY_STEPPERS = /\/AttachmentViewer\.tsx$/

/** The two places that show HTML, each inside its own sandbox or cleaner. */
const MARKUP_WRITERS = /\/(SandboxedHtml|SignatureEditor|SignatureBox)\.tsx$/

const RULES: Array<[string, RegExp]> = [
  ['opens a browser box', /\b(window\.)?(alert|confirm|prompt)\s*\(/],
  ['navigates the page', /\b(location\.(href|assign|replace|reload)|window\.location\s*=)/],
  ['opens a window', /\bwindow\.open\s*\(/],
]

describe('page rules', () => {
  it('reads the interface’s sources', () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(20)
  })

  it.each(RULES)('no source %s', (_, pattern) => {
    const found = Object.entries(SOURCES)
      .filter(([, text]) => pattern.test(text.replace(/\/\/.*$/gm, '')))
      .map(([path]) => path)
    expect(found).toEqual([])
  })

  it('steps through history only where the viewer undoes its own entry', () => {
    const found = Object.entries(SOURCES)
      .filter(([path, text]) => /\bhistory\.(back|go)\s*\(/.test(text.replace(/\/\/.*$/gm, '')) && !HISTORY_STEPPERS.test(path))
      .map(([path]) => path)
    expect(found).toEqual([])
  })

  it('writes markup only in the mail frame and the signature box', () => {
    const found = Object.entries(SOURCES)
      .filter(([path, text]) => /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\s*=|insertAdjacentHTML/.test(text) && !MARKUP_WRITERS.test(path))
      .map(([path]) => path)
    expect(found).toEqual([])
  })
})
