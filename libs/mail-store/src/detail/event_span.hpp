// The time span a stored calendar object is indexed by: the one place the store reads iCalendar text.
// Private to the store (calendar.cpp); declared here so tests can check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mail_store::detail {

// Unix seconds; an absent bound is open on its side (NULL in the table).
struct EventSpan {
    std::optional<std::int64_t> starts_at;
    std::optional<std::int64_t> ends_at;
    bool operator==(const EventSpan&) const = default;
};

// A text without a main event spans the epoch alone (0, 0), so no window after it finds the object.
// Otherwise the earliest start and the latest end of its events, an unbounded repeat leaving the end
// open. Can take noticeable time on long repeat rules: call it without the store's lock.
EventSpan event_span(std::string_view ics);

} // namespace mail_store::detail
