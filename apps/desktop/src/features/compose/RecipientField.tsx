// One recipient field: finished entries as chips, a box for the entry being typed, and suggestions
// from the people the user has mailed, looked up a moment after the last keystroke. The field's value
// is the whole text (entries joined by ", "), which is what the draft holds.
import { useEffect, useId, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react'
import { useMailApi } from '../../api/MailApiContext'
import type { Mailbox } from '../../api/types'
import { Icon } from '../../ui/Icon'
import { addressOf, chipLabel, entryFor, isBalanced, isPlausibleAddress, splitRecipients } from './recipients'

/** Milliseconds after the last keystroke before recipients are looked up. */
export const SUGGEST_DELAY_MS = 120

export interface RecipientFieldProps {
  id: string
  label: string
  value: string
  onChange: (value: string) => void
  invalid?: boolean
  describedBy?: string
  autoFocus?: boolean
}

const SEPARATOR = /[,;\n\r]/
const ENDS_WITH_SEPARATOR = /[,;\n\r]\s*$/

function isBadEntry(entry: string): boolean {
  const address = addressOf(entry)
  return address === null || !isPlausibleAddress(address)
}

export function RecipientField({ id, label, value, onChange, invalid = false, describedBy, autoFocus }: RecipientFieldProps) {
  const api = useMailApi()
  const listId = useId()
  const [text, setText] = useState('')
  const [suggestions, setSuggestions] = useState<Mailbox[]>([])
  const [highlight, setHighlight] = useState(-1)
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLInputElement>(null)
  const entries = splitRecipients(value)
  const chips = text.trim() !== '' ? entries.slice(0, -1) : entries

  const report = (nextChips: readonly string[], nextText: string) => {
    setText(nextText)
    const typed = nextText.trim()
    onChange([...nextChips, ...(typed === '' ? [] : [typed])].join(', '))
  }

  const type = (next: string) => {
    setOpen(true)
    // Blanks alone start no entry, so Backspace right after a chip takes that chip back.
    if (next.trim() === '') {
      report(chips, '')
      return
    }
    if (isBalanced(next) && SEPARATOR.test(next)) {
      const parts = splitRecipients(next)
      if (ENDS_WITH_SEPARATOR.test(next)) report([...chips, ...parts], '')
      else report([...chips, ...parts.slice(0, -1)], parts[parts.length - 1] ?? '')
      return
    }
    report(chips, next)
  }

  const commit = () => {
    if (text.trim() !== '') report([...chips, text.trim()], '')
  }

  // Every change of the typed text starts a new lookup; an answer for older text is dropped.
  const request = useRef(0)
  const query = text.trim()
  const chipKey = chips.join('\n')
  useEffect(() => {
    const mine = ++request.current
    if (query === '') {
      setSuggestions([])
      return
    }
    const timer = setTimeout(() => {
      api.suggestRecipients(query).then(
        (people) => {
          if (request.current !== mine) return
          const taken = new Set(chipKey.split('\n').map((c) => (addressOf(c) ?? '').toLowerCase()))
          setSuggestions(people.filter((p) => !taken.has(p.address.toLowerCase())))
          setHighlight(-1)
        },
        () => {
          if (request.current === mine) setSuggestions([])
        },
      )
    }, SUGGEST_DELAY_MS)
    return () => clearTimeout(timer)
    // The chips are read when the answer comes; only the typed text starts a lookup.
  }, [api, query])

  const showList = open && query !== '' && suggestions.length > 0

  const pick = (person: Mailbox) => {
    report([...chips, entryFor(person)], '')
    setSuggestions([])
    setHighlight(-1)
    setOpen(false)
  }

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (showList && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault()
      const n = suggestions.length
      setHighlight((h) => (event.key === 'ArrowDown' ? (h < 0 ? 0 : (h + 1) % n) : h < 0 ? n - 1 : (h - 1 + n) % n))
      return
    }
    if (showList && highlight >= 0 && (event.key === 'Enter' || event.key === 'Tab') && !event.ctrlKey && !event.metaKey) {
      event.preventDefault()
      pick(suggestions[highlight])
      return
    }
    if (showList && event.key === 'Escape') {
      // Only the list closes; the next Escape reaches compose.
      event.preventDefault()
      event.stopPropagation()
      setOpen(false)
      return
    }
    if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey && text.trim() !== '') {
      event.preventDefault()
      commit()
      return
    }
    if (event.key === 'Backspace' && text === '' && chips.length > 0) {
      event.preventDefault()
      const last = chips[chips.length - 1]
      setText(last)
      onChange(chips.join(', '))
    }
  }

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const pasted = event.clipboardData.getData('text')
    if (!SEPARATOR.test(pasted)) return
    event.preventDefault()
    type(`${text}${pasted},`)
  }

  const remove = (index: number) => {
    report(
      chips.filter((_, i) => i !== index),
      text,
    )
    box.current?.focus()
  }

  const optionId = (i: number) => `${listId}-${i}`

  return (
    <div className={invalid ? 'recipients recipients--invalid' : 'recipients'}>
      {chips.length > 0 && (
        <ul className="recipients__chips" aria-label={`${label} recipients`}>
          {chips.map((entry, i) => (
            <li key={`${i}:${entry}`} className={isBadEntry(entry) ? 'chip chip--bad' : 'chip'} title={entry}>
              <span className="chip__label">{chipLabel(entry)}</span>
              <button type="button" className="chip__remove" aria-label={`Remove ${entry}`} onClick={() => remove(i)}>
                <Icon name="close" size={12} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <input
        ref={box}
        id={id}
        className="recipients__input compose__input"
        type="text"
        role="combobox"
        autoComplete="off"
        spellCheck={false}
        aria-autocomplete="list"
        aria-expanded={showList}
        aria-controls={showList ? listId : undefined}
        aria-activedescendant={showList && highlight >= 0 ? optionId(highlight) : undefined}
        aria-invalid={invalid || undefined}
        aria-describedby={describedBy}
        autoFocus={autoFocus}
        value={text}
        onChange={(e) => type(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onBlur={() => {
          setOpen(false)
          commit()
        }}
      />
      {showList && (
        <ul id={listId} className="recipients__suggestions" role="listbox" aria-label="Suggested recipients">
          {suggestions.map((person, i) => {
            const name = person.name?.trim() || person.address
            return (
              <li
                key={person.address}
                id={optionId(i)}
                role="option"
                aria-selected={i === highlight}
                className={i === highlight ? 'suggestion suggestion--active' : 'suggestion'}
                // Pressing an option keeps focus in the box, so the half-typed text is not made a chip first.
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(person)}
              >
                <span className="suggestion__name">{name}</span>
                {name.toLowerCase() !== person.address.toLowerCase() && (
                  <span className="suggestion__address">{person.address}</span>
                )}
              </li>
            )
          })}
        </ul>
      )}
    </div>
  )
}
