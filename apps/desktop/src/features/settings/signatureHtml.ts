// The second layer between stored signature HTML and the editable box in the interface's own page:
// the HTML is parsed in an inert document (nothing runs, nothing loads) and only an allow-list of
// elements and attributes is copied out. Links keep web and mail addresses only, pictures only data:
// and cid: addresses (the page's policy would fetch https ones), and a style that could fetch or
// cover the page is dropped whole. Pasted text becomes HTML of one block per line.

const KEPT = new Set([
  'A', 'ABBR', 'B', 'BIG', 'BLOCKQUOTE', 'BR', 'CENTER', 'CODE', 'DIV', 'EM', 'FONT', 'H1', 'H2', 'H3', 'H4',
  'H5', 'H6', 'HR', 'I', 'IMG', 'LI', 'OL', 'P', 'PRE', 'S', 'SMALL', 'SPAN', 'STRIKE', 'STRONG', 'SUB', 'SUP',
  'TABLE', 'TBODY', 'TD', 'TFOOT', 'TH', 'THEAD', 'TR', 'U', 'UL',
])

/** Dropped with everything inside; any other unknown element gives way to its children. */
const DROPPED = new Set([
  'APPLET', 'AUDIO', 'BASE', 'BUTTON', 'CANVAS', 'EMBED', 'FORM', 'FRAME', 'FRAMESET', 'HEAD', 'IFRAME', 'INPUT',
  'LINK', 'MATH', 'META', 'NOEMBED', 'NOFRAMES', 'NOSCRIPT', 'OBJECT', 'OPTION', 'PLAINTEXT', 'SCRIPT', 'SELECT',
  'STYLE', 'SVG', 'TEMPLATE', 'TEXTAREA', 'TITLE', 'VIDEO', 'XMP',
])

const ATTRIBUTES = new Set([
  'align', 'alt', 'bgcolor', 'border', 'cellpadding', 'cellspacing', 'color', 'colspan', 'dir', 'face', 'height',
  'rowspan', 'size', 'style', 'title', 'valign', 'width',
])

const LINK = /^(https?:|mailto:)/i
const PICTURE = /^(data:image\/(png|jpeg|gif|webp);base64,[a-z0-9+/=\s]*$|cid:)/i
const RISKY_STYLE = /url\s*\(|image-set|expression|@import|javascript:|behavior|binding|position|\\|</i
/**
 * Put before every "on…" that could start an attribute name, so the parse never meets an event
 * handler attribute (the page's policy would report each one as blocked); taken out again from every
 * text and value copied, so the words are unchanged.
 */
const MARK = '\uE000'
const HANDLER_START = /([\s/"'`])(on[a-z])/gi
const unmark = (text: string) => text.replaceAll(MARK, '')
/** Deeper nesting than any signature needs is cut off rather than walked. */
const MAX_DEPTH = 64

function copyAttributes(from: Element, to: Element) {
  for (const { name, value: marked } of Array.from(from.attributes)) {
    const value = unmark(marked)
    const key = name.toLowerCase()
    if (ATTRIBUTES.has(key)) {
      if (key === 'style' && RISKY_STYLE.test(value)) continue
      to.setAttribute(key, value)
    } else if (key === 'href' && from.tagName === 'A' && LINK.test(value.trim())) {
      to.setAttribute('href', value.trim())
      to.setAttribute('rel', 'noopener noreferrer')
    } else if (key === 'src' && from.tagName === 'IMG' && PICTURE.test(value.trim())) {
      to.setAttribute('src', value.trim())
    }
  }
}

function copyChildren(from: Node, to: Node, doc: Document, depth: number) {
  if (depth > MAX_DEPTH) return
  for (const child of Array.from(from.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      to.appendChild(doc.createTextNode(unmark(child.textContent ?? '')))
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      const element = child as Element
      const tag = element.tagName.toUpperCase()
      if (DROPPED.has(tag)) continue
      if (!KEPT.has(tag)) {
        copyChildren(element, to, doc, depth + 1)
        continue
      }
      if (tag === 'IMG' && !PICTURE.test((element.getAttribute('src') ?? '').trim())) continue
      const kept = doc.createElement(tag.toLowerCase())
      copyAttributes(element, kept)
      copyChildren(element, kept, doc, depth + 1)
      to.appendChild(kept)
    }
  }
}

/** The allowed part of `html` as nodes of `doc` (the page's own document by default). */
export function cleanSignatureNodes(html: string, doc: Document = document): DocumentFragment {
  const inert = new DOMParser().parseFromString(`<!doctype html><body>${html.replaceAll(MARK, '').replace(HANDLER_START, `$1${MARK}$2`)}`, 'text/html')
  const out = doc.createDocumentFragment()
  copyChildren(inert.body, out, doc, 0)
  return out
}

const escape = (line: string) => line.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/** Plain text as HTML: a block per line, an empty line a block holding a line break. */
export function textToBlocks(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => (line === '' ? '<div><br></div>' : `<div>${escape(line)}</div>`))
    .join('')
}
