// One server of a new account: its name (trimmed as it is typed), its port (digits only) and how the
// connection is secured.
import { useId } from 'react'
import type { Security, ServerConfig } from '../../api/types'
import { portFromText } from './providers'

const SECURITY: ReadonlyArray<[Security, string]> = [
  ['tls', 'TLS'],
  ['starttls', 'STARTTLS'],
]

export interface ServerFieldsProps {
  legend: string
  server: ServerConfig
  onChange: (server: ServerConfig) => void
}

export function ServerFields({ legend, server, onChange }: ServerFieldsProps) {
  const id = useId()
  return (
    <fieldset className="server-fields">
      <legend className="server-fields__legend">{legend}</legend>
      <div className="add-account__field server-fields__host">
        <label className="label" htmlFor={`${id}-host`}>
          Server
        </label>
        <input
          id={`${id}-host`}
          className="field"
          autoCapitalize="off"
          spellCheck={false}
          value={server.host}
          onChange={(e) => onChange({ ...server, host: e.target.value.trim() })}
        />
      </div>
      <div className="add-account__field server-fields__port">
        <label className="label" htmlFor={`${id}-port`}>
          Port
        </label>
        <input
          id={`${id}-port`}
          className="field"
          inputMode="numeric"
          value={String(server.port)}
          onChange={(e) => onChange({ ...server, port: portFromText(e.target.value) })}
        />
      </div>
      <div className="add-account__field">
        <label className="label" htmlFor={`${id}-security`}>
          Security
        </label>
        <select
          id={`${id}-security`}
          className="field"
          value={server.security}
          onChange={(e) => onChange({ ...server, security: e.target.value as Security })}
        >
          {SECURITY.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>
    </fieldset>
  )
}
