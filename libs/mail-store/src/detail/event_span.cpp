// The stored span of a calendar object: (0, 0) when the text has no main event, otherwise the
// domain library's span of its events (an open bound stored as NULL). Calls only mail_core's
// iCalendar operations.
#include "detail/event_span.hpp"

#include "mail_core/ical_occurrences.hpp"

namespace mail_store::detail {

EventSpan event_span(std::string_view ics) {
    if (!mail_core::ical::master(ics)) return EventSpan{0, 0};
    const auto s = mail_core::ical::span(ics);
    if (!s) return EventSpan{std::nullopt, std::nullopt};
    return EventSpan{s->start, s->end};
}

} // namespace mail_store::detail
