// The window's layout skeleton with its panes named, for the breakpoint tests.
export function Layout({ reading }: { reading: boolean }) {
  return (
    <div className={reading ? 'app app--reading' : 'app'} data-testid="app">
      <header className="topbar" data-testid="topbar">
        <div className="topbar__brand">
          <span className="brand__name" data-testid="brand">
            Tovik Mail
          </span>
        </div>
        <div className="topbar__search search">
          <input className="search__input" aria-label="Search mail" />
          <kbd className="kbd">/</kbd>
        </div>
        <div className="topbar__actions">
          <span className="pill pill--warn" data-testid="pill">
            Offline
          </span>
        </div>
      </header>
      <div className="workspace" data-testid="workspace">
        <nav className="sidebar" data-testid="sidebar">
          Folders
        </nav>
        <section className="message-list" data-testid="list">
          Messages
        </section>
        <article className="reader" data-testid="reader">
          Message
        </article>
      </div>
      <footer className="statusbar" data-testid="statusbar">
        <span className="statusbar__dot statusbar__dot--warn" />
        Offline
      </footer>
    </div>
  )
}
