// The settings screen. It holds no copy of the settings: every control shows the record the host
// passes and a change hands the host a whole new record with that one field changed. Until the
// back end's record arrives every control is disabled, and after a failed load none is shown, so the
// host's fallback record (notifications and sound off) is never sent as if it were the user's.
import { useId, type ReactNode } from 'react'
import type { Account, Settings } from '../../api/types'
import { Icon } from '../../ui/Icon'
import { playChime } from '../notifications/chime'
import { AccountRow } from './AccountRow'
import { CHECK_EVERY, IMAGES, MARK_READ, NEW_EVENT_REMINDERS, READ_DELAY, THEMES, UNDO_SEND, type Choice } from './choices'
import { OutOfOffice } from './OutOfOffice'
import './settings.css'

export { AccountRow } from './AccountRow'
export { CHECK_EVERY, MARK_READ, READ_DELAY, UNDO_SEND, WIDTHS } from './choices'

/** Whether the record shown is the back end's: still on its way, arrived, or failed to load. */
export type SettingsLoad = 'loading' | 'ready' | 'failed'

export interface SettingsViewProps {
  settings: Settings
  load: SettingsLoad
  /** Why the record failed to load, shown with "Try again". */
  loadError?: string
  onRetry: () => void
  accounts: readonly Account[]
  onChange: (next: Settings) => void
  onAccountsChanged: () => void
  onAddAccount: () => void
  onClose: () => void
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  const id = useId()
  return (
    <section className="settings__group" aria-labelledby={id}>
      <h2 id={id} className="settings__heading">
        {title}
      </h2>
      {children}
    </section>
  )
}

function Radios<T extends string>({
  name,
  legend,
  choices,
  value,
  onPick,
}: {
  name: string
  legend: string
  choices: readonly Choice<T>[]
  value: T
  onPick: (value: T) => void
}) {
  return (
    <fieldset className="settings__radios">
      <legend className="visually-hidden">{legend}</legend>
      {choices.map((c) => (
        <label key={c.value} className="settings__check">
          <input type="radio" name={name} checked={value === c.value} onChange={() => onPick(c.value)} />
          {c.label}
        </label>
      ))}
    </fieldset>
  )
}

function Pick({
  label,
  choices,
  value,
  hint,
  onPick,
}: {
  label: string
  choices: readonly Choice<number>[]
  value: number
  hint?: string
  onPick: (value: number) => void
}) {
  const id = useId()
  return (
    <div className="settings__field">
      <label className="label" htmlFor={id}>
        {label}
      </label>
      <select id={id} className="field settings__select" value={value} onChange={(e) => onPick(Number(e.target.value))}>
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      {hint && <p className="settings__hint">{hint}</p>}
    </div>
  )
}

function Check({ label, checked, disabled, onToggle }: { label: string; checked: boolean; disabled?: boolean; onToggle: (on: boolean) => void }) {
  return (
    <label className="settings__check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onToggle(e.target.checked)} />
      {label}
    </label>
  )
}

export function SettingsView({ settings, load, loadError, onRetry, accounts, onChange, onAccountsChanged, onAddAccount, onClose }: SettingsViewProps) {
  // The disabled controls already refuse input; this also holds where a control is reached otherwise.
  const set = <K extends keyof Settings>(key: K, value: Settings[K]) => {
    if (load === 'ready') onChange({ ...settings, [key]: value })
  }
  const { device } = settings
  return (
    <div className="settings">
      <header className="settings__header">
        <h1 className="settings__title">Settings</h1>
        <button type="button" className="icon-btn" aria-label="Close settings" title="Close settings" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      <div className="settings__body">
        {load === 'failed' ? (
          <div className="settings__error" role="alert">
            <p className="settings__error-title">Settings could not be loaded.</p>
            {loadError && <p>{loadError}</p>}
            <button type="button" className="btn btn--small" onClick={onRetry}>
              Try again
            </button>
          </div>
        ) : (
          <fieldset className="settings__all" disabled={load !== 'ready'} aria-busy={load === 'loading'}>
            <legend className="visually-hidden">Settings</legend>
            <Group title="Appearance">
              <Radios name="theme" legend="Theme" choices={THEMES} value={settings.theme} onPick={(v) => set('theme', v)} />
            </Group>
            <Group title="Images in email">
              <Radios
                name="remoteImages"
                legend="Images in email"
                choices={IMAGES}
                value={settings.remoteImages}
                onPick={(v) => set('remoteImages', v)}
              />
            </Group>
            <Group title="Reading">
              <Radios name="markRead" legend="Mark as read" choices={MARK_READ} value={settings.markRead} onPick={(v) => set('markRead', v)} />
              <Check label="Group replies into conversations" checked={settings.threads} onToggle={(on) => set('threads', on)} />
              <Check
                label="Focused Inbox: put newsletters and notifications in a separate Other tab"
                checked={settings.focusedInbox}
                onToggle={(on) => set('focusedInbox', on)}
              />
              {settings.markRead === 'delay' && (
                <Pick
                  label="Mark as read after"
                  choices={READ_DELAY}
                  value={settings.markReadDelaySecs}
                  onPick={(v) => set('markReadDelaySecs', v)}
                />
              )}
            </Group>
            <Group title="Checking for mail">
              <Pick
                label="Check for new mail every"
                choices={CHECK_EVERY}
                value={settings.checkEveryMins}
                hint="Most servers tell Tovik Mail about new mail straight away; this is for those that can't. Other folders are checked at least every 10 minutes."
                onPick={(v) => set('checkEveryMins', v)}
              />
            </Group>
            <Group title="Sending">
              <Pick
                label="Undo send"
                choices={UNDO_SEND}
                value={settings.undoSendSecs}
                hint="After you tap Send, you have this long to take a message back."
                onPick={(v) => set('undoSendSecs', v)}
              />
            </Group>
            <Group title="Notifications">
              <Check
                label="Show a notification when new mail arrives"
                checked={settings.notifications}
                onToggle={(on) => set('notifications', on)}
              />
              <div className="settings__row">
                <Check
                  label="Play a sound with new mail"
                  checked={settings.sound}
                  disabled={!settings.notifications}
                  onToggle={(on) => set('sound', on)}
                />
                <button type="button" className="btn btn--small" onClick={() => playChime({ force: true })}>
                  Play sound
                </button>
              </div>
              <Check
                label="Remind me before calendar events"
                checked={settings.eventReminders}
                onToggle={(on) => set('eventReminders', on)}
              />
              <Pick
                label="Reminder for new events"
                choices={NEW_EVENT_REMINDERS}
                value={settings.defaultReminderMins}
                onPick={(v) => set('defaultReminderMins', v)}
              />
              <p className="settings__hint">
                If nothing appears, check that notifications are allowed for Tovik Mail in your system settings.
              </p>
            </Group>
            {device.tray && (
              <Group title="On this computer">
                <Check
                  label="Keep running in the tray when the window is closed"
                  checked={settings.closeToTray}
                  onToggle={(on) => set('closeToTray', on)}
                />
                {device.startAtLogin && (
                  <Check
                    label="Open Tovik Mail when I sign in to this computer"
                    checked={settings.startAtLogin}
                    onToggle={(on) => set('startAtLogin', on)}
                  />
                )}
                <p className="settings__hint">
                  {'In the tray, Tovik Mail keeps checking for mail and showing notifications. Quit it from the tray icon.' +
                    (device.startAtLogin ? ' At sign-in it opens straight into the tray.' : '')}
                </p>
              </Group>
            )}
          </fieldset>
        )}
        {accounts.length > 0 && (
          <Group title="Automatic replies">
            <OutOfOffice accounts={accounts} />
          </Group>
        )}
        <Group title="Accounts">
          {accounts.map((a) => (
            <AccountRow key={a.id} account={a} onAccountsChanged={onAccountsChanged} />
          ))}
          <div>
            <button type="button" className="btn" onClick={onAddAccount}>
              <Icon name="plus" size={16} />
              Add account
            </button>
          </div>
        </Group>
      </div>
    </div>
  )
}
