// Rearranges a mail designed for a wide page (mostly 600 px newsletters built of tables) for a
// narrow screen: widths held to the page, coloured boxes flattened, narrow text columns stacked and
// tiny text raised. Each step reads the layout it needs before it writes, so the browser lays the
// mail out once per step rather than once per element. Every style set here wins (important).

/** A column narrower than this share of the page width that holds a sentence is stacked. */
export const NARROW_SHARE = 0.55
/** Characters of own text that make a block worth reading at full width. */
export const SENTENCE = 25
/** A cell narrower than this (px) without text is an icon beside a label. */
export const ICON_WIDTH = 72
/** Side padding (px) left on a coloured card. */
export const CARD_PADDING = 16
/** Smallest text size (px). */
export const MIN_FONT = 11
const BUTTON_LABEL = 40
const OUTER_BOX_SHARE = 0.8
const CRAMPED_TEXT = 40
const CRAMPED_PICTURE = 120
const EDGE_TOLERANCE = 1

export const CONTAINERS = 'table, tbody, tr, td, th, div, center, hr'
export const TEXT = 'p, td, th, div, span, a, h1, h2, h3, h4, h5, h6, li, font, strong, b, em, i'

const NO_COLOUR = new Set(['', 'transparent', 'rgba(0, 0, 0, 0)'])

function ownText(element: Element): string {
  let text = ''
  for (const node of element.childNodes) if (node.nodeType === 3) text += node.nodeValue ?? ''
  return text.trim()
}

const set = (element: Element, property: string, value: string) =>
  (element as HTMLElement).style?.setProperty(property, value, 'important')

export function fitToPhone(doc: Document): void {
  const view = doc.defaultView
  const body = doc.body
  if (!view || !body) return
  const root = doc.documentElement
  const style = (e: Element) => view.getComputedStyle(e)
  const all = (selector: string) => [...body.querySelectorAll(selector)]
  let pageWidth = root.clientWidth
  const overflows = (e: Element) => e.getBoundingClientRect().right > pageWidth + EDGE_TOLERANCE
  const widthAttribute = (e: Element) => {
    const value = e.getAttribute('width')
    return value !== null && /^\s*\d+(\.\d+)?\s*(px)?\s*$/.test(value) ? parseFloat(value) : NaN
  }
  const width = (e: Element) => e.getBoundingClientRect().width

  const fitWidths = () => {
    const pictures = all('img').filter((e) => overflows(e) || widthAttribute(e) > pageWidth)
    const containers = all(CONTAINERS).filter((e) => overflows(e) || widthAttribute(e) > pageWidth)
    const nowrap = all(TEXT).filter((e) => e.scrollWidth > e.clientWidth + 1 && style(e).whiteSpace === 'nowrap')
    const cells = all('tr')
      .filter(overflows)
      .flatMap((row) => [...row.querySelectorAll('td, th')].filter((c) => style(c).whiteSpace === 'nowrap'))
    for (const e of pictures) set(e, 'width', '100%')
    for (const e of containers) set(e, 'width', e.tagName === 'TABLE' ? '100%' : 'auto')
    for (const e of [...nowrap, ...cells]) set(e, 'white-space', 'normal')
  }

  fitWidths()
  pageWidth = root.clientWidth

  // Flatten the boxes: one outer box may colour the page; cards keep a slim padding; the rest lose
  // the side padding, margins and borders that only made sense on a wide page.
  const containers = all(CONTAINERS)
  const scrollHeight = body.scrollHeight
  let pageColour = style(body).backgroundColor
  const outer = containers.find((e) => {
    const box = e.getBoundingClientRect()
    return (
      box.width >= OUTER_BOX_SHARE * pageWidth &&
      box.height >= OUTER_BOX_SHARE * scrollHeight &&
      !NO_COLOUR.has(style(e).backgroundColor)
    )
  })
  const boxes = containers.map((e) => {
    const s = style(e)
    return {
      e,
      colour: s.backgroundColor,
      paddingLeft: parseFloat(s.paddingLeft) || 0,
      paddingRight: parseFloat(s.paddingRight) || 0,
      marginLeft: parseFloat(s.marginLeft) || 0,
      marginRight: parseFloat(s.marginRight) || 0,
      sideBorder: (parseFloat(s.borderLeftWidth) || 0) > 0 || (parseFloat(s.borderRightWidth) || 0) > 0,
      text: (e.textContent ?? '').trim().length,
      holdsBlock: e.querySelector('table, img') !== null,
    }
  })
  if (outer) {
    pageColour = style(outer).backgroundColor
    set(root, 'background-color', pageColour)
    set(body, 'background-color', pageColour)
  }
  for (const box of boxes) {
    const coloured = !NO_COLOUR.has(box.colour) && box.colour !== pageColour
    const button = coloured && box.text <= BUTTON_LABEL && !box.holdsBlock
    const card = coloured && !button
    if (card) {
      set(box.e, 'width', '100%')
      const table = box.e.closest('table')
      if (table) set(table, 'width', '100%')
      if (box.paddingLeft > CARD_PADDING) set(box.e, 'padding-left', `${CARD_PADDING}px`)
      if (box.paddingRight > CARD_PADDING) set(box.e, 'padding-right', `${CARD_PADDING}px`)
    } else if (!button) {
      if (box.paddingLeft > 0) set(box.e, 'padding-left', '0')
      if (box.paddingRight > 0) set(box.e, 'padding-right', '0')
      if (box.sideBorder) {
        set(box.e, 'border-left', 'none')
        set(box.e, 'border-right', 'none')
        set(box.e, 'border-radius', '0')
      }
    }
    if (box.marginLeft > 0 || box.marginRight > 0) {
      set(box.e, 'margin-left', '0')
      set(box.e, 'margin-right', '0')
    }
  }

  // Stack narrow columns.
  pageWidth = root.clientWidth
  const narrow = NARROW_SHARE * pageWidth
  const widths = new Map<Element, number>()
  const measured = (e: Element) => {
    let w = widths.get(e)
    if (w === undefined) widths.set(e, (w = width(e)))
    return w
  }
  const text = (e: Element) => (e.textContent ?? '').trim()
  const isIcon = (cell: Element) => measured(cell) < ICON_WIDTH && text(cell) === ''
  const cellsOf = (row: Element) => [...row.children].filter((c) => c.tagName === 'TD' || c.tagName === 'TH')
  const toStack = new Set<Element>()
  /** Marks a row's table and cells for stacking; false when the row stays as it is. */
  const stackRow = (row: Element): boolean => {
    const filled = cellsOf(row).filter(
      (c) => measured(c) > 0 && (text(c) !== '' || c.querySelector('img, table') !== null),
    )
    if (filled.length < 2 || filled.some(isIcon)) return false
    const table = row.closest('table')
    if (table) {
      toStack.add(table)
      for (const child of table.children) {
        if (['TBODY', 'THEAD', 'TFOOT', 'TR'].includes(child.tagName)) toStack.add(child)
        if (child.tagName !== 'TR') for (const r of child.children) if (r.tagName === 'TR') toStack.add(r)
      }
    }
    for (const cell of cellsOf(row)) toStack.add(cell)
    return true
  }
  for (const row of all('tr')) {
    const cramped = cellsOf(row).some(
      (c) =>
        measured(c) < narrow &&
        !isIcon(c) &&
        (text(c).length > CRAMPED_TEXT || [...c.querySelectorAll('img')].some((i) => measured(i) > CRAMPED_PICTURE)),
    )
    if (cramped) stackRow(row)
  }
  for (const carrier of all(TEXT)) {
    const w = measured(carrier)
    if (ownText(carrier).length < SENTENCE || w <= 0 || w >= narrow) continue
    let column: Element = carrier
    for (let e = carrier.parentElement; e && e !== body && e !== root && measured(e) < narrow; e = e.parentElement) column = e
    if (column.tagName === 'TD' || column.tagName === 'TH') {
      const row = column.parentElement
      if (!row || !stackRow(row)) toStack.add(column)
    } else if (column.parentElement) {
      for (const child of column.parentElement.children) if (measured(child) < narrow && !isIcon(child)) toStack.add(child)
    } else {
      toStack.add(column)
    }
  }
  for (const e of toStack) {
    set(e, 'display', 'block')
    set(e, 'width', '100%')
    set(e, 'float', 'none')
  }

  // Raise small text.
  const small = all(TEXT).filter((e) => ownText(e) !== '' && parseFloat(style(e).fontSize) < MIN_FONT)
  for (const e of small) set(e, 'font-size', `${MIN_FONT}px`)

  // Stacking can free a row that held a table wide.
  pageWidth = root.clientWidth
  fitWidths()

  // Wide tables: fixed layout first; a table still too wide scrolls inside its own box.
  pageWidth = root.clientWidth
  const wide = all('table').filter(overflows)
  for (const table of wide) set(table, 'table-layout', 'fixed')
  const stillWide = all('table').filter(overflows)
  for (const table of stillWide) {
    const outerWide = stillWide.some((other) => other !== table && other.contains(table))
    if (!outerWide && table.parentElement) {
      set(table.parentElement, 'overflow-x', 'auto')
      set(table.parentElement, 'max-width', '100%')
    }
  }
}
