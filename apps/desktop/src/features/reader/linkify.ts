// Live links in a plain-text body: only web and mail addresses, without the punctuation that ends
// the sentence around them.

export type TextPart = { text: string } | { text: string; url: string }

const LINK = /\b(?:https?:\/\/|mailto:)[^\s<>"']+/gi
const TRAILING = /[.,;:!?)\]}]+$/

export function linkify(text: string): TextPart[] {
  const parts: TextPart[] = []
  let pending = ''
  let at = 0
  for (const match of text.matchAll(LINK)) {
    const start = match.index
    const trail = TRAILING.exec(match[0])?.[0] ?? ''
    const url = match[0].slice(0, match[0].length - trail.length)
    pending += text.slice(at, start)
    at = start + match[0].length
    if (!/^(?:https?:\/\/|mailto:)./i.test(url)) {
      pending += match[0]
      continue
    }
    if (pending) parts.push({ text: pending })
    parts.push({ text: url, url })
    pending = trail
  }
  pending += text.slice(at)
  if (pending) parts.push({ text: pending })
  return parts
}
