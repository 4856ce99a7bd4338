// The document a mail's sanitized HTML is shown in: its own content policy (a second lock behind the
// back end's sanitizer), no referrer, links opening new windows, and a light page to start from.
import { emailPolicy } from '../../lib/emailPolicy'

export { EMAIL_CSP, EMAIL_CSP_REMOTE_IMAGES } from '../../lib/emailPolicy'

export type MailTheme = 'light' | 'dark'

/** The frame's height in px before the mail was measured: about a screenful, so little jumps. */
export const UNMEASURED_HEIGHT = 480

export const LIGHT_STYLE =
  ':root{color-scheme:light}html,body{margin:0;background:#fff;color:#2b2b28}' +
  'body{padding:16px 24px;font:15px/1.6 Inter,system-ui,sans-serif;overflow-wrap:anywhere}' +
  'img{max-width:100%;height:auto}'

const INVERT = 'invert(1) hue-rotate(180deg)'
/** Elements that draw a picture of their own, whose colours must survive the page's inversion. */
const PICTURE_HOSTS = [
  '[background]',
  '[style*="background-image"]',
  '[style*="background:url"]',
  '[style*="background: url"]',
]
const PICTURES = ['img', 'video', 'picture', 'svg', ...PICTURE_HOSTS]
/** A picture inside an element already turned back would be inverted a third time. */
const NESTED_PICTURES = ['picture', 'svg', ...PICTURE_HOSTS].map((host) => `${host} img`)

/**
 * Inverting the whole page turns a white page dark and dark text light while colours keep their hue;
 * #e8e7e4 inverts to the interface's dark surface, #17181b.
 */
export const DARK_STYLE =
  `html,body{background:#e8e7e4}html{filter:${INVERT}}` +
  `${PICTURES.join(',')}{filter:${INVERT}}` +
  `${NESTED_PICTURES.join(',')}{filter:none}`

export const PHONE_STYLE = [
  'body{padding:12px 16px}',
  'table,td,th,div,center{max-width:100%!important;min-width:0!important;box-sizing:border-box}',
  'img{max-width:100%!important;height:auto!important}',
  'pre,code{white-space:pre-wrap!important;overflow-wrap:anywhere!important}',
  'hr{max-width:100%!important;box-sizing:border-box}',
].join('')

export function emailDocument(sanitizedHtml: string, theme: MailTheme, allowRemoteImages: boolean, phone: boolean): string {
  const style = LIGHT_STYLE + (theme === 'dark' ? DARK_STYLE : '') + (phone ? PHONE_STYLE : '')
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${emailPolicy(allowRemoteImages)}">` +
    '<meta name="referrer" content="no-referrer">' +
    '<meta name="color-scheme" content="light">' +
    '<base target="_blank">' +
    `<style>${style}</style></head><body>${sanitizedHtml}</body></html>`
  )
}
