// The attachment viewer alone, opened from one button per attachment as the reading pane would. The
// files are message m1's unless a test set window.__viewerFiles first; every key that reaches the
// page behind the viewer is counted in window.__keysBehind.
import { useEffect } from 'react'
import type { AttachmentMeta } from '../../../src/api/types'
import { useAttachmentViewer } from '../../../src/features/attachments/useAttachmentViewer'

const M1_FILES: AttachmentMeta[] = [
  { index: 0, fileName: 'Harbour-plan-Q1.pdf', mimeType: 'application/pdf', size: 248331, preview: 'pdf' },
  { index: 1, fileName: 'pier.png', mimeType: 'image/png', size: 96512, preview: 'image' },
]

export function ViewerHost() {
  const files = (Reflect.get(window, '__viewerFiles') as AttachmentMeta[] | undefined) ?? M1_FILES
  const viewer = useAttachmentViewer()
  useEffect(() => {
    Reflect.set(window, '__keysBehind', 0)
    const count = () => Reflect.set(window, '__keysBehind', (Reflect.get(window, '__keysBehind') as number) + 1)
    document.addEventListener('keydown', count)
    return () => document.removeEventListener('keydown', count)
  }, [])
  return (
    <main>
      <h1>Message m1</h1>
      <ul>
        {files.map((file) => (
          <li key={`${file.index}:${file.fileName}`}>
            <button type="button" onClick={() => viewer.open('m1', file)}>{`Preview ${file.fileName}`}</button>
          </li>
        ))}
      </ul>
      {viewer.viewer}
    </main>
  )
}
