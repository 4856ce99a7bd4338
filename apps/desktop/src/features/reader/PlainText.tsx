// A plain-text body as is, with its web and mail addresses as links that open outside the program.
import { linkify } from './linkify'

export function PlainText({ text, onLink }: { text: string; onLink: (url: string) => void }) {
  return (
    <div className="plain-body">
      {linkify(text).map((part, i) =>
        'url' in part ? (
          <a
            key={i}
            href={part.url}
            onClick={(event) => {
              event.preventDefault()
              onLink(part.url)
            }}
          >
            {part.text}
          </a>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </div>
  )
}
