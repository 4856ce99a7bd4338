// The third column of the mail screen (on phones the whole screen while a message is open): the
// chosen message's actions, head, blocked-picture bar, invitation card, attachments, earlier messages,
// body and quick reply. It loads the message itself and hands every change of the mailbox back to
// the shell through its callbacks. All per-message state starts afresh with each opened message.
import { forwardRef, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AppError, AttachmentMeta, Focus, FolderRole, MessageDetail, MessageListItem } from '../../api/types'
import { formatListTime, formatLongDate, nowSeconds } from '../../lib/format'
import { printMessage } from '../../lib/print'
import { useLoad } from '../../lib/useLoad'
import { Avatar } from '../../ui/Avatar'
import { Icon, type IconName } from '../../ui/Icon'
import { Modal } from '../../ui/Modal'
import { InvitationCard } from '../calendar/InvitationCard'
import { formatMailboxes, toolbarActions, type MessageAction } from '../compose/seed'
import type { MailTheme } from './emailDocument'
import { Attachments } from './Attachments'
import { PaneMenu, type MenuAction } from './PaneMenu'
import { PlainText } from './PlainText'
import { QuickReply } from './QuickReply'
import { SandboxedHtml } from './SandboxedHtml'
import { ThreadHistory } from './ThreadHistory'
import './reader.css'

export interface ReadingPaneProps {
  item: MessageListItem | null
  account?: Account
  role: FolderRole | null
  alwaysLoadImages: boolean
  theme: MailTheme
  onLoaded?: (message: MessageDetail) => void
  narrow?: boolean
  onBack?: () => void
  focusTab?: Focus | null
  onFocusRule?: (sender: string, half: Focus) => void
  onReply: (message: MessageDetail, all: boolean) => void
  onForward: (message: MessageDetail) => void
  onEdit: (message: MessageDetail) => void
  onArchive: (item: MessageListItem) => void
  onDelete: (item: MessageListItem) => void
  onDeleteForever: (item: MessageListItem) => void
  onToggleFlag: (item: MessageListItem) => void
  onToggleRead: (item: MessageListItem) => void
  /** Opens a previewable attachment in the attachment viewer. */
  onPreviewAttachment?: (messageId: string, file: AttachmentMeta) => void
}

/** The reading area scrolls this far before the phone bar shows the subject. */
const SUBJECT_SCROLL_PX = 48

export const ReadingPane = forwardRef<HTMLElement, ReadingPaneProps>(function ReadingPane(props, ref) {
  const { item } = props
  return (
    <article ref={ref} className={props.narrow ? 'reader pane pane--narrow' : 'reader pane'} aria-label="Reading pane" tabIndex={-1}>
      {item ? (
        <OpenMessage key={item.id} {...props} item={item} />
      ) : (
        <div className="pane__empty">
          <Icon name="mail" size={48} />
          <p className="pane__empty-title">No message selected</p>
          <p>Pick a message from the list to read it here.</p>
        </div>
      )}
    </article>
  )
})

export function blockedText(n: number): string {
  return n === 1 ? '1 image was blocked to protect your privacy.' : `${n} images were blocked to protect your privacy.`
}

interface Notice {
  error: AppError | null
  text: string | null
}

const NO_NOTICE: Notice = { error: null, text: null }

function OpenMessage(props: ReadingPaneProps & { item: MessageListItem }) {
  const { item, account, role, theme, narrow = false } = props
  const api = useMailApi()
  const [showImages, setShowImages] = useState(false)
  const [ownColours, setOwnColours] = useState(false)
  const [notice, setNotice] = useState<Notice>(NO_NOTICE)
  const [source, setSource] = useState<string | null>(null)
  const [menuOpen, setMenuOpen] = useState(false)
  const [detailsOpen, setDetailsOpen] = useState(false)
  const [replyOpen, setReplyOpen] = useState(false)
  const [scrolled, setScrolled] = useState(false)
  const allowRemote = props.alwaysLoadImages || showImages
  const loaded = useLoad(`${item.id}:${allowRemote}`, 0, () => api.getMessage(item.id, allowRemote))
  const message = loaded.status === 'ready' ? loaded.value : null

  const onLoaded = useRef(props.onLoaded)
  useLayoutEffect(() => {
    onLoaded.current = props.onLoaded
  })
  useEffect(() => {
    if (message) onLoaded.current?.(message)
  }, [message])

  const fail = (error: unknown) => setNotice({ error: toAppError(error), text: null })
  const attempt = (work: () => Promise<unknown>) => {
    setNotice(NO_NOTICE)
    work().catch(fail)
  }
  const openLink = (url: string) => attempt(() => api.openExternal(url))

  const actions = toolbarActions(role)
  const has = (a: MessageAction) => actions.includes(a)

  if (loaded.status === 'loading') {
    return (
      <div className="pane__loading" aria-busy="true" aria-label="Loading message">
        <div className="placeholder placeholder--title" />
        <div className="placeholder" />
        <div className="placeholder placeholder--short" />
      </div>
    )
  }
  if (loaded.status === 'error' || !message) {
    return (
      <div className="pane__empty" role="alert">
        <Icon name="alert" size={48} />
        <p className="pane__empty-title">This message could not be opened</p>
        <p>{loaded.status === 'error' ? loaded.message : ''}</p>
      </div>
    )
  }

  const sender = message.from
  const senderLabel = sender ? sender.name || sender.address : 'Unknown sender'
  const fromMe = sender !== null && account !== undefined && sender.address.trim().toLowerCase() === account.email.trim().toLowerCase()
  const isHtml = message.html !== null
  const blocked = isHtml && message.blockedRemoteImages > 0 && !allowRemote ? message.blockedRemoteImages : 0
  const frameTheme: MailTheme = ownColours ? 'light' : theme

  const whole: MenuAction[] = []
  if (props.focusTab && sender?.address && props.onFocusRule) {
    const other: Focus = props.focusTab === 'focused' ? 'other' : 'focused'
    const rule = props.onFocusRule
    whole.push({
      id: 'focus',
      icon: 'inbox',
      label: other === 'other' ? 'Always move this sender to Other' : 'Always move this sender to Focused',
      run: () => rule(sender.address, other),
    })
  }
  whole.push(
    { id: 'print', icon: 'print', label: 'Print', run: () => attempt(() => printMessage(api, message, allowRemote)) },
    {
      id: 'eml',
      icon: 'download',
      label: 'Save as .eml',
      run: () => {
        setNotice(NO_NOTICE)
        api.saveMessage(message.id).then((path) => path && setNotice({ error: null, text: `Saved: ${path}` }), fail)
      },
    },
    {
      id: 'source',
      icon: 'code',
      label: 'View source',
      run: () => {
        setNotice(NO_NOTICE)
        api.messageSource(message.id).then(setSource, fail)
      },
    },
  )

  const colourToggle = isHtml && theme === 'dark' && (
    <button
      type="button"
      className={narrow ? 'btn btn--small btn--ghost' : 'icon-btn'}
      aria-pressed={ownColours}
      aria-label="Show original colours"
      title={ownColours ? 'Show this email in dark mode' : 'Show this email in its original colours'}
      onClick={() => setOwnColours((v) => !v)}
    >
      {narrow ? 'Show original colours' : <Icon name={ownColours ? 'moon' : 'sun'} />}
    </button>
  )
  const accountChip = account && (
    <span className="pane__chip" title={account.email}>
      <span className="pane__dot" style={{ background: account.color }} aria-hidden="true" />
      {account.displayName || account.email}
    </span>
  )
  const date = message.date !== null && (
    <time className="pane__date" dateTime={new Date(message.date * 1000).toISOString()}>
      {formatLongDate(message.date)}
    </time>
  )
  const recipients = (
    <>
      <p className="pane__people">To {message.to.length > 0 ? formatMailboxes(message.to) : 'no recipients'}</p>
      {message.cc.length > 0 && <p className="pane__people">Cc {formatMailboxes(message.cc)}</p>}
      {message.replyTo.length > 0 && !fromMe && <p className="pane__people">Replies go to {formatMailboxes(message.replyTo)}</p>}
    </>
  )

  const extras: ReactNode = (
    <>
      {blocked > 0 &&
        (narrow ? (
          <div className="pane__blocked">
            <Icon name="image" size={16} />
            <span>{blocked === 1 ? '1 image hidden' : `${blocked} images hidden`}</span>
            <button type="button" className="link-btn" aria-label={`Show images (${blocked} blocked)`} onClick={() => setShowImages(true)}>
              Show
            </button>
          </div>
        ) : (
          <div className="pane__blocked">
            <Icon name="image" size={18} />
            <span>{blockedText(blocked)}</span>
            <button type="button" className="btn btn--small" onClick={() => setShowImages(true)}>
              Show images ({blocked} blocked)
            </button>
          </div>
        ))}
      {message.invitation && <InvitationCard messageId={message.id} initial={message.invitation} />}
      {message.attachments.length > 0 && <Attachments message={message} attempt={attempt} onPreview={props.onPreviewAttachment} onSaved={(path) => setNotice({ error: null, text: `Saved: ${path}` })} />}
      {notice.text && (
        <p className="pane__notice" role="status">
          {notice.text}
        </p>
      )}
      {notice.error && (
        <p className="pane__notice pane__notice--error" role="alert">
          {notice.error.message}
        </p>
      )}
      <ThreadHistory messageId={message.id} theme={theme} onLink={openLink} />
    </>
  )

  const body = isHtml ? (
    <SandboxedHtml
      html={message.html ?? ''}
      title={`Message: ${message.subject}`}
      theme={frameTheme}
      allowRemoteImages={allowRemote}
      fitContent={narrow}
    />
  ) : (
    <PlainText text={message.text ?? ''} onLink={openLink} />
  )

  const menu = menuOpen && (
    <PaneMenu
      items={[
        ...(narrow
          ? [
              { id: 'flag', icon: 'flag' as IconName, label: item.flagged ? 'Remove flag' : 'Flag', run: () => props.onToggleFlag(item) },
              {
                id: 'read',
                icon: (item.unread ? 'envelopeOpen' : 'mail') as IconName,
                label: item.unread ? 'Mark as read' : 'Mark as unread',
                run: () => props.onToggleRead(item),
              },
            ]
          : []),
        ...whole,
      ]}
      onClose={() => setMenuOpen(false)}
    />
  )
  const moreButton = (
    <span className="pane__more">
      <button
        type="button"
        className="icon-btn"
        aria-label="More actions"
        title="Print, save, view source"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((v) => !v)}
      >
        <Icon name="more" />
      </button>
      {menu}
    </span>
  )
  const sourceDialog = source !== null && (
    <Modal title="Message source" description="The message exactly as it arrived: headers first, then the body." onClose={() => setSource(null)}>
      <pre className="pane__source">{source}</pre>
      <div className="modal__actions">
        <button type="button" className="btn" onClick={() => void navigator.clipboard?.writeText(source).catch(() => undefined)}>
          Copy
        </button>
        <button type="button" className="btn btn--primary" onClick={() => setSource(null)}>
          Close
        </button>
      </div>
    </Modal>
  )
  const quickReply = has('reply') && account !== undefined

  if (narrow) {
    return (
      <>
        <div className="pane__bar" role="toolbar" aria-label="Message actions">
          <button type="button" className="icon-btn" aria-label="Back to list" onClick={props.onBack}>
            <Icon name="back" />
          </button>
          <span className="pane__bar-subject">{scrolled ? message.subject || '(no subject)' : ''}</span>
          {has('archive') && <IconAction icon="archive" label="Archive" onClick={() => props.onArchive(item)} />}
          {has('delete') && <IconAction icon="trash" label="Delete" onClick={() => props.onDelete(item)} />}
          {has('deleteForever') && <IconAction icon="trash" label="Delete forever" onClick={() => props.onDeleteForever(item)} />}
          {moreButton}
        </div>
        <div className="pane__scroll" onScroll={(event) => setScrolled(event.currentTarget.scrollTop > SUBJECT_SCROLL_PX)}>
          <h2 className="pane__subject">{message.subject || '(no subject)'}</h2>
          <div className="pane__sender">
            <Avatar name={sender?.name ?? ''} address={sender?.address ?? senderLabel} size={32} />
            <span className="pane__from">{senderLabel}</span>
            <button type="button" className="link-btn pane__details-toggle" aria-expanded={detailsOpen} onClick={() => setDetailsOpen((v) => !v)}>
              {recipientLabel(message, account)} · {formatListTime(message.date, nowSeconds())}
              <Icon name="chevron" size={14} />
            </button>
          </div>
          {detailsOpen && (
            <div className="pane__details">
              {sender?.name && <p className="pane__people">From {sender.address}</p>}
              {recipients}
              {date}
              {accountChip}
              {colourToggle}
            </div>
          )}
          {extras}
          <div className="pane__body pane__body--fit">{body}</div>
        </div>
        {quickReply && replyOpen ? (
          <QuickReply
            message={message}
            account={account}
            sheet={{ onClose: () => setReplyOpen(false), onFullEditor: () => props.onReply(message, false) }}
          />
        ) : (
          <div className="pane__replybar" role="toolbar" aria-label="Reply">
            {has('edit') && (
              <button type="button" className="btn btn--ghost" onClick={() => props.onEdit(message)}>
                <Icon name="pen" /> Continue editing
              </button>
            )}
            {has('reply') && (
              <button
                type="button"
                className="btn"
                onClick={() => (account ? setReplyOpen(true) : props.onReply(message, false))}
              >
                <Icon name="reply" /> Reply
              </button>
            )}
            {has('replyAll') && <IconAction icon="replyAll" label="Reply all" round onClick={() => props.onReply(message, true)} />}
            {has('forward') && <IconAction icon="forward" label="Forward" round onClick={() => props.onForward(message)} />}
          </div>
        )}
        {sourceDialog}
      </>
    )
  }

  return (
    <>
      <div className="pane__toolbar" role="toolbar" aria-label="Message actions">
        {has('edit') && <GhostAction icon="pen" label="Continue editing" onClick={() => props.onEdit(message)} />}
        {has('reply') && <GhostAction icon="reply" label="Reply" onClick={() => props.onReply(message, false)} />}
        {has('replyAll') && <GhostAction icon="replyAll" label="Reply all" onClick={() => props.onReply(message, true)} />}
        {has('forward') && <GhostAction icon="forward" label="Forward" onClick={() => props.onForward(message)} />}
        <span className="pane__divider" aria-hidden="true" />
        {has('archive') && <IconAction icon="archive" label="Archive" tip="Archive (e)" onClick={() => props.onArchive(item)} />}
        {has('delete') && <IconAction icon="trash" label="Delete" tip="Delete (#)" onClick={() => props.onDelete(item)} />}
        {has('deleteForever') && <GhostAction icon="trash" label="Delete forever" onClick={() => props.onDeleteForever(item)} />}
        {has('flag') && (
          <button
            type="button"
            className="icon-btn"
            aria-label="Flag"
            title="Flag (s)"
            aria-pressed={item.flagged}
            onClick={() => props.onToggleFlag(item)}
          >
            <Icon name="flag" filled={item.flagged} />
          </button>
        )}
        {has('read') && (
          <IconAction
            icon={item.unread ? 'envelopeOpen' : 'mail'}
            label={item.unread ? 'Mark as read' : 'Mark as unread'}
            tip="Read or unread (u)"
            onClick={() => props.onToggleRead(item)}
          />
        )}
        <span className="pane__spacer" />
        {moreButton}
      </div>
      <div className={isHtml ? 'pane__content pane__content--html' : 'pane__content'}>
        <div className="pane__head">
          <header className="pane__header">
            <div className="pane__header-main">
              <h2 className="pane__subject">{message.subject || '(no subject)'}</h2>
              <div className="pane__sender">
                <Avatar name={sender?.name ?? ''} address={sender?.address ?? senderLabel} size={44} />
                <div>
                  <p className="pane__from">
                    {senderLabel}
                    {sender?.name && <span className="pane__address"> &lt;{sender.address}&gt;</span>}
                  </p>
                  {recipients}
                </div>
              </div>
            </div>
            <div className="pane__header-side">
              {accountChip}
              {date}
              {colourToggle}
            </div>
          </header>
          {extras}
          {!isHtml && <div className="pane__body">{body}</div>}
        </div>
        {isHtml && <div className="pane__frame">{body}</div>}
        {quickReply && <QuickReply message={message} account={account} />}
      </div>
      {sourceDialog}
    </>
  )
}

function recipientLabel(message: MessageDetail, account: Account | undefined): string {
  const own = account?.email.toLowerCase()
  if (own && message.to.some((m) => m.address.toLowerCase() === own)) return 'to me'
  const first = message.to[0]
  return first ? `to ${first.name || first.address}` : 'no recipients'
}

function GhostAction({ icon, label, onClick }: { icon: IconName; label: string; onClick: () => void }) {
  return (
    <button type="button" className="btn btn--ghost" onClick={onClick}>
      <Icon name={icon} />
      {label}
    </button>
  )
}

function IconAction(props: { icon: IconName; label: string; tip?: string; round?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={props.round ? 'icon-btn icon-btn--round' : 'icon-btn'}
      aria-label={props.label}
      title={props.tip ?? props.label}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
    </button>
  )
}
