// The top bar: the folder menu (phones), the brand, the search box, the connection pill, check now,
// the theme switch and the shortcuts sheet.
import { useState, type RefObject } from 'react'
import type { Theme } from '../theme/useTheme'
import { Icon } from '../ui/Icon'
import { Logo } from '../ui/Logo'
import type { SyncSummary } from './sync'

export interface TopBarProps {
  search: string
  searchRef: RefObject<HTMLInputElement | null>
  summary: SyncSummary
  theme: Theme
  phone: boolean
  /** The theme switch waits for the stored settings, so it never stores fallbacks. */
  themeReady: boolean
  onSearch: (text: string) => void
  onSync: () => Promise<unknown>
  onToggleTheme: () => void
  onHelp: () => void
  onMenu: () => void
}

export function TopBar(props: TopBarProps) {
  const { summary, theme, phone } = props
  const [syncing, setSyncing] = useState(false)
  const toLight = theme === 'dark'
  const sync = () => {
    setSyncing(true)
    props
      .onSync()
      .catch(() => undefined)
      .then(() => setSyncing(false))
  }
  return (
    <header className="topbar">
      {phone && (
        <button type="button" className="icon-btn" aria-label="Folders and accounts" onClick={props.onMenu}>
          <Icon name="menu" />
        </button>
      )}
      <div className="topbar__brand">
        <Logo />
        <span className="brand__name">Tovik Mail</span>
      </div>
      <div className="topbar__search" role="search">
        <label className="search" htmlFor="search">
          <Icon name="search" />
          <span className="visually-hidden">Search mail</span>
          <input
            id="search"
            ref={props.searchRef}
            type="search"
            className="search__input"
            placeholder={phone ? 'Search mail' : 'Search mail, people, attachments'}
            value={props.search}
            onChange={(e) => props.onSearch(e.target.value)}
          />
          <kbd className="kbd">/</kbd>
        </label>
      </div>
      <div className="topbar__actions">
        {summary.pill && (
          <span className={`pill pill--${summary.tone}`} role="status" title={summary.status}>
            <Icon name="signal" size={16} />
            {summary.pill}
          </span>
        )}
        <button type="button" className="icon-btn" aria-label={syncing ? 'Syncing' : 'Check for new mail'} title="Check for new mail" disabled={syncing} onClick={sync}>
          <Icon name="sync" />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label={toLight ? 'Switch to light mode' : 'Switch to dark mode'}
          title={toLight ? 'Switch to light mode' : 'Switch to dark mode'}
          disabled={!props.themeReady}
          onClick={props.onToggleTheme}
        >
          <Icon name={toLight ? 'sun' : 'moon'} />
        </button>
        <button type="button" className="icon-btn topbar__help" aria-label="Keyboard shortcuts" title="Keyboard shortcuts (?)" onClick={props.onHelp}>
          <Icon name="keyboard" />
        </button>
      </div>
    </header>
  )
}
