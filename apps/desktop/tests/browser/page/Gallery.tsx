// Every basic component on one page, for the browser tests to look at and drive by keyboard.
import { useRef, useState } from 'react'
import { useMailApi } from '../../../src/api/MailApiContext'
import type { MessageDetail } from '../../../src/api/types'
import { HelpSheet } from '../../../src/features/shortcuts/HelpSheet'
import { UpdateBanner } from '../../../src/features/updates/UpdateBanner'
import { printMessage } from '../../../src/lib/print'
import { useTheme } from '../../../src/theme/useTheme'
import { Avatar } from '../../../src/ui/Avatar'
import { ConfirmDialog } from '../../../src/ui/ConfirmDialog'
import { Icon } from '../../../src/ui/Icon'
import { ICON_NAMES } from '../../../src/ui/icons'
import { Logo } from '../../../src/ui/Logo'
import { Modal } from '../../../src/ui/Modal'
import { PasswordField } from '../../../src/ui/PasswordField'

const PEOPLE = [
  { name: 'Mira Kovač', address: 'mira@fjordline.example' },
  { name: '', address: 'jonas.berg@fjordline.example' },
  { name: 'Øyvind Ås', address: 'oyvind@example.no' },
  { name: 'Анна Петрова', address: 'anna@example.ru' },
  { name: '***', address: 'x@example.org' },
]

/** A message whose HTML still names a remote picture and a remote background, as a missed tracker would. */
const TRACKED: MessageDetail = {
  id: 'print-1',
  accountId: 'acc-work',
  folderId: 'f',
  from: { name: 'Newsletter', address: 'news@tracker.example' },
  to: [{ name: null, address: 'mira@fjordline.example' }],
  cc: [],
  replyTo: [],
  subject: 'Printed <safely>',
  preview: '',
  date: 1794562200,
  unread: false,
  flagged: false,
  answered: false,
  hasAttachments: false,
  html: '<p style="background:url(https://tracker.example/bg.png)">Hello</p><img src="https://tracker.example/pixel.png" alt="">',
  text: null,
  blockedRemoteImages: 1,
  attachments: [],
  messageIdHeader: null,
  inReplyTo: null,
  references: [],
}

type Open = 'none' | 'modal' | 'confirm' | 'help'

export function Gallery({ theme }: { theme: 'light' | 'dark' }) {
  useTheme(theme)
  const api = useMailApi()
  const [open, setOpen] = useState<Open>('none')
  const [outcome, setOutcome] = useState('')
  const password = useRef<HTMLInputElement>(null)
  const close = () => setOpen('none')

  return (
    <div className="app">
      <UpdateBanner />
      <main className="gallery">
        <header className="gallery__brand">
          <Logo />
          <span className="brand__name">Tovik Mail</span>
        </header>

        <section aria-label="Icons">
          <h2 className="gallery__heading">Icons</h2>
          <ul className="gallery__icons">
            {ICON_NAMES.map((name) => (
              <li key={name} className="gallery__icon" data-icon={name}>
                <Icon name={name} size={24} />
                <span>{name}</span>
              </li>
            ))}
            <li className="gallery__icon">
              <Icon name="flag" size={24} filled />
              <span>flag, filled</span>
            </li>
          </ul>
        </section>

        <section aria-label="Controls" className="gallery__row">
          <button type="button" className="btn btn--primary" onClick={() => setOpen('modal')}>
            Open dialog
          </button>
          <button type="button" className="btn" onClick={() => setOpen('confirm')}>
            Delete folder
          </button>
          <button type="button" className="btn btn--small" onClick={() => setOpen('help')}>
            <Icon name="keyboard" /> Shortcuts
          </button>
          <button type="button" className="btn btn--small" onClick={() => void printMessage(api, TRACKED)}>
            <Icon name="print" /> Print
          </button>
          <button type="button" className="icon-btn" aria-label="Settings" title="Settings">
            <Icon name="settings" />
          </button>
          <button type="button" className="btn" disabled>
            Disabled
          </button>
          <span className="spinner" role="status" aria-label="Loading" />
          <span className="placeholder gallery__placeholder" />
          <kbd className="kbd">/</kbd>
        </section>

        <section aria-label="Password" className="gallery__form">
          <label className="label" htmlFor="gallery-password">
            Password
          </label>
          <PasswordField id="gallery-password" inputRef={password} autoComplete="current-password" />
        </section>

        <section aria-label="Avatars" className="gallery__row">
          {PEOPLE.map((p) => (
            <span key={p.address} className="gallery__person">
              <Avatar name={p.name} address={p.address} />
              <span>{p.name || p.address}</span>
            </span>
          ))}
          <Avatar name="Large" address="large@example.org" size={56} />
        </section>

        <p className="gallery__outcome" role="status">
          {outcome}
        </p>
      </main>

      {open === 'modal' && (
        <Modal title="Rename folder" description="Give “Projects” a new name." onClose={close}>
          <input className="field" aria-label="Folder name" defaultValue="Projects" />
          <div className="modal__actions">
            <button type="button" className="btn" onClick={close}>
              Cancel
            </button>
            <button type="button" className="btn btn--primary" onClick={close}>
              Rename
            </button>
          </div>
        </Modal>
      )}
      {open === 'confirm' && (
        <ConfirmDialog
          title="Delete “Projects”?"
          description="The folder and the 12 messages in it are deleted on the server too. This cannot be undone."
          confirmLabel="Delete folder"
          danger
          onConfirm={() => {
            setOutcome('Deleted')
            close()
          }}
          onCancel={() => {
            setOutcome('Kept')
            close()
          }}
        />
      )}
      {open === 'help' && <HelpSheet onClose={close} />}
    </div>
  )
}
