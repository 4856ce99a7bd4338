// The attachment viewer's small rules, kept apart from the components so they are tested alone.

/** Characters of a text file shown; the rest waits for another app. */
export const MAX_TEXT_CHARS = 500_000
/** PDF pages drawn at most. */
export const MAX_PAGES = 60
/** The history state flag that marks the entry the open viewer pushed. */
export const VIEWER_FLAG = 'tovikViewer'

/**
 * The type a picture's bytes are decoded as. The back end has checked that the bytes are a PNG,
 * JPEG, GIF or WebP picture, so the type only helps the decoder; SVG is never passed on, so a
 * picture can never carry a document with scripts or links of its own.
 */
export function pictureType(mimeType: string): string {
  const type = mimeType.trim().toLowerCase()
  return type.startsWith('image/') && !type.includes('svg') ? type : 'image/png'
}

/** The text shown for a text file's bytes (malformed UTF-8 replaced) and whether some was left out. */
export function textPreview(bytes: Uint8Array): { text: string; cut: boolean } {
  const decoded = new TextDecoder('utf-8', { fatal: false }).decode(bytes)
  return decoded.length > MAX_TEXT_CHARS
    ? { text: decoded.slice(0, MAX_TEXT_CHARS), cut: true }
    : { text: decoded, cut: false }
}

/** Device pixels per layout pixel for a page: the screen's, 1 when unknown, at most 2. */
export function pageRatio(devicePixelRatio: number | undefined): number {
  const ratio = devicePixelRatio && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1
  return Math.min(ratio, 2)
}

/** The width a page is laid out at: the column's, never under 240 px. */
export function pageWidth(columnWidth: number): number {
  return Math.max(columnWidth, 240)
}

/** The history state with the viewer's flag added to whatever the entry held. */
export function withViewerFlag(state: unknown): Record<string, unknown> {
  const base = state !== null && typeof state === 'object' ? (state as Record<string, unknown>) : {}
  return { ...base, [VIEWER_FLAG]: true }
}

export function hasViewerFlag(state: unknown): boolean {
  return state !== null && typeof state === 'object' && (state as Record<string, unknown>)[VIEWER_FLAG] === true
}

/** The history state with the viewer's flag taken out, the rest kept. */
export function withoutViewerFlag(state: unknown): unknown {
  if (state === null || typeof state !== 'object') return state
  const { [VIEWER_FLAG]: _flag, ...rest } = state as Record<string, unknown>
  return rest
}
