// The interface's one top-level component: it holds every piece of application-wide state, decides
// what the window shows, handles the back end's events and the keyboard shortcuts, and hands data
// and callbacks to the screens, which keep view state only.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { errorTitle, toAppError } from '../api/errors'
import { useMailApi } from '../api/MailApiContext'
import type {
  Account,
  AppError,
  Focus,
  Folder,
  MessageDetail,
  MessageListItem,
  OutboxEntry,
  ReadFilter,
  Settings,
  SyncStatus,
} from '../api/types'
import { AddAccountForm } from '../features/accounts/AddAccountForm'
import { Welcome } from '../features/accounts/Welcome'
import { useAttachmentViewer } from '../features/attachments/useAttachmentViewer'
import { ComposeView } from '../features/compose/ComposeView'
import { MessageList } from '../features/mailbox/MessageList'
import {
  applyOverrides,
  INBOX_VIEW,
  neighbourAfterRemoval,
  resolveSelection,
  viewInfo,
  viewQuery,
  withPinned,
  type MailView,
  type Override,
} from '../features/mailbox/selectors'
import { Sidebar } from '../features/mailbox/Sidebar'
import { useMessagePage } from '../features/mailbox/useMessagePage'
import { playChime } from '../features/notifications/chime'
import { ReadingPane } from '../features/reader/ReadingPane'
import { isActive } from '../features/outbox/outboxCopy'
import { OutboxView } from '../features/outbox/OutboxView'
import { HelpSheet } from '../features/shortcuts/HelpSheet'
import { shortcutFor, type ShortcutAction } from '../features/shortcuts/shortcuts'
import { UpdateBanner } from '../features/updates/UpdateBanner'
import { nowSeconds } from '../lib/format'
import { useDebounced } from '../lib/useDebounced'
import { useMailEvent } from '../lib/useEvent'
import { useWakeSync, useWindowBack } from '../lib/useWakeSync'
import { useTheme } from '../theme/useTheme'
import { ConfirmDialog } from '../ui/ConfirmDialog'
import { Icon } from '../ui/Icon'
import { Logo } from '../ui/Logo'
import { recipientLine } from './recipientLine'
import { CalendarView, ContactsView, ManageFolders, preloadScreens, SettingsView } from './screens'
import { StatusBar } from './StatusBar'
import { syncSummary } from './sync'
import { TopBar } from './TopBar'
import { useComposeFlow } from './useComposeFlow'
import { usePhone, usePhoneBack } from './usePhone'

export type Screen = 'mail' | 'compose' | 'settings' | 'contacts' | 'calendar' | 'addAccount'

export interface Notice {
  tone: 'error' | 'info'
  title: string
  text: string
  sticky?: boolean
  action?: { label: string; run: () => void }
}

export const NOTICE_MS = 4000
export const SEARCH_DEBOUNCE_MS = 300
/** How long after the accounts first load the other screens' scripts are fetched. */
export const PRELOAD_AFTER_MS = 1000

export const DEFAULT_SETTINGS: Settings = {
  theme: 'system',
  remoteImages: 'block',
  notifications: false,
  sound: false,
  undoSendSecs: 5,
  markRead: 'open',
  threads: true,
  focusedInbox: false,
  checkEveryMins: 2,
  markReadDelaySecs: 3,
  eventReminders: true,
  defaultReminderMins: 15,
  closeToTray: true,
  startAtLogin: false,
  device: { tray: false, startAtLogin: false },
}

const SCREEN_TITLES: Record<Exclude<Screen, 'mail'>, string> = {
  compose: 'New message',
  settings: 'Settings',
  contacts: 'Contacts',
  calendar: 'Calendar',
  addAccount: 'Add account',
}

/** The ids a row stands for: its conversation's, else its own. */
function rowIds(item: MessageListItem): string[] {
  return item.threadIds && item.threadIds.length > 0 ? item.threadIds : [item.id]
}

function errorNotice(failure: string, error: unknown): Notice {
  const e = toAppError(error)
  return { tone: 'error', title: `${failure}: ${errorTitle(e.kind)}`, text: e.message }
}

interface AccountsState {
  /** The last list that loaded; null until one did. */
  list: Account[] | null
  loading: boolean
  error: AppError | null
}

export function Shell({ now = nowSeconds }: { now?: () => number }) {
  const api = useMailApi()
  const phone = usePhone()
  const [revision, setRevision] = useState(0)
  const refresh = useCallback(() => setRevision((r) => r + 1), [])
  const [notice, setNotice] = useState<Notice | null>(null)

  // ---- accounts, folders, settings, outbox, sync status ----
  const [accountsState, setAccountsState] = useState<AccountsState>({ list: null, loading: true, error: null })
  const loadedAccounts = useRef(false)
  useEffect(() => {
    let current = true
    setAccountsState((s) => ({ ...s, loading: true }))
    api.listAccounts().then(
      (list) => {
        if (!current) return
        loadedAccounts.current = true
        setAccountsState({ list, loading: false, error: null })
      },
      (error: unknown) => {
        if (!current) return
        const e = toAppError(error)
        setAccountsState((s) => ({ list: s.list, loading: false, error: { kind: e.kind, message: e.message } }))
        // Once accounts loaded, a failed reload keeps them and says so rather than closing everything.
        if (loadedAccounts.current) setNotice(errorNotice('Could not load accounts', e))
      },
    )
    return () => {
      current = false
    }
  }, [api, revision])
  // The other screens' scripts come once the first screen has had its start.
  const listed = accountsState.list !== null
  useEffect(() => {
    if (!listed) return
    const timer = setTimeout(preloadScreens, PRELOAD_AFTER_MS)
    return () => clearTimeout(timer)
  }, [listed])
  const accounts = useMemo(() => accountsState.list ?? [], [accountsState.list])
  const accountKey = accounts.map((a) => a.id).join(',')

  const [foldersByAccount, setFolders] = useState<ReadonlyMap<string, Folder[]>>(new Map())
  useEffect(() => {
    let current = true
    const ids = accountKey === '' ? [] : accountKey.split(',')
    Promise.all(ids.map((id) => api.listFolders(id).catch(() => [] as Folder[]))).then((lists) => {
      if (current) setFolders(new Map(ids.map((id, i) => [id, lists[i]])))
    })
    return () => {
      current = false
    }
  }, [api, accountKey, revision])
  const allFolders = useMemo(() => [...foldersByAccount.values()].flat(), [foldersByAccount])

  const [settings, setSettings] = useState<Settings | null>(null)
  // Set while the shown record is the fallback after a failed load; the settings screen and the theme
  // switch then offer no control, so the fallback is never stored as the user's choice.
  const [settingsError, setSettingsError] = useState<AppError | null>(null)
  const settingsFailed = settingsError !== null
  // Raised by every new try; a failed load is tried again on "Try again" and when the user comes back.
  const [settingsTry, setSettingsTry] = useState(0)
  const settingsToastShown = useRef(false)
  useEffect(() => {
    let current = true
    api.getSettings().then(
      (s) => {
        if (!current) return
        setSettings(s)
        setSettingsError(null)
      },
      (error: unknown) => {
        if (!current) return
        const e = toAppError(error)
        setSettings(DEFAULT_SETTINGS)
        setSettingsError({ kind: e.kind, message: e.message })
        // The tries after the first say so on the settings screen, not in a toast each time.
        if (settingsToastShown.current) return
        settingsToastShown.current = true
        setNotice(errorNotice('Could not load settings', e))
      },
    )
    return () => {
      current = false
    }
  }, [api, settingsTry])
  const retrySettings = useCallback(() => {
    setSettings(null)
    setSettingsError(null)
    setSettingsTry((n) => n + 1)
  }, [])
  useWindowBack(retrySettings, settingsFailed)

  const [outbox, setOutbox] = useState<OutboxEntry[] | null>(null)
  // The last load's failure; the Outbox view shows it while no list ever arrived.
  const [outboxError, setOutboxError] = useState<AppError | null>(null)
  useEffect(() => {
    let current = true
    api.listOutbox().then(
      (entries) => {
        if (!current) return
        setOutbox(entries)
        setOutboxError(null)
      },
      (error: unknown) => {
        if (!current) return
        const e = toAppError(error)
        setOutboxError({ kind: e.kind, message: e.message })
        setNotice(errorNotice('Could not load the Outbox', e))
      },
    )
    return () => {
      current = false
    }
  }, [api, revision])

  const [sync, setSync] = useState<ReadonlyMap<string, SyncStatus>>(new Map())

  // ---- what the mail screen shows ----
  const [screen, setScreen] = useState<Screen>('mail')
  const [view, setView] = useState<MailView>(INBOX_VIEW)
  const [filter, setFilter] = useState<ReadFilter>('all')
  const [searchInput, setSearchInput] = useState('')
  const search = useDebounced(searchInput, SEARCH_DEBOUNCE_MS)
  const [focusTab, setFocusTab] = useState<Focus>('focused')
  const [overrides, setOverrides] = useState<ReadonlyMap<string, Override>>(new Map())
  const [selectedId, setSelectedId] = useState<string | null>(null)
  const [readPending, setReadPending] = useState<string | null>(null)
  const [pinned, setPinned] = useState<MessageListItem | null>(null)
  const [helpOpen, setHelpOpen] = useState(false)
  const [managing, setManaging] = useState<string | null>(null)
  const [drawerOpen, setDrawerOpen] = useState(false)
  const [confirmForever, setConfirmForever] = useState<MessageListItem | null>(null)
  const searchRef = useRef<HTMLInputElement>(null)
  const readerRef = useRef<HTMLElement>(null)

  const theme = useTheme(settings?.theme ?? 'system')
  const threads = settings?.threads ?? true
  const info = viewInfo(view, accounts, allFolders)
  const isInboxView =
    (view.kind === 'unified' && view.role === 'inbox') ||
    (view.kind === 'folder' && allFolders.some((f) => f.id === view.folderId && f.role === 'inbox'))
  const focusSplit = (settings?.focusedInbox ?? false) && isInboxView
  const base = viewQuery(view, filter, search)
  const query = base ? { ...base, threads, focus: focusSplit ? focusTab : null } : null
  const page = useMessagePage(api, query, revision)
  const pageVersion = useRef(page.version)
  pageVersion.current = page.version
  const filtering = filter !== 'all' || search.trim() !== ''
  // A reload capped at 200 rows may leave out the open row; it stays listed as a filter keeps it.
  const keepPinned = filtering || (pinned !== null && pinned.id === selectedId && page.hasMore)
  const items = applyOverrides(keepPinned ? withPinned(page.items, pinned) : page.items, overrides, page.version)
  const activeId = resolveSelection(items, selectedId)
  const active = items.find((i) => i.id === activeId) ?? null
  const roleOf = (item: MessageListItem) => allFolders.find((f) => f.id === item.folderId)?.role ?? info.role
  const outboxCount = (outbox ?? []).filter(isActive).length
  const summary = syncSummary(sync.values(), accounts)
  const reading = selectedId !== null && selectedId === activeId
  // The reading pane opens attachments here; another message opened ends the viewer.
  const attachments = useAttachmentViewer()
  const closeAttachment = attachments.close
  useEffect(() => {
    if (attachments.openFor !== null && attachments.openFor !== activeId) closeAttachment()
  }, [attachments.openFor, activeId, closeAttachment])

  // ---- events ----
  useMailEvent(api, 'mail://changed', refresh)
  useMailEvent(api, 'mail://accounts-changed', refresh)
  useMailEvent(api, 'mail://outbox-changed', (p) => setOutbox(p.entries))
  // The first pass of a new account stores its folders but sends "mail://changed" only for folders
  // whose messages changed: an empty mailbox would keep an empty folder list. A pass that ends well
  // after anything else reloads what is shown.
  const lastState = useRef<ReadonlyMap<string, SyncStatus['state']>>(new Map())
  useMailEvent(api, 'mail://sync-status', (status) => {
    const before = lastState.current.get(status.accountId)
    lastState.current = new Map(lastState.current).set(status.accountId, status.state)
    setSync((m) => new Map(m).set(status.accountId, status))
    if (status.state === 'idle' && before !== 'idle') refresh()
  })
  useMailEvent(api, 'mail://new-mail', () => {
    refresh()
    if (settings?.notifications && settings.sound) playChime()
  })
  useWakeSync(() => api.syncNow(null))
  const syncAll = useCallback(() => api.syncNow(null), [api])

  // ---- toasts ----
  useEffect(() => {
    if (!notice || notice.tone !== 'info' || notice.sticky) return
    const timer = setTimeout(() => setNotice((n) => (n === notice ? null : n)), NOTICE_MS)
    return () => clearTimeout(timer)
  }, [notice])

  // ---- settings ----
  const changeSettings = (next: Settings) => {
    const before = settings
    setSettings(next)
    api.setSettings(next).then(
      (saved) => {
        setSettings(saved)
        setSettingsError(null)
      },
      (error: unknown) => {
        setSettings(before)
        setNotice(errorNotice('Could not save settings', error))
      },
    )
  }
  const toggleTheme = () => {
    if (!settings || settingsFailed) return
    changeSettings({ ...settings, theme: theme === 'dark' ? 'light' : 'dark' })
  }

  // ---- optimistic changes and the actions ----
  const optimistic = (
    ids: string[],
    change: Omit<Override, 'version' | 'settled'>,
    command: () => Promise<unknown>,
    failure: string,
    undo?: () => void,
  ) => {
    const version = pageVersion.current
    setOverrides((m) => {
      const next = new Map(m)
      for (const id of ids) next.set(id, { ...change, version, settled: false })
      return next
    })
    command().then(
      () => {
        setOverrides((m) => {
          const next = new Map(m)
          for (const id of ids) {
            const o = next.get(id)
            if (o) next.set(id, { ...o, settled: true, version: pageVersion.current })
          }
          return next
        })
        refresh()
      },
      (error: unknown) => {
        setOverrides((m) => {
          const next = new Map(m)
          for (const id of ids) next.delete(id)
          return next
        })
        undo?.()
        setNotice(errorNotice(failure, error))
      },
    )
  }

  const markRead = (item: MessageListItem) =>
    optimistic(rowIds(item), { unread: false }, () => api.setFlags(rowIds(item), { seen: true }), 'Could not mark as read')

  const openMessage = (id: string) => {
    setSelectedId(id)
    const item = items.find((i) => i.id === id)
    if (!item) return
    setPinned(item)
    if (!item.unread) return
    const rule = settings?.markRead ?? 'open'
    if (rule === 'open') markRead(item)
    else if (rule === 'delay') setReadPending(id)
  }

  useEffect(() => {
    if (readPending === null || readPending !== activeId) return
    const item = items.find((i) => i.id === readPending)
    if (!item) return
    const timer = setTimeout(() => {
      setReadPending(null)
      markRead(item)
    }, (settings?.markReadDelaySecs ?? 3) * 1000)
    return () => clearTimeout(timer)
    // Only a change of the pending or active message restarts the wait.
  }, [readPending, activeId])

  const clearSelection = () => {
    setSelectedId(null)
    setPinned(null)
  }

  const removeRow = (item: MessageListItem, how: 'archive' | 'trash') => {
    const ids = rowIds(item)
    setSelectedId(phone ? null : neighbourAfterRemoval(items, item.id))
    setPinned(null)
    const reselect = () => setSelectedId(item.id)
    optimistic(
      ids,
      { removed: true },
      () => api.moveMessages(ids, { role: how }),
      how === 'archive' ? 'Could not archive' : 'Could not delete',
      reselect,
    )
    const undo = () => {
      setNotice(null)
      optimistic(ids, { removed: false }, () => api.moveMessages(ids, { folderId: item.folderId }), 'Could not undo')
    }
    setNotice({
      tone: 'info',
      title: how === 'archive' ? 'Archived' : 'Moved to Trash',
      text: item.subject || '(no subject)',
      action: { label: 'Undo', run: undo },
    })
  }

  const deleteForever = (item: MessageListItem) => {
    const ids = rowIds(item)
    setSelectedId(phone ? null : neighbourAfterRemoval(items, item.id))
    setPinned(null)
    optimistic(ids, { removed: true }, () => api.deleteForever(ids), 'Could not delete', () => setSelectedId(item.id))
  }

  const archive = (item: MessageListItem) => removeRow(item, 'archive')
  const remove = (item: MessageListItem) => {
    const role = roleOf(item)
    if (role === 'trash' || role === 'junk') setConfirmForever(item)
    else removeRow(item, 'trash')
  }
  const flag = (item: MessageListItem) =>
    optimistic([item.id], { flagged: !item.flagged }, () => api.setFlags([item.id], { flagged: !item.flagged }), 'Could not flag')
  const toggleRead = (item: MessageListItem) =>
    optimistic(
      rowIds(item),
      { unread: !item.unread },
      () => api.setFlags(rowIds(item), { seen: item.unread }),
      'Could not change read state',
    )

  // The message the reading pane shows, kept so the reply shortcuts can reach it.
  const loadedMessage = useRef<MessageDetail | null>(null)
  const focusRule = (sender: string, half: Focus) =>
    api.setFocusRule(sender, half, false).then(
      () => {
        clearSelection()
        refresh()
        setNotice({
          tone: 'info',
          title: half === 'other' ? 'Moved to Other' : 'Moved to Focused',
          text: `Mail from ${sender} will go there from now on.`,
        })
      },
      (error: unknown) => setNotice(errorNotice('Could not move', error)),
    )

  // ---- navigation ----
  const goToView = (next: MailView) => {
    setView(next)
    setFocusTab('focused')
    setFilter('all')
    clearSelection()
    setScreen('mail')
  }
  // ---- composing and sending ----
  const flow = useComposeFlow({
    api,
    accounts,
    viewAccountId: view.kind === 'folder' ? view.accountId : null,
    composing: screen === 'compose',
    setScreen,
    showError: (failure, error) => setNotice(errorNotice(failure, error)),
    refresh,
  })
  const { writeTo, newMessage: openCompose } = flow
  // Every sidebar choice closes the phone drawer; leaving compose with changes asks first.
  const fromDrawer = <A extends unknown[]>(act: (...args: A) => void) => (...args: A) => {
    setDrawerOpen(false)
    flow.composer.leave(() => act(...args))
  }
  const findMail = (address: string) => {
    setSearchInput(address)
    goToView(INBOX_VIEW)
  }
  // A click on a new-mail notification: its one message in the Inbox, or the Inbox itself.
  useMailEvent(api, 'mail://open-message', ({ messageId }) => {
    flow.composer.leave(() => {
      setSearchInput('')
      goToView(INBOX_VIEW)
      if (messageId !== null) setSelectedId(messageId)
    })
  })

  // ---- keyboard shortcuts: one listener for the shell's life, reading the newest state ----
  const onShortcut = useRef<(action: ShortcutAction) => void>(() => undefined)
  useLayoutEffect(() => {
    onShortcut.current = (action) => {
      if (helpOpen || confirmForever || managing) return
      if (action === 'close') {
        if (screen !== 'mail' && screen !== 'compose') setScreen('mail')
        return
      }
      if (screen !== 'mail') return
      if (action === 'help') return setHelpOpen(true)
      if (action === 'search') return searchRef.current?.focus()
      if (action === 'compose') return openCompose()
      if (view.kind === 'outbox') return
      if (action === 'next' || action === 'previous') {
        const at = items.findIndex((i) => i.id === activeId)
        const target = items[action === 'next' ? at + 1 : at - 1]
        if (target) openMessage(target.id)
        else if (action === 'next' && page.hasMore) page.loadMore()
        return
      }
      if (action === 'open') return readerRef.current?.focus()
      if (!active) return
      const role = roleOf(active)
      if (action === 'archive' && !['archive', 'trash', 'junk', 'drafts'].includes(role ?? '')) archive(active)
      else if (action === 'delete') remove(active)
      else if (action === 'flag') flag(active)
      else if (action === 'toggleRead') toggleRead(active)
      const loaded = loadedMessage.current?.id === active.id && role !== 'drafts' ? loadedMessage.current : null
      if (loaded && (action === 'reply' || action === 'replyAll')) flow.reply(loaded, action === 'replyAll')
      else if (loaded && action === 'forward') flow.forward(loaded)
    }
  })
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor(event)
      if (!action) return
      // A screen that used Escape itself (the calendar's editor going back to its day list) keeps it.
      if (action === 'close' && event.defaultPrevented) return
      if (action !== 'close') event.preventDefault()
      onShortcut.current(action)
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [])

  // The calendar goes back a step on Escape (editor or event to its day list); only when it had
  // nothing to go back to does Back leave the screen.
  const backInCalendar = () => {
    const root = document.querySelector('[data-calendar-root]')
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    if (!root || root.dispatchEvent(escape)) setScreen('mail')
  }

  // Back in compose is compose's own Escape, sent to where the keyboard is inside its form.
  const backInCompose = () => {
    const form = document.querySelector<HTMLFormElement>('.compose__form')
    const focused = document.activeElement
    const target = form && focused instanceof HTMLElement && form.contains(focused) ? focused : form
    target?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
  }

  // ---- phone layout ----
  const backDepth = (drawerOpen ? 1 : 0) + (screen !== 'mail' ? 1 : 0) + (reading ? 1 : 0)
  usePhoneBack(backDepth, () => {
    if (drawerOpen) setDrawerOpen(false)
    else if (screen === 'calendar') backInCalendar()
    else if (screen === 'compose') backInCompose()
    else if (screen !== 'mail') setScreen('mail')
    else clearSelection()
  })

  // ---- splashes ----
  if (accountsState.list === null) {
    if (accountsState.error && !accountsState.loading) {
      return (
        <div className="splash" role="alert">
          <Logo />
          <h1 className="splash__title">Tovik Mail could not start</h1>
          <p>{accountsState.error.message}</p>
          <button type="button" className="btn btn--primary" onClick={refresh}>
            Try again
          </button>
        </div>
      )
    }
    return (
      <div className="splash" role="status" aria-busy="true">
        <Logo />
        <p>Loading Tovik Mail</p>
      </div>
    )
  }
  // An account added on the welcome screen or the add-account panel: reload and show the unified Inbox.
  const accountAdded = () => {
    refresh()
    goToView(INBOX_VIEW)
  }
  if (accounts.length === 0) return <Welcome onAdded={accountAdded} />

  const sidebar = (
    <Sidebar
      view={view}
      accounts={accounts}
      folders={foldersByAccount}
      outboxCount={outboxCount}
      onView={fromDrawer(goToView)}
      onCompose={fromDrawer(openCompose)}
      onSettings={fromDrawer(() => setScreen('settings'))}
      onContacts={fromDrawer(() => setScreen('contacts'))}
      onCalendar={fromDrawer(() => setScreen('calendar'))}
      onManageFolders={fromDrawer((id: string) => setManaging(id))}
      onAddAccount={fromDrawer(() => setScreen('addAccount'))}
    />
  )
  const managed = managing === null ? undefined : accounts.find((a) => a.id === managing)
  // A followed send takes the toast's place; an ordinary toast waits behind it.
  const toast = flow.toast ?? notice
  const showList = !phone || !reading

  return (
    <div className={screen === 'mail' && reading ? 'app app--reading' : 'app'}>
      <TopBar
        search={searchInput}
        searchRef={searchRef}
        summary={summary}
        theme={theme}
        phone={phone}
        themeReady={settings !== null && !settingsFailed}
        onSearch={(text) => {
          setSearchInput(text)
          clearSelection()
        }}
        onSync={syncAll}
        onToggleTheme={toggleTheme}
        onHelp={() => setHelpOpen(true)}
        onMenu={() => setDrawerOpen(true)}
      />
      <UpdateBanner />
      <div className="workspace">
        {phone ? (
          drawerOpen && (
            <div className="drawer">
              {sidebar}
              <button type="button" className="drawer__close" aria-label="Close menu" onClick={() => setDrawerOpen(false)} />
            </div>
          )
        ) : (
          sidebar
        )}
        <Suspense fallback={null}>
          {screen === 'calendar' ? (
            <CalendarView
              accounts={accounts}
              phone={phone}
              onClose={() => setScreen('mail')}
              onWrite={writeTo}
              defaultReminder={settings?.defaultReminderMins ?? 15}
            />
          ) : screen === 'contacts' ? (
            <ContactsView
              accounts={accounts}
              phone={phone}
              onClose={() => setScreen('mail')}
              onWrite={(name, address) => writeTo(recipientLine(name, address))}
              onFindMail={findMail}
            />
          ) : screen === 'settings' ? (
            <SettingsView
              settings={settings ?? DEFAULT_SETTINGS}
              load={settings === null ? 'loading' : settingsFailed ? 'failed' : 'ready'}
              loadError={settingsError?.message}
              onRetry={retrySettings}
              accounts={accounts}
              onChange={changeSettings}
              onAccountsChanged={refresh}
              onAddAccount={() => setScreen('addAccount')}
              onClose={() => setScreen('mail')}
            />
          ) : screen === 'addAccount' ? (
            <section className="add-account-panel" aria-label={SCREEN_TITLES.addAccount}>
              <h1 className="visually-hidden">{SCREEN_TITLES.addAccount}</h1>
              <div className="add-account-panel__box">
                <AddAccountForm onAdded={accountAdded} onCancel={() => setScreen('mail')} />
              </div>
            </section>
          ) : screen === 'compose' && flow.composer.opened ? (
            <ComposeView
              key={flow.composer.opened.key}
              initial={flow.composer.opened.draft}
              attachmentsFrom={flow.composer.opened.attachmentsFrom}
              title={flow.composer.opened.title}
              addSignature={flow.composer.opened.signature}
              accounts={accounts}
              offlineNote={summary.tone === 'warn' || summary.tone === 'error'}
              onClose={flow.composer.closed}
              onSent={flow.sent}
              onChanges={flow.composer.onChanges}
              closeRequest={flow.composer.closeRequest}
              onKeepEditing={flow.composer.onKeepEditing}
            />
          ) : view.kind === 'outbox' ? (
            <OutboxView
              entries={outbox}
              loadError={outboxError}
              onRetry={refresh}
              accounts={accounts}
              now={now()}
              onEdit={flow.editFromOutbox}
            />
          ) : (
            <>
              {showList && (
                <MessageList
                  title={info.title}
                  subtitle={info.subtitle}
                  role={info.role}
                  status={page.status}
                  items={items}
                  total={page.total}
                  error={page.error}
                  filtered={filtering}
                  filter={filter}
                  selectedId={activeId}
                  accounts={accounts}
                  now={now()}
                  hasMore={page.hasMore}
                  loadingMore={page.loadingMore}
                  focus={focusSplit ? focusTab : null}
                  onFilter={(f) => {
                    setFilter(f)
                    clearSelection()
                  }}
                  onFocus={(half) => {
                    setFocusTab(half)
                    clearSelection()
                  }}
                  onSelect={openMessage}
                  onLoadMore={page.loadMore}
                  onRetry={refresh}
                  onRefresh={phone ? syncAll : undefined}
                />
              )}
              {(!phone || reading) && (
                <ReadingPane
                  ref={readerRef}
                  item={active}
                  account={active ? accounts.find((a) => a.id === active.accountId) : undefined}
                  role={active ? roleOf(active) : null}
                  alwaysLoadImages={settings?.remoteImages === 'allow'}
                  theme={theme}
                  narrow={phone}
                  onBack={clearSelection}
                  focusTab={focusSplit ? focusTab : null}
                  onFocusRule={focusRule}
                  onLoaded={(message) => (loadedMessage.current = message)}
                  onReply={flow.reply}
                  onForward={flow.forward}
                  onEdit={flow.editDraft}
                  onArchive={archive}
                  onDelete={remove}
                  onDeleteForever={setConfirmForever}
                  onToggleFlag={flag}
                  onToggleRead={toggleRead}
                  onPreviewAttachment={attachments.open}
                />
              )}
            </>
          )}
        </Suspense>
        {phone && screen === 'mail' && !reading && view.kind !== 'outbox' && (
          <button type="button" className="fab" aria-label="New message" onClick={openCompose}>
            <Icon name="pen" />
          </button>
        )}
      </div>
      <StatusBar summary={summary} outboxCount={outboxCount} accountCount={accounts.length} />
      {toast && (
        <div className={toast.tone === 'error' ? 'toast toast--error' : 'toast'} role={toast.tone === 'error' ? 'alert' : 'status'}>
          <p className="toast__title">{toast.title}</p>
          <p className="toast__text">{toast.text}</p>
          <div className="toast__actions">
            {toast.action && (
              <button type="button" className="btn btn--small" onClick={toast.action.run}>
                {toast.action.label}
              </button>
            )}
            <button
              type="button"
              className="icon-btn toast__close"
              aria-label="Dismiss"
              onClick={() => {
                setNotice(null)
                flow.clearSend()
              }}
            >
              <Icon name="close" size={16} />
            </button>
          </div>
        </div>
      )}
      <Suspense fallback={null}>
        {managed && (
          <ManageFolders account={managed} folders={foldersByAccount.get(managed.id) ?? []} onClose={() => setManaging(null)} />
        )}
        {helpOpen && <HelpSheet onClose={() => setHelpOpen(false)} />}
      </Suspense>
      {attachments.viewer}
      {confirmForever && (
        <ConfirmDialog
          title="Delete forever?"
          description="This message is removed from the server and cannot be recovered."
          confirmLabel="Delete forever"
          danger
          onConfirm={() => {
            const item = confirmForever
            setConfirmForever(null)
            deleteForever(item)
          }}
          onCancel={() => setConfirmForever(null)}
        />
      )}
    </div>
  )
}
