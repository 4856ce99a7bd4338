// What a list shows in place of its rows when its first load failed: what could not be loaded, the
// back end's message and "Try again".
export interface LoadFailedProps {
  title: string
  message: string | null | undefined
  onRetry: () => void
}

export function LoadFailed({ title, message, onRetry }: LoadFailedProps) {
  return (
    <div className="load-failed" role="alert">
      <p className="load-failed__title">{title}</p>
      {message && <p>{message}</p>}
      <button type="button" className="btn btn--small" onClick={onRetry}>
        Try again
      </button>
    </div>
  )
}
