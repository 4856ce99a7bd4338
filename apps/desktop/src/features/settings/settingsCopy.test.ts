import { describe, expect, it } from 'vitest'
import { sizeLabel, widthChoices } from './choices'
import { statusLine } from './OutOfOffice'
import { cleanSignatureNodes, textToBlocks } from './signatureHtml'

function cleanSignatureHtml(html: string): string {
  const box = document.createElement('div')
  box.appendChild(cleanSignatureNodes(html))
  return box.innerHTML
}

describe('widthChoices and sizeLabel', () => {
  it('offers the widths no wider than the picture, plus its own, ascending', () => {
    expect(widthChoices({ width: 300, naturalWidth: 300 })).toEqual([160, 240, 300])
    expect(widthChoices({ width: 120, naturalWidth: 120 })).toEqual([120])
    expect(widthChoices({ width: 240, naturalWidth: 900 })).toEqual([160, 240, 320, 400, 480, 600])
  })

  it.each([
    [120, 'Small (120 px wide)'],
    [160, 'Small (160 px wide)'],
    [240, 'Medium (240 px wide)'],
    [320, 'Medium (320 px wide)'],
    [400, 'Large (400 px wide)'],
    [600, 'Extra large (600 px wide)'],
  ])('%i px is %s', (width, label) => {
    expect(sizeLabel(width)).toBe(label)
  })
})

describe('statusLine', () => {
  const vacation = { enabled: true, subject: '', message: '', days: 1 }
  it.each([
    [false, null, null, 'Automatic replies are off.'],
    [true, '2026-12-21', '2027-01-04', 'Automatic replies are on from Mon 21 Dec to Mon 4 Jan.'],
    [true, null, '2027-01-04', 'Automatic replies are on until Mon 4 Jan.'],
    [true, '2026-12-21', null, 'Automatic replies are on from Mon 21 Dec.'],
    [true, null, null, 'Automatic replies are on.'],
  ])('active %s, %s to %s: %s', (active, start, end, line) => {
    expect(statusLine({ active, settings: { ...vacation, start, end } })).toBe(line)
  })

  it('tells the server state, not the form, and starts with "Saved. " after a save', () => {
    // Enabled in the form but not active on the server yet.
    expect(statusLine({ active: false, settings: { ...vacation, start: null, end: null } })).toBe('Automatic replies are off.')
    expect(statusLine({ active: true, settings: { ...vacation, start: null, end: null } }, true)).toBe(
      'Saved. Automatic replies are on.',
    )
  })
})

describe('textToBlocks', () => {
  it('makes one block per line, an empty line a block with a line break', () => {
    expect(textToBlocks('Mira Kovač\r\n\nFjordline <Ops> & Co')).toBe(
      '<div>Mira Kovač</div><div><br></div><div>Fjordline &lt;Ops&gt; &amp; Co</div>',
    )
  })
})

describe('cleanSignatureHtml', () => {
  it.each([
    ['<b onclick="x()">Mira</b><script>alert(1)</script>', '<b>Mira</b>'],
    ['<img src="https://tracker.example/p.gif"><img src=x onerror=alert(1)>', ''],
    ['<img src="data:image/png;base64,iVBORw0=" width="120">', '<img src="data:image/png;base64,iVBORw0=" width="120">'],
    ['<a href="javascript:alert(1)">x</a><a href="https://x.example">y</a>', '<a>x</a><a href="https://x.example" rel="noopener noreferrer">y</a>'],
    ['<div style="background:url(https://x.example/p)">a</div><span style="color: red">b</span>', '<div>a</div><span style="color: red">b</span>'],
    ['<p>ok</p><form action="https://x.example"><input name="p"></form>', '<p>ok</p>'],
    ['<p>ok</p><svg><script>1</script></svg>', '<p>ok</p>'],
    ['<p title="go on=1">Carry on, onward</p><a/onclick="x">a</a><img src="data:image/gif;base64,R0"/onerror=alert(1)>', '<p title="go on=1">Carry on, onward</p><a>a</a><img src="data:image/gif;base64,R0">'],
    ['<custom-tag id="nav" class="btn">kept text</custom-tag>', 'kept text'],
    ['<iframe src="https://x.example"></iframe><style>*{}</style><p>Hi</p>', '<p>Hi</p>'],
  ])('%s becomes %s', (html, clean) => {
    expect(cleanSignatureHtml(html)).toBe(clean)
  })
})
