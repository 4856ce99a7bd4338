// The phone layout's switch, and the hook for a system back button (none on this build).
import { useEffect, useState } from 'react'

export const PHONE_QUERY = '(max-width: 640px)'

function matches(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(PHONE_QUERY).matches
}

export function usePhone(): boolean {
  const [phone, setPhone] = useState(matches)
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return
    const query = window.matchMedia(PHONE_QUERY)
    const follow = () => setPhone(query.matches)
    follow()
    query.addEventListener('change', follow)
    return () => query.removeEventListener('change', follow)
  }, [])
  return phone
}

/**
 * Closes the top open layer on the system's back button. This build's shell has no back-button
 * notification, so nothing is registered and the system's own back behaviour applies.
 */
export function usePhoneBack(_depth: number, _onBack: () => void): void {}
