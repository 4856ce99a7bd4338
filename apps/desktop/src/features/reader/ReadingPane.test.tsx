// The reading pane's actions by folder role, its head rules, attachment badges, the failed load,
// Show images, and a quick reply that sends once however fast it is pressed.
import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { MailApiProvider } from '../../api/MailApiContext'
import { createMockMailApi, type MockMailApi } from '../../api/mock/mockMailApi'
import { mockMessage, SAMPLE_ACCOUNTS, SAMPLE_MESSAGES } from '../../api/mock/mockData'
import type { FolderRole, MessageListItem } from '../../api/types'
import { isActive } from '../outbox/outboxCopy'
import { fileBadge } from './Attachments'
import { ReadingPane } from './ReadingPane'

const WORK = SAMPLE_ACCOUNTS[0]

function show(api: MockMailApi, id: string, role: FolderRole | null = 'inbox', messages = SAMPLE_MESSAGES, narrow = false) {
  const item = messages.find((m) => m.id === id) as MessageListItem
  const noop = vi.fn()
  return render(
    <MailApiProvider api={api}>
      <ReadingPane
        item={item}
        account={SAMPLE_ACCOUNTS.find((a) => a.id === item.accountId)}
        role={role}
        alwaysLoadImages={false}
        theme="light"
        narrow={narrow}
        onReply={noop}
        onForward={noop}
        onEdit={noop}
        onArchive={noop}
        onDelete={noop}
        onDeleteForever={noop}
        onToggleFlag={noop}
        onToggleRead={noop}
      />
    </MailApiProvider>,
  )
}

const toolbarNames = () =>
  within(screen.getByRole('toolbar', { name: 'Message actions' }))
    .getAllByRole('button')
    .map((b) => b.getAttribute('aria-label') ?? b.textContent)

describe('ReadingPane', () => {
  it.each([
    ['drafts', ['Continue editing', 'Delete', 'More actions'], false],
    ['trash', ['Reply', 'Reply all', 'Forward', 'Delete forever', 'Flag', 'Mark as unread', 'More actions'], true],
    ['archive', ['Reply', 'Reply all', 'Forward', 'Delete', 'Flag', 'Mark as unread', 'More actions'], true],
  ] as const)('in %s offers only its actions', async (role, names, reply) => {
    show(createMockMailApi(), 'm4', role)
    await screen.findByRole('heading', { level: 2, name: 'Contract draft for Acme' })
    expect(toolbarNames()).toEqual(names)
    expect(screen.queryByRole('textbox', { name: /^Quick reply to / }) !== null).toBe(reply)
  })

  it('shows Replies go to for others’ mail only, and badges attachments', async () => {
    const own = mockMessage({
      id: 'own',
      accountId: WORK.id,
      folderId: `${WORK.id}:Sent`,
      from: { name: 'Me', address: WORK.email.toUpperCase() },
      replyTo: [{ name: null, address: 'list@x.example' }],
      subject: 'Mine',
    })
    const messages = [...SAMPLE_MESSAGES, own]
    const api = createMockMailApi({ messages })
    show(api, 'm7')
    await screen.findByText('Replies go to Kovač family <family@lists.homebox.example>')
    show(api, 'own', 'sent', messages)
    await screen.findByRole('heading', { level: 2, name: 'Mine' })
    expect(screen.queryByText(/^Replies go to list@/)).toBeNull()
    expect(['a.pdf', 'README', '.profile', 'x.jpeg2000', 'a.'].map(fileBadge)).toEqual(['PDF', 'FILE', 'FILE', 'JPEG', 'FILE'])
  })

  it('says a message could not be opened, and Show images loads it again with pictures', async () => {
    const api = createMockMailApi()
    api.failNext('getMessage', { kind: 'not_found', message: 'That message is no longer available.' })
    const first = show(api, 'm1')
    await screen.findByText('This message could not be opened')
    screen.getByText('That message is no longer available.')
    first.unmount()
    const calls: boolean[] = []
    const original = api.getMessage
    api.getMessage = (id, allow) => (calls.push(allow), original(id, allow))
    show(api, 'm2')
    await screen.findByText('1 image was blocked to protect your privacy.')
    fireEvent.click(screen.getByRole('button', { name: 'Show images (1 blocked)' }))
    await screen.findByTitle('Message: This week: harbour lights and winter type')
    expect(screen.queryByText(/images? was blocked/)).toBeNull()
    expect(calls).toEqual([false, true])
  })

  it('sends a quick reply once for a double press, and Undo puts the text back', async () => {
    const api = createMockMailApi()
    const sent = vi.spyOn(api, 'sendMessage')
    show(api, 'm1')
    const box = await screen.findByRole('textbox', { name: 'Quick reply to Priya' })
    fireEvent.change(box, { target: { value: '  Thanks, looks good.  ' } })
    const send = screen.getByRole('button', { name: 'Send' })
    await act(async () => {
      fireEvent.click(send)
      fireEvent.click(send)
    })
    await screen.findByText('Sending your reply…')
    expect(sent).toHaveBeenCalledTimes(1)
    const body = sent.mock.calls[0][0].bodyText
    expect(body.startsWith('Thanks, looks good.\n\nOn ')).toBe(true)
    expect((box as HTMLTextAreaElement).value).toBe('')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Undo' })))
    expect((box as HTMLTextAreaElement).value).toBe('  Thanks, looks good.  ')
    const left = (await api.listOutbox()).filter((e) => e.subject === 'Re: Harbour quarterly plan')
    expect(left.filter(isActive)).toEqual([])
  })

  it('on phones Reply opens the reply panel with focus, and the menu holds flag and read first', async () => {
    show(createMockMailApi(), 'm1', 'inbox', SAMPLE_MESSAGES, true)
    fireEvent.click(await screen.findByRole('button', { name: 'More actions' }))
    const items = within(screen.getByRole('menu')).getAllByRole('menuitem').map((i) => i.textContent)
    expect(items).toEqual(['Flag', 'Mark as read', 'Print', 'Save as .eml', 'View source'])
    fireEvent.pointerDown(document.body)
    expect(screen.queryByRole('menu')).toBeNull()
    fireEvent.click(within(screen.getByRole('toolbar', { name: 'Reply' })).getByRole('button', { name: /Reply$/ }))
    const box = await screen.findByRole('textbox', { name: 'Quick reply to Priya' })
    expect(document.activeElement).toBe(box)
    expect(document.querySelector('.quick-reply__top')?.textContent).toContain('To Priya Raman')
    screen.getByRole('button', { name: 'Full editor' })
    fireEvent.click(screen.getByRole('button', { name: 'Close reply' }))
    expect(screen.queryByRole('textbox', { name: 'Quick reply to Priya' })).toBeNull()
  })

  it('a failed unfold of an earlier message shows its error in that item; folding and unfolding loads it again', async () => {
    const api = createMockMailApi()
    show(api, 'm1')
    const section = await screen.findByRole('region', { name: 'Earlier in this conversation, 1 message' })
    api.failNext('getMessage', { kind: 'storage', message: 'The local copy is damaged.' })
    const head = within(section).getByRole('button', { expanded: false })
    fireEvent.click(head)
    await within(section).findByText('The local copy is damaged.')
    screen.getByRole('heading', { level: 2, name: 'Re: Harbour quarterly plan' })
    fireEvent.click(head)
    fireEvent.click(head)
    await within(section).findByText(/Attached thoughts on the first quarter/)
  })
})
