// Repairs mail text that became hard to read, mostly light text left on a white page once the back
// end removed the background picture it was designed for. WCAG 2.0 formulas; the check works on the
// mail's own light colours, since the dark theme inverts the whole page afterwards, which keeps every
// contrast. A huge mail is repaired in slices that give the page back between them.

export type Rgb = readonly [number, number, number]

/** WCAG AA minimum contrast for normal and for large text. */
export const NORMAL_TEXT = 4.5
export const LARGE_TEXT = 3
/** The page colour when the page's own cannot be read. */
export const FALLBACK_PAGE: Rgb = [255, 255, 255]

/** How long one slice of the repair may hold the page, in ms. */
const SLICE_MS = 8

function linear(value: number): number {
  const v = value / 255
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
}

export function luminance([r, g, b]: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
}

export function contrast(a: Rgb, b: Rgb): number {
  const la = luminance(a)
  const lb = luminance(b)
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

/**
 * The text colour moved towards black on a light background (towards white on a dark one) in
 * twentieths until it reaches the target; the twentieth step is pure black or white.
 */
export function readableOn(text: Rgb, background: Rgb, target: number): Rgb {
  if (contrast(text, background) >= target) return text
  const towards = luminance(background) > 0.4 ? 0 : 255
  let colour: Rgb = text
  for (let step = 1; step <= 20 && contrast(colour, background) < target; step++) {
    const t = step / 20
    colour = [0, 1, 2].map((i) => Math.round(text[i] + (towards - text[i]) * t)) as unknown as Rgb
  }
  return colour
}

/** An rgb() or rgba() value as its channels and alpha; null for any other form. */
export function parseColour(value: string): { rgb: Rgb; alpha: number } | null {
  const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/i.exec(value.trim())
  if (!m) return null
  const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? Number(m[4].slice(0, -1)) / 100 : Number(m[4])
  return { rgb: [Number(m[1]), Number(m[2]), Number(m[3])], alpha }
}

export function ownText(element: Element): string {
  let text = ''
  for (const node of element.childNodes) if (node.nodeType === 3) text += node.nodeValue ?? ''
  return text.trim()
}

function isLarge(style: CSSStyleDeclaration): boolean {
  const size = parseFloat(style.fontSize)
  const weight = Number(style.fontWeight) || (style.fontWeight === 'bold' ? 700 : 400)
  return size >= 24 || (weight >= 700 && size >= 18.66)
}

export interface RepairOptions {
  /** Asked between slices; true ends the repair (another message was opened). */
  shouldStop?: () => boolean
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

export async function fixContrast(doc: Document, { shouldStop = () => false }: RepairOptions = {}): Promise<void> {
  const view = doc.defaultView
  const body = doc.body
  if (!view || !body) return
  const root = doc.documentElement
  const page = parseColour(view.getComputedStyle(root).backgroundColor)
  const pageColour = page && page.alpha > 0.5 ? page.rgb : FALLBACK_PAGE
  /** The opaque enough background colour each element shows, found once per element. */
  const backgrounds = new Map<Element, Rgb>()
  const backgroundOf = (element: Element): Rgb => {
    const seen: Element[] = []
    let found: Rgb = pageColour
    for (let e: Element | null = element; e && e !== root; e = e.parentElement) {
      const known = backgrounds.get(e)
      if (known) {
        found = known
        break
      }
      seen.push(e)
      const own = parseColour(view.getComputedStyle(e).backgroundColor)
      if (own && own.alpha > 0.5) {
        found = own.rgb
        break
      }
    }
    for (const e of seen) backgrounds.set(e, found)
    return found
  }

  const elements = body.querySelectorAll('*')
  let index = 0
  while (index < elements.length) {
    if (shouldStop()) return
    const until = performance.now() + SLICE_MS
    const changes: Array<[HTMLElement, Rgb]> = []
    // Reads first, writes after, so a slice costs one style calculation rather than one per change.
    while (index < elements.length && performance.now() < until) {
      const element = elements[index++]
      if (ownText(element) === '') continue
      const style = view.getComputedStyle(element)
      const text = parseColour(style.color)
      if (!text) continue
      const background = backgroundOf(element)
      const target = isLarge(style) ? LARGE_TEXT : NORMAL_TEXT
      if (contrast(text.rgb, background) >= target) continue
      changes.push([element as HTMLElement, readableOn(text.rgb, background, target)])
    }
    for (const [element, [r, g, b]] of changes) {
      element.style?.setProperty('color', `rgb(${r}, ${g}, ${b})`, 'important')
    }
    if (index < elements.length) await nextTask()
  }
}
