// The month: six weeks of day cells with up to three event chips each. Only the selected cell is in
// the tab order; the arrow keys move the selection and, on the next frame, the focus.
import { memo, useRef, type KeyboardEvent } from 'react'
import type { CalendarEvent } from '../../api/types'
import { addDays, cssColor, dayKey, dayText, timeText, weekdayHeads, type DayKey } from './calendarTime'
import { titleOf } from './EventButton'

const CHIPS = 3
const HEADS = weekdayHeads()
const STEPS: Readonly<Record<string, number>> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }

export interface MonthGridProps {
  grid: readonly Date[]
  month: Date
  today: DayKey
  selected: DayKey
  days: ReadonlyMap<DayKey, CalendarEvent[]>
  phone: boolean
  onSelect: (day: Date) => void
  onMove: (day: Date) => void
  onCreate: (day: Date) => void
}

const countText = (n: number) => (n === 0 ? 'no events' : n === 1 ? '1 event' : `${n} events`)

export const MonthGrid = memo(function MonthGrid({
  grid,
  month,
  today,
  selected,
  days,
  phone,
  onSelect,
  onMove,
  onCreate,
}: MonthGridProps) {
  const root = useRef<HTMLDivElement>(null)
  const shownMonth = month.getMonth()

  const onKeyDown = (event: KeyboardEvent, day: Date) => {
    const step = STEPS[event.key]
    if (step !== undefined) {
      event.preventDefault()
      const next = addDays(day, step)
      onMove(next)
      const key = dayKey(next)
      requestAnimationFrame(() => root.current?.querySelector<HTMLElement>(`[data-day="${key}"]`)?.focus())
    } else if (event.key === 'Enter') {
      event.preventDefault()
      onSelect(day)
    }
  }

  const weeks = Array.from({ length: grid.length / 7 }, (_, w) => grid.slice(w * 7, w * 7 + 7))
  return (
    <div ref={root} className="cal-month" role="grid" aria-label="Month">
      <div className="cal-month__heads" role="row">
        {HEADS.map((head) => (
          <span key={head} className="cal-month__head" role="columnheader">
            {head}
          </span>
        ))}
      </div>
      {weeks.map((week) => (
        <div key={dayKey(week[0])} className="cal-month__week" role="row">
          {week.map((day) => {
            const key = dayKey(day)
            const events = days.get(key) ?? []
            const classes = ['cal-cell']
            if (day.getMonth() !== shownMonth) classes.push('cal-cell--other')
            if (key === today) classes.push('cal-cell--today')
            if (key === selected) classes.push('cal-cell--selected')
            return (
              <div
                key={key}
                className={classes.join(' ')}
                role="gridcell"
                data-day={key}
                aria-label={`${dayText(day)}, ${countText(events.length)}`}
                aria-selected={key === selected}
                tabIndex={key === selected ? 0 : -1}
                onClick={() => onSelect(day)}
                onDoubleClick={() => onCreate(day)}
                onKeyDown={(e) => onKeyDown(e, day)}
              >
                <span className="cal-cell__number" aria-hidden="true">
                  {day.getDate()}
                </span>
                {events.slice(0, CHIPS).map((event) => (
                  <span
                    key={`${event.id}:${event.recurrenceId ?? ''}`}
                    className="cal-chip"
                    style={{ borderInlineStartColor: cssColor(event.color) }}
                    aria-hidden="true"
                  >
                    {!event.allDay && !phone && <span className="cal-chip__time">{timeText(event.start)}</span>}
                    <span className="cal-chip__title">{titleOf(event.title)}</span>
                  </span>
                ))}
                {events.length > CHIPS && (
                  <span className="cal-cell__more" aria-hidden="true">
                    +{events.length - CHIPS} more
                  </span>
                )}
              </div>
            )
          })}
        </div>
      ))}
    </div>
  )
})
