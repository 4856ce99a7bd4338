// The reading pane's place in the mail screen. Until the reading pane lands it shows the active row's
// subject, people and preview as text; it takes keyboard focus for the Enter shortcut.
import { forwardRef } from 'react'
import type { Account, MessageListItem } from '../api/types'
import { Icon } from '../ui/Icon'

export interface ReadingSlotProps {
  item: MessageListItem | null
  account: Account | undefined
  phone: boolean
  onBack: () => void
}

export const ReadingSlot = forwardRef<HTMLElement, ReadingSlotProps>(function ReadingSlot({ item, account, phone, onBack }, ref) {
  return (
    <section ref={ref} className="reader" aria-label="Message" tabIndex={-1}>
      {phone && (
        <button type="button" className="icon-btn" aria-label="Back to messages" onClick={onBack}>
          <Icon name="left" />
        </button>
      )}
      {item ? (
        <article className="reader__slot">
          <h2 className="reader__subject">{item.subject || '(no subject)'}</h2>
          <p className="reader__from">{item.from ? item.from.name || item.from.address : 'Unknown sender'}</p>
          {account && <p className="reader__account">{account.email}</p>}
          <p className="reader__preview">{item.preview}</p>
        </article>
      ) : (
        <p className="reader__none">No message selected</p>
      )}
    </section>
  )
})
