// The cards of a message's attachments: preview (in the attachment viewer) or open in another app, and save.
import { useMailApi } from '../../api/MailApiContext'
import type { AttachmentMeta, MessageDetail } from '../../api/types'
import { formatBytes } from '../../lib/format'
import { Icon } from '../../ui/Icon'

/** The badge of an attachment card: the extension's first four characters, or "FILE". */
export function fileBadge(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot > 0 && dot < fileName.length - 1 ? fileName.slice(dot + 1, dot + 5).toUpperCase() : 'FILE'
}

export function Attachments(props: {
  message: MessageDetail
  attempt: (work: () => Promise<unknown>) => void
  onSaved: (path: string) => void
  onPreview?: (messageId: string, file: AttachmentMeta) => void
}) {
  const api = useMailApi()
  const { message } = props
  const open = (a: AttachmentMeta) => {
    if (a.preview && props.onPreview) props.onPreview(message.id, a)
    else props.attempt(() => api.openAttachment(message.id, a.index))
  }
  const save = (a: AttachmentMeta) =>
    props.attempt(() => api.saveAttachment(message.id, a.index).then((path) => path && props.onSaved(path)))
  return (
    <ul className="pane__attachments" aria-label="Attachments">
      {message.attachments.map((a) => (
        <li key={a.index} className="attachment-card">
          <button
            type="button"
            className="attachment-card__open"
            aria-label={a.preview ? `Preview ${a.fileName}` : `Open ${a.fileName} in another app`}
            onClick={() => open(a)}
          >
            <span className="attachment-card__badge" aria-hidden="true">
              {fileBadge(a.fileName)}
            </span>
            <span className="attachment-card__name">{a.fileName}</span>
            <span className="attachment-card__size">{formatBytes(a.size)}</span>
          </button>
          <button type="button" className="icon-btn" aria-label={`Save ${a.fileName}`} onClick={() => save(a)}>
            <Icon name="download" />
          </button>
        </li>
      ))}
    </ul>
  )
}
