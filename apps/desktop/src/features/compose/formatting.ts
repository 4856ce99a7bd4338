// The formatting buttons of the compose screen: each turns the body's text and selection into a new
// text and the selection to set once it shows. The marks are the light plain-text ones the back end
// renders to HTML. Pure functions.

export interface Edit {
  value: string
  start: number
  end: number
}

/** Puts the selection (or the placeholder) between two marks; pressed again on marked text, unmarks it. */
export function wrap(value: string, start: number, end: number, mark: string, placeholder: string): Edit {
  const before = value.slice(0, start)
  const after = value.slice(end)
  if (start < end && before.endsWith(mark) && after.startsWith(mark)) {
    return {
      value: before.slice(0, -mark.length) + value.slice(start, end) + after.slice(mark.length),
      start: start - mark.length,
      end: end - mark.length,
    }
  }
  const text = start < end ? value.slice(start, end) : placeholder
  const at = start + mark.length
  return { value: before + mark + text + mark + after, start: at, end: at + text.length }
}

const WEB_ADDRESS = /^https?:\/\/\S+$/i

/** "[text](target)": an address selected becomes the target, a word the text. */
export function link(value: string, start: number, end: number): Edit {
  const selected = value.slice(start, end)
  const isAddress = WEB_ADDRESS.test(selected)
  const text = isAddress || selected === '' ? 'link text' : selected
  const target = isAddress ? selected : 'https://'
  const inserted = `[${text}](${target})`
  const textStart = start + 1
  const targetStart = textStart + text.length + 2
  const selectText = isAddress || selected === ''
  return {
    value: value.slice(0, start) + inserted + value.slice(end),
    start: selectText ? textStart : targetStart,
    end: selectText ? textStart + text.length : targetStart + target.length,
  }
}

const NUMBERED = /^\d+\. /

/** Puts a marker before every line the selection touches, or takes the markers off when all have one. */
export function prefixLines(value: string, start: number, end: number, prefix: string, numbered: boolean): Edit {
  const blockStart = value.lastIndexOf('\n', start - 1) + 1
  const from = Math.max(end - 1, start)
  const lineEnd = value.indexOf('\n', from)
  const blockEnd = lineEnd < 0 ? value.length : lineEnd
  const lines = value.slice(blockStart, blockEnd).split('\n')
  const marker = (i: number) => (numbered ? `${i + 1}. ` : prefix)
  const marked = lines.every((line, i) => (numbered ? NUMBERED.test(line) : line.startsWith(marker(i))))
  const changed = marked
    ? lines.map((line, i) => (numbered ? line.replace(NUMBERED, '') : line.slice(marker(i).length)))
    : lines.map((line, i) => marker(i) + line)
  const block = changed.join('\n')
  return {
    value: value.slice(0, blockStart) + block + value.slice(blockEnd),
    start: blockStart,
    end: blockStart + block.length,
  }
}
