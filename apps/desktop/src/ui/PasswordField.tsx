// A password input whose text can be shown and hidden again. The value lives in the input itself
// (the form reads it through the reference), so it never sits in component state.
import { useState, type Ref } from 'react'
import { Icon } from './Icon'

export interface PasswordFieldProps {
  id: string
  inputRef: Ref<HTMLInputElement>
  autoComplete: 'current-password' | 'new-password'
  describedBy?: string
}

export function PasswordField({ id, inputRef, autoComplete, describedBy }: PasswordFieldProps) {
  const [shown, setShown] = useState(false)
  return (
    <div className="password">
      <input
        id={id}
        ref={inputRef}
        className="field password__input"
        type={shown ? 'text' : 'password'}
        autoComplete={autoComplete}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        aria-describedby={describedBy}
      />
      <button
        type="button"
        className="icon-btn password__toggle"
        aria-label="Show password"
        aria-pressed={shown}
        title={shown ? 'Hide password' : 'Show password'}
        onClick={() => setShown((on) => !on)}
      >
        <Icon name={shown ? 'eyeOff' : 'eye'} />
      </button>
    </div>
  )
}
