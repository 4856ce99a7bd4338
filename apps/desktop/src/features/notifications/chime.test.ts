// The chime on a fake audio context: the notes it schedules and its 3 s rule.
import { describe, expect, it } from 'vitest'
import { CHIME_MIN_INTERVAL_MS, createChime } from './chime'

function fakeContext(state: AudioContextState = 'running') {
  const log: string[] = []
  let resumed = 0
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => log.push(`${name} set ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => log.push(`${name} ramp ${v} @${t.toFixed(3)}`),
  })
  const context = {
    state,
    currentTime: 1,
    destination: {},
    resume: () => {
      resumed++
      return Promise.resolve()
    },
    createOscillator: () => ({
      type: '',
      frequency: param('freq'),
      connect: () => undefined,
      start: (t: number) => log.push(`start @${t.toFixed(3)}`),
      stop: (t: number) => log.push(`stop @${t.toFixed(3)}`),
    }),
    createGain: () => ({ gain: param('gain'), connect: () => undefined }),
  }
  return { context: context as unknown as AudioContext, log, resumed: () => resumed }
}

describe('playChime', () => {
  it('schedules two rising notes with their envelopes', () => {
    const fake = fakeContext()
    const play = createChime(() => fake.context)
    expect(play({ now: 0 })).toBe(true)
    expect(fake.log).toEqual([
      'freq set 784 @1.020',
      'gain set 0.0001 @1.020',
      'gain ramp 0.12 @1.032',
      'gain ramp 0.0001 @1.160',
      'start @1.020',
      'stop @1.180',
      'freq set 1047 @1.210',
      'gain set 0.0001 @1.210',
      'gain ramp 0.12 @1.222',
      'gain ramp 0.0001 @1.350',
      'start @1.210',
      'stop @1.370',
    ])
  })

  it('plays once for two asks 1 s apart, both with force', () => {
    const play = createChime(() => fakeContext().context)
    expect(play({ now: 10_000 })).toBe(true)
    expect(play({ now: 11_000 })).toBe(false)
    expect(play({ now: 10_000 + CHIME_MIN_INTERVAL_MS })).toBe(true)
    const forced = createChime(() => fakeContext().context)
    expect(forced({ now: 10_000, force: true })).toBe(true)
    expect(forced({ now: 11_000, force: true })).toBe(true)
    // The forced play counts as the last one too.
    expect(forced({ now: 12_000 })).toBe(false)
  })

  it('resumes a suspended context and keeps one context', () => {
    const fake = fakeContext('suspended')
    let made = 0
    const play = createChime(() => {
      made++
      return fake.context
    })
    play({ now: 0 })
    play({ now: 5000 })
    expect(made).toBe(1)
    expect(fake.resumed()).toBe(2)
  })

  it('gives false without audio output', () => {
    const play = createChime(() => null)
    expect(play({ now: 0 })).toBe(false)
    const broken = createChime(() => {
      throw new Error('no device')
    })
    expect(broken({ now: 0, force: true })).toBe(false)
  })
})
