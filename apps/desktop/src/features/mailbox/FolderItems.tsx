// One level of an account's folder tree; a node with children can be collapsed, which is remembered.
import type { Folder } from '../../api/types'
import { Icon } from '../../ui/Icon'
import type { FolderNode } from './folderTree'
import { NavButton } from './NavButton'
import { ROLE_ICONS, type MailView } from './selectors'

const UNCOUNTED = new Set(['drafts', 'sent', 'trash'])

export interface FolderItemsProps {
  nodes: FolderNode[]
  view: MailView
  depth?: number
  label?: string
  collapsed: ReadonlySet<string>
  onToggle: (key: string) => void
  onChoose: (folder: Folder) => void
}

export function FolderItems({ nodes, view, depth = 0, label, collapsed, onToggle, onChoose }: FolderItemsProps) {
  const indent = 10 + 18 * depth
  return (
    <ul className="folder-items" aria-label={label}>
      {nodes.map((node) => {
        const expanded = !collapsed.has(node.key)
        const folder = node.folder
        return (
          <li key={node.key}>
            <div className="folder-items__row">
              {folder ? (
                <NavButton
                  icon={ROLE_ICONS[folder.role]}
                  label={node.label}
                  count={UNCOUNTED.has(folder.role) ? undefined : folder.unread}
                  suffix="unread"
                  indent={indent}
                  current={view.kind === 'folder' && view.folderId === folder.id && view.accountId === folder.accountId}
                  onClick={() => onChoose(folder)}
                />
              ) : (
                <span className="nav-item nav-item--container" style={{ paddingLeft: indent }}>
                  <Icon name="folder" />
                  <span className="nav-item__label">{node.label}</span>
                </span>
              )}
              {node.children.length > 0 && (
                <button
                  type="button"
                  className={expanded ? 'folder-items__toggle' : 'folder-items__toggle folder-items__toggle--collapsed'}
                  aria-label={`${expanded ? 'Collapse' : 'Expand'} ${node.label}`}
                  aria-expanded={expanded}
                  onClick={() => onToggle(node.key)}
                >
                  <Icon name="chevron" size={16} />
                </button>
              )}
            </div>
            {expanded && node.children.length > 0 && (
              <FolderItems
                nodes={node.children}
                view={view}
                depth={depth + 1}
                label={`${node.label} folders`}
                collapsed={collapsed}
                onToggle={onToggle}
                onChoose={onChoose}
              />
            )}
          </li>
        )
      })}
    </ul>
  )
}
