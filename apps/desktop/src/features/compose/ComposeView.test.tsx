// The recipient field's typing, chips and lookups, and the compose screen's rules: field checks,
// one message however fast Send is pressed, refusals that queue nothing, the original attachments'
// own notice, and closing without a question when only the screen's own work changed the draft.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi, type MockMailApi } from '../../api/mock/mockMailApi'
import { SAMPLE_ACCOUNTS } from '../../api/mock/mockData'
import type { Draft } from '../../api/types'
import { ComposeView, recipientErrors } from './ComposeView'
import { RecipientField, SUGGEST_DELAY_MS } from './RecipientField'
import { blankDraft } from './seed'

function Field({ api, initial = '' }: { api: MockMailApi; initial?: string }) {
  const [value, setValue] = useState(initial)
  return (
    <MailApiProvider api={api}>
      <RecipientField id="to" label="To" value={value} onChange={setValue} />
      <output data-testid="value">{value}</output>
    </MailApiProvider>
  )
}

const value = () => screen.getByTestId('value').textContent
const chipNames = () => [...document.querySelectorAll('.chip__label')].map((c) => c.textContent)

describe('RecipientField', () => {
  it('splits typed text on separators outside quotes, and Backspace takes the last chip back', () => {
    render(<Field api={createMockMailApi()} />)
    const box = screen.getByRole('combobox')
    fireEvent.change(box, { target: { value: '"Berg, Jo' } })
    expect(chipNames()).toEqual([])
    fireEvent.change(box, { target: { value: '"Berg, Jo" <jo@x.example>; ana@x.example, cy' } })
    expect(chipNames()).toEqual(['Berg, Jo', 'ana@x.example'])
    expect((box as HTMLInputElement).value).toBe('cy')
    expect(value()).toBe('"Berg, Jo" <jo@x.example>, ana@x.example, cy')
    fireEvent.keyDown(box, { key: 'Enter' })
    expect(document.querySelectorAll('.chip--bad')).toHaveLength(1)
    fireEvent.keyDown(box, { key: 'Backspace' })
    expect((box as HTMLInputElement).value).toBe('cy')
    expect(value()).toBe('"Berg, Jo" <jo@x.example>, ana@x.example, cy')
  })

  it('looks up once after the last key, drops people already chosen, and picks with Down and Enter', async () => {
    const api = createMockMailApi()
    const lookup = vi.spyOn(api, 'suggestRecipients')
    render(<Field api={api} initial="Jonas Berg <jonas@fjordline.example>" />)
    const box = screen.getByRole('combobox')
    for (const text of ['j', 'jo', 'jon']) fireEvent.change(box, { target: { value: text } })
    expect(lookup).not.toHaveBeenCalled()
    await waitFor(() => expect(lookup).toHaveBeenCalledTimes(1), { timeout: SUGGEST_DELAY_MS * 10 })
    expect(lookup).toHaveBeenCalledWith('jon')
    // The only "jon" the sample knows is already a chip.
    await act(() => new Promise((r) => setTimeout(r, 20)))
    expect(screen.queryByRole('listbox')).toBeNull()
    fireEvent.change(box, { target: { value: 'pri' } })
    const list = await screen.findByRole('listbox', { name: 'Suggested recipients' })
    expect(list.textContent).toContain('priya@harbourworks.example')
    fireEvent.keyDown(box, { key: 'ArrowDown' })
    fireEvent.keyDown(box, { key: 'Enter' })
    expect(chipNames()).toEqual(['Jonas Berg', 'Priya Raman'])
    expect(value()).toBe('Jonas Berg <jonas@fjordline.example>, Priya Raman <priya@harbourworks.example>')
  })
})

describe('recipientErrors', () => {
  it.each([
    [{ to: '', cc: '', bcc: '' }, { to: 'Add at least one recipient.' }],
    [{ to: '', cc: 'a@x.example', bcc: '' }, {}],
    [{ to: 'bob@, ana@x.example', cc: 'cy@x.example', bcc: '' }, { to: 'Check bob@. That does not look like an email address.' }],
    [{ to: 'ana@x.example', cc: 'x, y', bcc: '' }, { cc: 'Check x, y. That does not look like an email address.' }],
  ])('%j', (fields, errors) => {
    expect(recipientErrors({ ...blankDraft('a'), ...fields })).toEqual(errors)
  })
})

function compose(api: MockMailApi, initial: Draft, extra: Partial<Parameters<typeof ComposeView>[0]> = {}) {
  const onSent = vi.fn()
  const onClose = vi.fn()
  render(
    <MailApiProvider api={api}>
      <ComposeView
        initial={initial}
        title="New message"
        accounts={SAMPLE_ACCOUNTS}
        offlineNote={false}
        onClose={onClose}
        onSent={onSent}
        {...extra}
      />
    </MailApiProvider>,
  )
  return { onSent, onClose }
}

const draft = (patch: Partial<Draft> = {}): Draft => ({ ...blankDraft('acc-work'), to: 'ana@x.example', subject: 'Hi', ...patch })

describe('ComposeView', () => {
  it('two quick presses of Send and Ctrl+Enter queue one message', async () => {
    const api = createMockMailApi({ outbox: [] })
    const send = vi.spyOn(api, 'sendMessage')
    const { onSent } = compose(api, draft())
    fireEvent.click(screen.getByRole('button', { name: 'Send' }))
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Enter', ctrlKey: true })
    fireEvent.click(screen.getByRole('button', { name: /^Send/ }))
    await waitFor(() => expect(onSent).toHaveBeenCalledTimes(1))
    expect(send).toHaveBeenCalledTimes(1)
    expect(await api.listOutbox()).toHaveLength(1)
    expect(screen.getByRole('button', { name: 'Sending' })).toHaveProperty('disabled', true)
  })

  it('a refused check shows its headline and queues nothing; a field error stops before the back end', async () => {
    const api = createMockMailApi({ outbox: [] })
    const check = vi.spyOn(api, 'checkDraft')
    compose(api, draft({ to: 'bob@' }))
    fireEvent.click(screen.getByRole('button', { name: 'Send' }))
    expect((await screen.findByRole('alert')).textContent).toBe('Check bob@. That does not look like an email address.')
    expect(screen.getByRole('combobox', { name: 'To' }).getAttribute('aria-invalid')).toBe('true')
    expect(check).not.toHaveBeenCalled()
  })

  it('a check that finds the message too large shows "Too large to send" over its message and queues nothing', async () => {
    const api = createMockMailApi({ outbox: [] })
    const send = vi.spyOn(api, 'sendMessage')
    api.failNext('checkDraft', { kind: 'too_large', message: 'The message is about 40 MB once encoded.' })
    compose(api, draft())
    fireEvent.click(screen.getByRole('button', { name: 'Send' }))
    expect((await screen.findByRole('alert')).textContent).toBe('Too large to sendThe message is about 40 MB once encoded.')
    expect(send).not.toHaveBeenCalled()
    expect(await api.listOutbox()).toHaveLength(0)
    expect(screen.getByRole('button', { name: 'Send' })).toHaveProperty('disabled', false)
  })

  it('a failed copy of the original attachments has its own notice and sending still works', async () => {
    const api = createMockMailApi()
    api.failNext('attachmentsForDraft', { kind: 'not_found', message: 'That message is no longer available.' })
    const { onSent } = compose(api, draft(), { attachmentsFrom: 'm1' })
    const notice = await screen.findByRole('alert')
    expect(notice.textContent).toBe(
      'Couldn’t add the original attachments' +
        'That message is no longer available. You can still send the message, or add files with Attach files.',
    )
    fireEvent.click(screen.getByRole('button', { name: 'Send' }))
    await waitFor(() => expect(onSent).toHaveBeenCalledTimes(1))
  })

  it('a new message with a signature puts the caret above the signature when the body takes focus', async () => {
    const api = createMockMailApi({ signatures: { 'acc-work': { html: '<p>M</p>', text: 'M' } } })
    compose(api, draft({ to: '' }), { addSignature: true })
    const body = screen.getByLabelText('Message') as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('\n\n-- \nM'))
    body.setSelectionRange(body.value.length, body.value.length)
    fireEvent.focus(body)
    expect([body.selectionStart, body.selectionEnd]).toEqual([0, 0])
  })

  it('closing an untouched forward with its signature and copied files asks nothing; an edit asks', async () => {
    const api = createMockMailApi({ signatures: { 'acc-work': { html: '<p>M</p>', text: 'M' } } })
    const { onClose } = compose(api, draft({ to: '' }), { attachmentsFrom: 'm1', addSignature: true })
    await screen.findByRole('list', { name: 'Attached files' })
    await waitFor(() => expect((screen.getByLabelText('Message') as HTMLTextAreaElement).value).toBe('\n\n-- \nM'))
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Escape' })
    expect(onClose).toHaveBeenCalledTimes(1)
    fireEvent.change(screen.getByLabelText('Subject'), { target: { value: 'Changed' } })
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }))
    expect(screen.getByRole('dialog', { name: 'Discard this message?' })).toBeTruthy()
    expect(onClose).toHaveBeenCalledTimes(1)
  })
})

