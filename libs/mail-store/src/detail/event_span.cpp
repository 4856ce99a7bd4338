// The stored span of a calendar object. Until the domain library can work out an object's main event
// and its span (repeat rules included), every object with an event is stored with both bounds open,
// so that every window finds it and the calendar view never misses an event; callers filter the
// occurrences they expand. Calls only mail_core's iCalendar reader.
#include "detail/event_span.hpp"

#include "mail_core/ical.hpp"

namespace mail_store::detail {

EventSpan event_span(std::string_view ics) {
    if (mail_core::ical::vevents(ics).empty()) return EventSpan{0, 0};
    return EventSpan{std::nullopt, std::nullopt};
}

} // namespace mail_store::detail
