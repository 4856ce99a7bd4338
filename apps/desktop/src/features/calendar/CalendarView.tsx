// The calendar screen: header, sync notes, the month grid or the agenda, and the side pane with the
// day list, one event or the editor. It keeps view state only and reaches the back end through
// `MailApi`; an answer for an older month, mode or revision, or after the screen closed, is dropped.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { toAppError } from '../../api/errors'
import { useMailApi } from '../../api/MailApiContext'
import type { Account, AppError, CalendarEvent, CalendarInfo, CalendarStatus } from '../../api/types'
import { useMailEvent } from '../../lib/useEvent'
import { Icon } from '../../ui/Icon'
import { LoadFailed } from '../../ui/LoadFailed'
import { Modal } from '../../ui/Modal'
import { Agenda } from './Agenda'
import {
  addDays,
  addMonths,
  byDay,
  dayKey,
  dayText,
  eventDays,
  monthGrid,
  monthTitle,
  seconds,
  startOfDay,
} from './calendarTime'
import { DayList } from './DayList'
import { EventCard } from './EventCard'
import { EventEditor } from './EventEditor'
import { titleOf } from './EventButton'
import { formFrom, newForm, toInput, type Form, type Mode, type Pane } from './eventForm'
import { MonthGrid } from './MonthGrid'
import './calendar.css'

export type { Form, Mode, Pane } from './eventForm'
export { formFrom, newForm, reminderChoice, toInput } from './eventForm'

export interface CalendarViewProps {
  accounts: readonly Account[]
  phone: boolean
  onClose: () => void
  onWrite: (to: string) => void
  defaultReminder: number
  today?: Date
}

const DAY_PANE: Pane = { kind: 'day' }

export function CalendarView({ accounts, phone, onClose, onWrite, defaultReminder, today: fixedToday }: CalendarViewProps) {
  const api = useMailApi()
  const [today] = useState(() => startOfDay(fixedToday ?? new Date()))
  const [mode, setMode] = useState<Mode>(phone ? 'agenda' : 'month')
  const [month, setMonth] = useState(() => addMonths(today, 0))
  const [selected, setSelected] = useState(today)
  const [calendars, setCalendars] = useState<CalendarInfo[]>([])
  const [statuses, setStatuses] = useState<CalendarStatus[]>([])
  const [events, setEvents] = useState<CalendarEvent[] | null>(null)
  const [revision, setRevision] = useState(0)
  const [pane, setPane] = useState<Pane>(DAY_PANE)
  const [error, setError] = useState<AppError | null>(null)
  // A failed load while no list has arrived yet: the main area says so with "Try again".
  const [loadError, setLoadError] = useState<AppError | null>(null)
  const [busy, setBusyState] = useState(false)
  const [syncing, setSyncing] = useState(true)
  const [deleting, setDeleting] = useState<CalendarEvent | null>(null)
  // Taken synchronously, before any await, so a second press in the same moment finds it set.
  const busyNow = useRef(false)
  const open = useRef(true)
  const paneSerial = useRef(0)

  useEffect(() => {
    open.current = true
    return () => {
      open.current = false
    }
  }, [])

  const takeBusy = () => {
    if (busyNow.current) return false
    busyNow.current = true
    setBusyState(true)
    return true
  }
  const dropBusy = () => {
    busyNow.current = false
    if (open.current) setBusyState(false)
  }
  const fail = (e: unknown) => {
    if (open.current) setError(toAppError(e))
  }
  const showPane = (next: Pane) => {
    paneSerial.current++
    setPane(next)
  }
  const bump = () => setRevision((r) => r + 1)

  const grid = useMemo(() => monthGrid(month), [month])
  const days = useMemo(() => byDay(events ?? []), [events])
  const writable = useMemo(
    () => calendars.filter((c) => accounts.some((a) => a.id === c.accountId)),
    [calendars, accounts],
  )

  // Loading: only the newest load's answers count.
  const listed = useRef(false)
  useEffect(() => {
    let current = true
    const first = mode === 'month' ? grid[0] : month
    const after = mode === 'month' ? addDays(grid[grid.length - 1], 1) : addMonths(month, 1)
    api.listEvents(seconds(first), seconds(after)).then(
      (list) => {
        if (!current) return
        listed.current = true
        setEvents(list)
      },
      (e: unknown) => {
        if (!current) return
        if (listed.current) setError(toAppError(e))
        else setLoadError(toAppError(e))
      },
    )
    api.listCalendars().then(
      (list) => {
        if (current) setCalendars(list)
      },
      () => undefined,
    )
    return () => {
      current = false
    }
  }, [api, mode, month, grid, revision])

  const sync = useCallback(
    (showFailure: boolean) => {
      setSyncing(true)
      api.syncCalendars().then(
        (list) => {
          if (!open.current) return
          setStatuses(list)
          setSyncing(false)
          setRevision((r) => r + 1)
        },
        (e: unknown) => {
          if (!open.current) return
          setSyncing(false)
          if (showFailure) setError(toAppError(e))
        },
      )
    },
    [api],
  )

  useEffect(() => {
    sync(false)
  }, [sync])

  useMailEvent(api, 'mail://calendar-changed', ({ calendars: changed }) => {
    if (changed.length > 0) setStatuses(changed)
    bump()
  })

  const changeMonth = (next: Date) => {
    setMonth(addMonths(next, 0))
    showPane(DAY_PANE)
  }
  const goToday = () => {
    setMonth(addMonths(today, 0))
    setSelected(today)
    showPane(DAY_PANE)
  }
  const selectDay = useCallback((day: Date) => {
    setSelected(day)
    paneSerial.current++
    setPane(DAY_PANE)
  }, [])
  const moveSelection = useCallback((day: Date) => {
    setSelected(day)
    setMonth((shown) => (shown.getFullYear() === day.getFullYear() && shown.getMonth() === day.getMonth() ? shown : addMonths(day, 0)))
  }, [])

  const openEvent = (event: CalendarEvent) => {
    setError(null)
    setSelected(eventDays(event).first)
    showPane({ kind: 'view', event })
  }

  const writableRef = useRef(writable)
  writableRef.current = writable
  const reminderRef = useRef(defaultReminder)
  reminderRef.current = defaultReminder
  const startNew = useCallback(
    (day: Date) => {
      const calendar = writableRef.current[0]
      if (!calendar) return
      const now = fixedToday && dayKey(fixedToday) === dayKey(today) ? fixedToday : new Date()
      setError(null)
      setSelected(day)
      paneSerial.current++
      setPane({ kind: 'edit', form: newForm(day, now, calendar.id, reminderRef.current), series: false })
    },
    [fixedToday, today],
  )

  const openEditor = (event: CalendarEvent) => {
    setError(null)
    if (!event.recurring) {
      showPane({ kind: 'edit', form: formFrom(event), series: false })
      return
    }
    const serial = ++paneSerial.current
    api.getEvent(event.id).then(
      (series) => {
        if (open.current && serial === paneSerial.current) showPane({ kind: 'edit', form: formFrom(series), series: true })
      },
      (e: unknown) => {
        if (serial === paneSerial.current) fail(e)
      },
    )
  }

  const save = (form: Form) => {
    if (busyNow.current) return
    setError(null)
    const made = toInput(form)
    if ('refusal' in made) {
      setError({ kind: 'invalid', message: made.refusal })
      return
    }
    if (!takeBusy()) return
    api
      .saveEvent(made.input)
      .then(
        (saved) => {
          if (!open.current) return
          setSelected(eventDays(saved).first)
          showPane({ kind: 'view', event: saved })
          bump()
        },
        fail,
      )
      .finally(dropBusy)
  }

  const remove = (event: CalendarEvent, occurrence: number | null) => {
    if (!takeBusy()) return
    api
      .deleteEvent(event.id, occurrence)
      .then(
        () => {
          if (!open.current) return
          showPane(DAY_PANE)
          bump()
        },
        fail,
      )
      .finally(() => {
        dropBusy()
        if (open.current) setDeleting(null)
      })
  }

  const askDelete = (event: CalendarEvent) => {
    if (busyNow.current) return
    if (event.recurring) setDeleting(event)
    else remove(event, null)
  }

  // Back on the day list, the keys go to the selected day (or the screen) rather than to the page.
  const root = useRef<HTMLDivElement>(null)
  const shownKind = useRef(pane.kind)
  useEffect(() => {
    const before = shownKind.current
    shownKind.current = pane.kind
    if (pane.kind !== 'day' || before === 'day') return
    const box = root.current
    const active = document.activeElement
    if (!box || (active && active !== document.body && box.contains(active))) return
    ;(box.querySelector<HTMLElement>('.cal-cell[tabindex="0"]') ?? box).focus()
  }, [pane.kind])

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || pane.kind === 'day' || deleting) return
    event.preventDefault()
    event.stopPropagation()
    setError(null)
    showPane(DAY_PANE)
  }

  const statusNotes = statuses
    .filter((s) => s.state !== 'synced')
    .map((s) => `${accounts.find((a) => a.id === s.accountId)?.email ?? 'An account'}: ${s.message || 'Not synced.'}`)

  const selectedKey = dayKey(selected)
  const showMain = !phone || pane.kind === 'day'
  const showSide = !phone || pane.kind !== 'day'
  const canAdd = writable.length > 0

  return (
    <div className={phone ? 'calendar calendar--phone' : 'calendar'} data-calendar-root="" ref={root} tabIndex={-1} onKeyDown={onKeyDown}>
      <header className="calendar__header">
        <h1 className="calendar__title">{monthTitle(month)}</h1>
        <div className="calendar__nav">
          <button type="button" className="icon-btn" aria-label="Previous month" title="Previous month" onClick={() => changeMonth(addMonths(month, -1))}>
            <Icon name="left" />
          </button>
          <button type="button" className="btn btn--small" onClick={goToday}>
            Today
          </button>
          <button type="button" className="icon-btn" aria-label="Next month" title="Next month" onClick={() => changeMonth(addMonths(month, 1))}>
            <Icon name="right" />
          </button>
        </div>
        <div className="calendar__switch" role="group" aria-label="View">
          {(['month', 'agenda'] as const).map((m) => (
            <button
              key={m}
              type="button"
              className={mode === m ? 'calendar__mode calendar__mode--on' : 'calendar__mode'}
              aria-pressed={mode === m}
              onClick={() => setMode(m)}
            >
              {m === 'month' ? 'Month' : 'Agenda'}
            </button>
          ))}
        </div>
        <div className="calendar__actions">
          <button
            type="button"
            className="icon-btn"
            aria-label="Sync calendars"
            title="Sync calendars"
            disabled={syncing}
            onClick={() => sync(true)}
          >
            <Icon name="sync" />
          </button>
          <button
            type="button"
            className="btn btn--primary btn--small"
            disabled={!canAdd}
            title={canAdd ? undefined : 'No calendar to add events to yet'}
            onClick={() => startNew(selected)}
          >
            <Icon name="plus" size={16} />
            {phone ? 'New' : 'New event'}
          </button>
          <button type="button" className="icon-btn" aria-label="Close calendar" title="Close calendar" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
      </header>
      {statusNotes.length > 0 && (
        <ul className="calendar__notes">
          {statusNotes.map((note, i) => (
            <li key={i} className="calendar__note">
              {note}
            </li>
          ))}
        </ul>
      )}
      <div className="calendar__body">
        {showMain && (
          <main className="calendar__main">
            {events === null && loadError ? (
              <LoadFailed title="Could not load events" message={loadError.message} onRetry={bump} />
            ) : events === null ? (
              <p className="calendar__loading">Loading events…</p>
            ) : mode === 'month' ? (
              <MonthGrid
                grid={grid}
                month={month}
                today={dayKey(today)}
                selected={selectedKey}
                days={days}
                phone={phone}
                onSelect={selectDay}
                onMove={moveSelection}
                onCreate={startNew}
              />
            ) : (
              <Agenda month={month} today={today} days={days} onOpen={openEvent} />
            )}
          </main>
        )}
        {showSide && (
          <aside className="calendar__side" aria-label="Details">
            {error && (
              <p className="calendar__error" role="alert">
                {error.message}
              </p>
            )}
            {pane.kind === 'day' && (
              <DayList
                day={selected}
                events={days.get(selectedKey) ?? []}
                canAdd={canAdd}
                onOpen={openEvent}
                onAdd={() => startNew(selected)}
              />
            )}
            {pane.kind === 'view' && (
              <EventCard
                event={pane.event}
                calendars={calendars}
                phone={phone}
                busy={busy}
                onBack={() => showPane(DAY_PANE)}
                onEdit={() => openEditor(pane.event)}
                onDelete={() => askDelete(pane.event)}
                onWrite={onWrite}
              />
            )}
            {pane.kind === 'edit' && (
              <EventEditor
                key={`${pane.form.id ?? 'new'}:${paneSerial.current}`}
                form={pane.form}
                series={pane.series}
                calendars={writable}
                accounts={accounts}
                busy={busy}
                onChange={(form) => setPane({ ...pane, form })}
                onCancel={() => {
                  setError(null)
                  showPane(DAY_PANE)
                }}
                onSave={() => save(pane.form)}
              />
            )}
          </aside>
        )}
      </div>
      {deleting && (
        <Modal
          title="Delete a repeating event"
          description={`“${titleOf(deleting.title)}” repeats. Delete only ${dayText(eventDays(deleting).first)}, or every date?`}
          size="small"
          onClose={() => {
            if (!busyNow.current) setDeleting(null)
          }}
        >
          <div className="modal__actions">
            <button type="button" className="btn" disabled={busy} onClick={() => setDeleting(null)}>
              Cancel
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => remove(deleting, deleting.recurrenceId)}>
              Only this date
            </button>
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => remove(deleting, null)}>
              Every date
            </button>
          </div>
        </Modal>
      )}
    </div>
  )
}
