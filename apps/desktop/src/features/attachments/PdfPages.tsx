// The pages of a PDF, drawn one at a time onto canvases. The renderer and its worker are separate
// files fetched only when this component first loads. The renderer runs with evaluation, scripting
// and WebAssembly off and draws nothing but pages: a document's scripts, forms and links are never
// run or offered, and the page's policy needs no eval of any kind.
import { useEffect, useRef, useState } from 'react'
import { MAX_PAGES, pageRatio, pageWidth } from './viewerRules'

export interface PdfPagesProps {
  data: Uint8Array
  fileName: string
  onError: () => void
}

export default function PdfPages({ data, fileName, onError }: PdfPagesProps) {
  const column = useRef<HTMLDivElement>(null)
  const latestError = useRef(onError)
  latestError.current = onError
  const [counts, setCounts] = useState<{ shown: number; total: number } | null>(null)

  useEffect(() => {
    const box = column.current
    if (!box) return
    let ended = false
    let cancel: (() => void) | null = null
    setCounts(null)

    const draw = async () => {
      const [pdfjs, { PDF_WORKER_URL }] = await Promise.all([import('pdfjs-dist'), import('./pdfWorker')])
      if (ended) return
      pdfjs.GlobalWorkerOptions.workerSrc = PDF_WORKER_URL
      // The renderer takes over the buffer it is given; the caller's bytes stay whole.
      const task = pdfjs.getDocument({
        data: data.slice(),
        isEvalSupported: false,
        enableXfa: false,
        useWasm: false,
        useSystemFonts: false,
        stopAtErrors: false,
      })
      cancel = () => void task.destroy()
      const doc = await task.promise
      if (ended) return
      const total = doc.numPages
      const shown = Math.min(total, MAX_PAGES)
      const ratio = pageRatio(window.devicePixelRatio)
      for (let n = 1; n <= shown; n++) {
        const page = await doc.getPage(n)
        if (ended) return
        const width = pageWidth(box.clientWidth)
        const scale = (width / page.getViewport({ scale: 1 }).width) * ratio
        const viewport = page.getViewport({ scale })
        const canvas = document.createElement('canvas')
        canvas.width = Math.floor(viewport.width)
        canvas.height = Math.floor(viewport.height)
        canvas.className = 'pdf-pages__page'
        canvas.setAttribute('role', 'img')
        canvas.setAttribute('aria-label', `${fileName}, page ${n} of ${total}`)
        box.appendChild(canvas)
        await page.render({ canvas, viewport, annotationMode: pdfjs.AnnotationMode.ENABLE }).promise
        page.cleanup()
        if (ended) return
      }
      setCounts({ shown, total })
    }

    draw().catch(() => {
      if (!ended) latestError.current()
    })
    return () => {
      ended = true
      cancel?.()
      box.replaceChildren()
    }
  }, [data, fileName])

  return (
    <div className="pdf-pages">
      <div ref={column} className="pdf-pages__column" />
      {counts && counts.total > counts.shown && (
        <p className="viewer__note">
          {`Showing the first ${counts.shown} of ${counts.total} pages. Open it in another app to see the rest.`}
        </p>
      )}
    </div>
  )
}
