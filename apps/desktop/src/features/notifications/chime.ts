// The new-mail chime: two soft rising notes. Several accounts often report new mail together, so it
// plays at most once in CHIME_MIN_INTERVAL_MS unless forced (the settings screen's preview).

export const CHIME_NOTES = [784, 1047] as const
export const CHIME_NOTE_SECS = 0.14
export const CHIME_GAP_SECS = 0.05
export const CHIME_PEAK_GAIN = 0.12
export const CHIME_MIN_INTERVAL_MS = 3000

const LEAD_SECS = 0.02
const ATTACK_SECS = 0.012
const SILENT_GAIN = 0.0001
const TAIL_SECS = 0.02

export interface ChimeOptions {
  /** The current time in ms. */
  now?: number
  force?: boolean
}

/** Makes the audio context, or gives null when this device has no audio output. */
export type AudioContextFactory = () => AudioContext | null

function note(context: AudioContext, frequency: number, start: number): void {
  const oscillator = context.createOscillator()
  const gain = context.createGain()
  oscillator.type = 'sine'
  oscillator.frequency.setValueAtTime(frequency, start)
  gain.gain.setValueAtTime(SILENT_GAIN, start)
  gain.gain.exponentialRampToValueAtTime(CHIME_PEAK_GAIN, start + ATTACK_SECS)
  gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, start + CHIME_NOTE_SECS)
  oscillator.connect(gain)
  gain.connect(context.destination)
  oscillator.start(start)
  oscillator.stop(start + CHIME_NOTE_SECS + TAIL_SECS)
}

/** A chime with its own audio context and its own memory of the last play. */
export function createChime(makeContext: AudioContextFactory): (options?: ChimeOptions) => boolean {
  let context: AudioContext | null = null
  let lastPlayed = Number.NEGATIVE_INFINITY
  return ({ now = Date.now(), force = false } = {}) => {
    if (!force && now - lastPlayed < CHIME_MIN_INTERVAL_MS) return false
    try {
      context ??= makeContext()
      if (!context) return false
      // The web view may start a context suspended until the page is used.
      if (context.state === 'suspended') context.resume().catch(() => undefined)
      const first = context.currentTime + LEAD_SECS
      CHIME_NOTES.forEach((frequency, i) => note(context!, frequency, first + i * (CHIME_NOTE_SECS + CHIME_GAP_SECS)))
    } catch {
      return false
    }
    lastPlayed = now
    return true
  }
}

function browserAudio(): AudioContext | null {
  const Context =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext
  if (!Context) return null
  try {
    return new Context()
  } catch {
    return null
  }
}

export const playChime = createChime(browserAudio)
