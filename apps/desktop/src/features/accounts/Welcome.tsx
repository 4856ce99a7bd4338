// The first-run screen: the brand, a short welcome and the account form without Cancel.
import type { Account } from '../../api/types'
import { Logo } from '../../ui/Logo'
import { AddAccountForm } from './AddAccountForm'

export function Welcome({ onAdded }: { onAdded: (account: Account) => void }) {
  return (
    <main className="welcome">
      <div className="welcome__brand">
        <Logo />
        <span className="brand__name">Tovik Mail</span>
      </div>
      <h1 className="welcome-title">Welcome to Tovik Mail</h1>
      <p className="welcome__text">
        Add your first email account to get started. Your mail is kept on this device, so you can read and write even
        without a connection.
      </p>
      <div className="welcome__panel">
        <AddAccountForm onAdded={onAdded} />
      </div>
    </main>
  )
}
