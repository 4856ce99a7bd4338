// Offers a newer version of the program. It asks the back end FIRST_CHECK_MS after it is put into the
// page and every CHECK_EVERY_MS after that, and says nothing when there is no update or the check
// fails (being offline is no news). "Later" hides that one version for good.
import { useEffect, useState } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { UpdateInfo } from '../../api/types'
import { Icon } from '../../ui/Icon'

export const FIRST_CHECK_MS = 15_000
export const CHECK_EVERY_MS = 21_600_000
export const DISMISSED_KEY = 'tovik.update.dismissed'

function dismissedVersion(): string | null {
  try {
    return localStorage.getItem(DISMISSED_KEY)
  } catch {
    return null
  }
}

function dismiss(version: string): void {
  try {
    localStorage.setItem(DISMISSED_KEY, version)
  } catch {
    // Without local storage the banner simply asks again at the next check.
  }
}

export function UpdateBanner() {
  const api = useMailApi()
  const [update, setUpdate] = useState<UpdateInfo | null>(null)
  const [installing, setInstalling] = useState(false)
  const [error, setError] = useState<string | null>(null)

  useEffect(() => {
    let live = true
    const check = () => {
      api.checkForUpdate().then(
        (found) => {
          if (live) setUpdate(found && found.version !== dismissedVersion() ? found : null)
        },
        () => undefined,
      )
    }
    let every: ReturnType<typeof setInterval> | undefined
    const first = setTimeout(() => {
      check()
      every = setInterval(check, CHECK_EVERY_MS)
    }, FIRST_CHECK_MS)
    return () => {
      live = false
      clearTimeout(first)
      clearInterval(every)
    }
  }, [api])

  if (!update) return null

  const later = () => {
    dismiss(update.version)
    setUpdate(null)
  }
  const act = () => {
    setError(null)
    if (update.how === 'download') {
      api.openExternal(update.page).catch((e: unknown) => setError(toAppError(e).message))
      return
    }
    setInstalling(true)
    api.installUpdate().catch((e: unknown) => {
      setInstalling(false)
      setError(toAppError(e).message)
    })
  }

  return (
    <section className="update-banner" aria-label="Update">
      <span className="update-banner__icon">
        <Icon name="download" size={20} />
      </span>
      <div className="update-banner__text">
        <p className="update-banner__title">Tovik Mail {update.version} is available</p>
        {update.notes && <p className="update-banner__notes">{update.notes}</p>}
        {installing && <p className="update-banner__progress">Downloading and checking the update…</p>}
        {error && (
          <p className="update-banner__error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div className="update-banner__actions">
        <button type="button" className="btn btn--primary btn--small" disabled={installing} onClick={act}>
          {update.how === 'install' ? 'Update now' : 'Download'}
        </button>
        <button type="button" className="btn btn--small" disabled={installing} onClick={later}>
          Later
        </button>
      </div>
    </section>
  )
}
