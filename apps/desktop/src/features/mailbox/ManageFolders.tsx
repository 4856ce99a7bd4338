// The dialog for an account's own folders: create, rename and delete, one server command at a time.
// It does not reload the folders itself: each command ends with "mail://changed", on which the shell
// passes the new list in.
import { useRef, useState, type FormEvent } from 'react'
import { useMailApi } from '../../api/MailApiContext'
import { toAppError } from '../../api/errors'
import type { Account, Folder } from '../../api/types'
import { ConfirmDialog } from '../../ui/ConfirmDialog'
import { Modal } from '../../ui/Modal'
import { fullName } from './selectors'

const NAME_MAX = 100
const byLabel = new Intl.Collator(undefined, { sensitivity: 'variant' })

type Outcome = { kind: 'idle' } | { kind: 'busy' } | { kind: 'done'; text: string } | { kind: 'failed'; message: string }

export function ManageFolders({ account, folders, onClose }: { account: Account; folders: readonly Folder[]; onClose: () => void }) {
  const api = useMailApi()
  const own = folders
    .filter((f) => f.role === 'other')
    .map((folder) => ({ folder, label: fullName(folder, folders) }))
    .sort((a, b) => byLabel.compare(a.label, b.label))
  const [name, setName] = useState('')
  const [parent, setParent] = useState('')
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null)
  const [deleting, setDeleting] = useState<Folder | null>(null)
  const [outcome, setOutcome] = useState<Outcome>({ kind: 'idle' })
  const busy = outcome.kind === 'busy'
  const done = useRef<HTMLButtonElement>(null)

  const run = (work: () => Promise<void>, success: string, after?: () => void) => {
    setOutcome({ kind: 'busy' })
    work().then(
      () => {
        setOutcome({ kind: 'done', text: success })
        after?.()
      },
      (error: unknown) => setOutcome({ kind: 'failed', message: toAppError(error).message }),
    )
  }

  const create = (event: FormEvent) => {
    event.preventDefault()
    const clean = name.trim()
    if (!clean || busy) return
    run(() => api.createFolder(account.id, clean, parent === '' ? null : parent), `Folder "${clean}" created.`, () => setName(''))
  }

  const rename = (event: FormEvent) => {
    event.preventDefault()
    if (!renaming || busy) return
    const clean = renaming.text.trim()
    run(() => api.renameFolder(renaming.id, clean), `Renamed to "${clean}".`, () => setRenaming(null))
  }

  return (
    <>
      <Modal title="Manage folders" description={`Folders for ${account.email}, kept on the mail server.`} onClose={onClose}>
        <form className="folders__section" onSubmit={create}>
          <h3 className="folders__heading">New folder</h3>
          <label className="label" htmlFor="new-folder-name">
            Name
          </label>
          <input
            id="new-folder-name"
            className="field"
            maxLength={NAME_MAX}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <label className="label" htmlFor="new-folder-parent">
            Put it in
          </label>
          <select id="new-folder-parent" className="field" value={parent} onChange={(e) => setParent(e.target.value)}>
            <option value="">The top level</option>
            {own.map(({ folder, label }) => (
              <option key={folder.id} value={folder.id}>
                {label}
              </option>
            ))}
          </select>
          <div className="modal__actions">
            <button type="submit" className="btn btn--primary" disabled={busy || name.trim() === ''}>
              Create folder
            </button>
          </div>
        </form>
        <section className="folders__section">
          <h3 className="folders__heading">Your folders</h3>
          {own.length === 0 ? (
            <p className="folders__none">You haven't made any folders yet.</p>
          ) : (
            <ul className="folders__list">
              {own.map(({ folder, label }) => (
                <li key={folder.id} className="folders__row">
                  {renaming?.id === folder.id ? (
                    <form className="folders__rename" onSubmit={rename}>
                      <input
                        className="field"
                        aria-label={`New name for ${label}`}
                        maxLength={NAME_MAX}
                        autoFocus
                        value={renaming.text}
                        onChange={(e) => setRenaming({ id: folder.id, text: e.target.value })}
                      />
                      <button type="submit" className="btn btn--primary btn--small" disabled={busy}>
                        Save
                      </button>
                      <button type="button" className="link-btn" onClick={() => setRenaming(null)}>
                        Cancel
                      </button>
                    </form>
                  ) : (
                    <>
                      <span className="folders__label">
                        {label}
                        <span className="folders__total"> · {folder.total} {folder.total === 1 ? 'email' : 'emails'}</span>
                      </span>
                      <button
                        type="button"
                        className="link-btn"
                        aria-label={`Rename ${label}`}
                        disabled={busy}
                        onClick={() => {
                          setOutcome({ kind: 'idle' })
                          setRenaming({ id: folder.id, text: folder.name })
                        }}
                      >
                        Rename
                      </button>
                      <button
                        type="button"
                        className="link-btn link-btn--danger"
                        aria-label={`Delete ${label}`}
                        disabled={busy}
                        onClick={() => setDeleting(folder)}
                      >
                        Delete
                      </button>
                    </>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
        {outcome.kind === 'busy' && (
          <p className="folders__status" role="status">
            Working on the server…
          </p>
        )}
        {outcome.kind === 'failed' && (
          <p className="folders__error" role="alert">
            {outcome.message}
          </p>
        )}
        {outcome.kind === 'done' && (
          <p className="folders__status" role="status">
            {outcome.text}
          </p>
        )}
        <div className="modal__actions">
          <button ref={done} type="button" className="btn" onClick={onClose}>
            Done
          </button>
        </div>
      </Modal>
      {deleting && (
        <ConfirmDialog
          title={`Delete ${deleting.name}?`}
          description={
            deleting.total > 0
              ? `The folder and the ${deleting.total} ${deleting.total === 1 ? 'email' : 'emails'} in it are deleted from the server. This can't be undone.`
              : "The folder is deleted from the server. This can't be undone."
          }
          confirmLabel="Delete folder"
          danger
          onConfirm={() => {
            const doomed = deleting
            setDeleting(null)
            // The row and its Delete button go with the folder, so focus waits on Done.
            run(() => api.deleteFolder(doomed.id), `Folder "${doomed.name}" deleted.`, () => done.current?.focus())
          }}
          onCancel={() => setDeleting(null)}
        />
      )}
    </>
  )
}
