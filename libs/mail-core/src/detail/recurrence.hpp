// The path the occurrence reader takes through the recurrence code: an event's rule set read and
// expanded in one go, reading its rule once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "mail_core/ical_occurrences.hpp"

namespace mail_core::detail {

// The instants of the event's first RRULE with its EXDATE and RDATE, within the optional inclusive
// bounds, at most `limit`; absent when there is no RRULE or it is refused, as rule_set refuses it.
std::optional<ical::Expansion> series_instants(std::span<const ical::Prop> props,
                                               const ical::ZonedTime& start,
                                               std::optional<std::int64_t> lower,
                                               std::optional<std::int64_t> upper, std::size_t limit);

} // namespace mail_core::detail
