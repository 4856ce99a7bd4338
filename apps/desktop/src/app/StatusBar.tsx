// The status bar: how synchronisation stands, when it last ended, the Outbox and the account count.
import type { SyncSummary } from './sync'

export function StatusBar({ summary, outboxCount, accountCount }: { summary: SyncSummary; outboxCount: number; accountCount: number }) {
  return (
    <footer className="statusbar">
      <span className={`statusbar__dot statusbar__dot--${summary.tone}`} aria-hidden="true" />
      <span>{summary.status}</span>
      {summary.lastSync && <span>{summary.lastSync}</span>}
      <span className="statusbar__right">
        {outboxCount > 0 && <span>{outboxCount} waiting in Outbox</span>}
        <span>
          {accountCount} {accountCount === 1 ? 'account' : 'accounts'}
        </span>
      </span>
    </footer>
  )
}
