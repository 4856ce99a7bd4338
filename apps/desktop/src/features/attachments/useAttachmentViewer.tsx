// What a host needs to offer the attachment viewer: `open` for a message's attachment, the viewer
// element to place (null while closed), and the Save and Open in another app actions with their
// result in the viewer's notice line.
import { useCallback, useState, type ReactNode } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { AttachmentMeta } from '../../api/types'
import { AttachmentViewer, type ViewerNotice } from './AttachmentViewer'

export interface ViewedAttachment {
  messageId: string
  file: AttachmentMeta
}

export interface AttachmentViewerControl {
  open: (messageId: string, file: AttachmentMeta) => void
  close: () => void
  /** The message whose attachment is open, or null. */
  openFor: string | null
  viewer: ReactNode
}

export function useAttachmentViewer(): AttachmentViewerControl {
  const api = useMailApi()
  const [viewed, setViewed] = useState<ViewedAttachment | null>(null)
  const [notice, setNotice] = useState<ViewerNotice | null>(null)

  const open = useCallback((messageId: string, file: AttachmentMeta) => {
    setNotice(null)
    setViewed({ messageId, file })
  }, [])
  const close = useCallback(() => setViewed(null), [])

  const failed = (error: unknown) => setNotice({ error: true, text: toAppError(error).message })
  const save = () => {
    if (!viewed) return
    setNotice(null)
    api.saveAttachment(viewed.messageId, viewed.file.index).then(
      (path) => setNotice(path === null ? null : { error: false, text: `Saved: ${path}` }),
      failed,
    )
  }
  const openElsewhere = () => {
    if (!viewed) return
    setNotice(null)
    api.openAttachment(viewed.messageId, viewed.file.index).catch(failed)
  }

  const viewer = viewed && (
    <AttachmentViewer
      key={`${viewed.messageId}:${viewed.file.index}`}
      messageId={viewed.messageId}
      file={viewed.file}
      notice={notice}
      onClose={close}
      onSave={save}
      onOpen={openElsewhere}
    />
  )
  return { open, close, openFor: viewed?.messageId ?? null, viewer }
}
