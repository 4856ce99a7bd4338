// The list of keyboard shortcuts, in the table's order.
import { Modal } from '../../ui/Modal'
import { SHORTCUTS } from './shortcuts'

export function HelpSheet({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="Keyboard shortcuts" onClose={onClose}>
      <ul className="shortcuts">
        {SHORTCUTS.map((s) => (
          <li key={s.action} className="shortcuts__row">
            <span className="shortcuts__keys">
              <kbd className="kbd">{s.keys}</kbd>
            </span>
            <span>{s.label}</span>
          </li>
        ))}
      </ul>
      <div className="modal__actions">
        <button type="button" className="btn btn--primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  )
}
