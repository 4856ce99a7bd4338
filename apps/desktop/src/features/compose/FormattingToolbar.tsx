// The compose screen's formatting buttons and its Preview toggle. Each button hands the screen an
// edit of the body's text and selection; Ctrl with B, I or K does the same from the keyboard.
import { link, prefixLines, wrap, type Edit } from './formatting'

export type Format = (value: string, start: number, end: number) => Edit

interface Mark {
  label: string
  face: string
  key?: string
  italic?: boolean
  apply: Format
}

const MARKS: readonly Mark[] = [
  { label: 'Bold', face: 'B', key: 'b', apply: (v, s, e) => wrap(v, s, e, '**', 'bold text') },
  { label: 'Italic', face: 'I', key: 'i', italic: true, apply: (v, s, e) => wrap(v, s, e, '*', 'italic text') },
  { label: 'Link', face: 'Link', key: 'k', apply: link },
  { label: 'Bulleted list', face: '•', apply: (v, s, e) => prefixLines(v, s, e, '- ', false) },
  { label: 'Numbered list', face: '1.', apply: (v, s, e) => prefixLines(v, s, e, '', true) },
  { label: 'Quote', face: '❝', apply: (v, s, e) => prefixLines(v, s, e, '> ', false) },
  { label: 'Code', face: '</>', apply: (v, s, e) => wrap(v, s, e, '`', 'code') },
]

/** The mark a Ctrl (or meta) key applies, in either letter case. */
export function formatForKey(key: string): Format | null {
  const wanted = key.toLowerCase()
  return MARKS.find((m) => m.key === wanted)?.apply ?? null
}

export function FormattingToolbar(props: { previewing: boolean; onFormat: (f: Format) => void; onTogglePreview: () => void }) {
  return (
    <div className="compose__toolbar" role="toolbar" aria-label="Formatting">
      {MARKS.map((m) => (
        <button
          key={m.label}
          type="button"
          className={m.italic ? 'format-btn format-btn--italic' : 'format-btn'}
          aria-label={m.label}
          title={m.key ? `${m.label} (Ctrl+${m.key.toUpperCase()})` : m.label}
          disabled={props.previewing}
          // The body keeps its selection while a button is pressed.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => props.onFormat(m.apply)}
        >
          {m.face}
        </button>
      ))}
      <button
        type="button"
        className="btn btn--ghost btn--small compose__preview-toggle"
        aria-pressed={props.previewing}
        onClick={props.onTogglePreview}
      >
        {props.previewing ? 'Edit' : 'Preview'}
      </button>
    </div>
  )
}
