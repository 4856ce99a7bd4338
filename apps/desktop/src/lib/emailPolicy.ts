// The content policies of a document that holds a mail's HTML (the message frame and the printed
// page): no scripts, frames or network; pictures only from cid: and data:, or from https: too once
// the user allowed remote pictures; inline styles, which nearly all mail relies on.
export const EMAIL_CSP = "default-src 'none'; img-src cid: data:; style-src 'unsafe-inline'"

export const EMAIL_CSP_REMOTE_IMAGES = "default-src 'none'; img-src cid: data: https:; style-src 'unsafe-inline'"

export function emailPolicy(allowRemoteImages: boolean): string {
  return allowRemoteImages ? EMAIL_CSP_REMOTE_IMAGES : EMAIL_CSP
}
