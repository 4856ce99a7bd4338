// One item of the sidebar: icon, label, and a count that screen readers hear with its meaning.
import { Icon, type IconName } from '../../ui/Icon'

export interface NavButtonProps {
  icon: IconName
  label: string
  count?: number
  /** Read after the count by screen readers only, such as "unread". */
  suffix?: string
  badge?: boolean
  current?: boolean
  indent?: number
  onClick: () => void
}

export function NavButton({ icon, label, count, suffix, badge = false, current = false, indent, onClick }: NavButtonProps) {
  const shown = count !== undefined && count > 0
  return (
    <button
      type="button"
      className={current ? 'nav-item nav-item--current' : 'nav-item'}
      aria-current={current ? 'page' : undefined}
      style={indent === undefined ? undefined : { paddingLeft: indent }}
      onClick={onClick}
    >
      <Icon name={icon} />
      <span className="nav-item__label">{label}</span>
      {shown && (
        <span className={badge ? 'nav-item__count nav-item__count--badge' : 'nav-item__count'}>
          {' '}
          {count}
          {suffix && <span className="visually-hidden"> {suffix}</span>}
        </span>
      )}
    </button>
  )
}
