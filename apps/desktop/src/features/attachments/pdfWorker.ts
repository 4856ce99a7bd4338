// Names the PDF renderer's worker file, a module of its own so the renderer's bundle and the worker
// are fetched only when the first PDF opens.
export const PDF_WORKER_URL = new URL('pdfjs-dist/build/pdf.worker.min.mjs', import.meta.url).href
