// The mailboxes: New message, the unified views over every account, one group per account with its
// folder tree, and the other screens.
import type { Account, Folder } from '../../api/types'
import { Icon } from '../../ui/Icon'
import { buildFolderTree, useCollapsedFolders } from './folderTree'
import { FolderItems } from './FolderItems'
import { NavButton } from './NavButton'
import { sameView, unifiedCounts, type MailView } from './selectors'
import { useOpenAccount } from './useOpenAccount'

export interface SidebarProps {
  view: MailView
  accounts: readonly Account[]
  folders: ReadonlyMap<string, readonly Folder[]>
  outboxCount: number
  onView: (view: MailView) => void
  onCompose: () => void
  onSettings: () => void
  onContacts: () => void
  onCalendar: () => void
  onManageFolders: (accountId: string) => void
  onAddAccount: () => void
}

export function Sidebar(props: SidebarProps) {
  const { view, accounts, folders, outboxCount, onView } = props
  const all = [...folders.values()].flat()
  const counts = unifiedCounts(all)
  const { collapsed, toggle } = useCollapsedFolders()
  const [openId, setOpenId] = useOpenAccount(view, accounts)

  const unified = (role: 'inbox' | 'drafts' | 'sent'): MailView => ({ kind: 'unified', role })

  return (
    <nav className="sidebar" aria-label="Mailboxes">
      <button type="button" className="btn btn--primary sidebar__compose" onClick={props.onCompose}>
        <Icon name="pen" />
        New message
      </button>
      <div className="sidebar__scroll">
        <section className="sidebar__group">
          <h2 className="sidebar__heading">All accounts</h2>
          <NavButton
            icon="inbox"
            label="Inbox"
            count={counts.inboxUnread}
            suffix="unread"
            current={sameView(view, unified('inbox'))}
            onClick={() => onView(unified('inbox'))}
          />
          <NavButton
            icon="outbox"
            label="Outbox"
            count={outboxCount}
            suffix="waiting"
            badge
            current={view.kind === 'outbox'}
            onClick={() => onView({ kind: 'outbox' })}
          />
          <NavButton
            icon="drafts"
            label="Drafts"
            count={counts.drafts}
            current={sameView(view, unified('drafts'))}
            onClick={() => onView(unified('drafts'))}
          />
          <NavButton icon="sent" label="Sent" current={sameView(view, unified('sent'))} onClick={() => onView(unified('sent'))} />
        </section>
        {accounts.map((account) => {
          const own = folders.get(account.id) ?? []
          const expanded = openId === account.id
          const inbox = own.find((f) => f.role === 'inbox')
          const unread = inbox?.unread ?? 0
          const name = account.displayName || account.email
          return (
            <section key={account.id} className="sidebar__group">
              <button
                type="button"
                className="sidebar__account"
                aria-expanded={expanded}
                aria-label={`${name} (${account.email})${unread > 0 ? `, ${unread} unread` : ''}`}
                onClick={() => {
                  if (expanded) {
                    setOpenId(null)
                    return
                  }
                  setOpenId(account.id)
                  if (inbox) onView({ kind: 'folder', accountId: account.id, folderId: inbox.id })
                }}
              >
                <span className="sidebar__dot" style={{ background: account.color }} />
                <span className="sidebar__who">
                  <span className="sidebar__name">{name}</span>
                  <span className="sidebar__email">{account.email}</span>
                </span>
                {!expanded && unread > 0 && <span className="nav-item__count">{unread}</span>}
                <span className={expanded ? 'sidebar__chevron' : 'sidebar__chevron sidebar__chevron--collapsed'}>
                  <Icon name="chevron" size={16} />
                </span>
              </button>
              {expanded && (
                <>
                  <FolderItems
                    nodes={buildFolderTree(account.id, own)}
                    view={view}
                    collapsed={collapsed}
                    onToggle={toggle}
                    onChoose={(f) => onView({ kind: 'folder', accountId: f.accountId, folderId: f.id })}
                  />
                  <button type="button" className="nav-item nav-item--quiet" onClick={() => props.onManageFolders(account.id)}>
                    <Icon name="folder" />
                    <span className="nav-item__label">Manage folders</span>
                  </button>
                </>
              )}
            </section>
          )
        })}
        <section className="sidebar__group">
          <button type="button" className="nav-item nav-item--dashed" onClick={props.onAddAccount}>
            <Icon name="plus" />
            <span className="nav-item__label">Add account</span>
          </button>
          <NavButton icon="calendar" label="Calendar" onClick={props.onCalendar} />
          <NavButton icon="people" label="Contacts" onClick={props.onContacts} />
          <NavButton icon="settings" label="Settings" onClick={props.onSettings} />
        </section>
      </div>
    </nav>
  )
}
