// tovik_mail_desktop_lib::reminders: desktop notices for the reminders of stored calendar events.
// `start` spawns the reminders task (a check at once, then CHECK_PERIOD after the end of each check);
// `tick` is one check: it raises each reminder whose moment lies in (from, now], where `from` is the
// stored moment of the last check ("reminders:checked", at most CATCH_UP_LIMIT back), and then records
// now. An event that reached the store since `from` (made elsewhere shortly before its reminder, and
// synchronised in later) has had no check yet: its reminders are raised from CATCH_UP_LIMIT back. The store
// is read and written only; no server is contacted. `tick` is synchronous and runs on the blocking pool. The
// pure pieces (the interval, the scan, the texts) are here for their tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/ical_records.hpp"
#include "mail_core/ical_tz.hpp"
#include "mail_store/accounts.hpp"
#include "mail_store/calendar.hpp"

namespace tovik_mail_desktop_lib::reminders {

inline constexpr std::chrono::seconds CHECK_PERIOD{30};
inline constexpr std::int64_t CATCH_UP_LIMIT = 86'400;
inline constexpr std::int64_t FIRST_CHECK_WINDOW = 60;
inline constexpr std::int64_t EVENT_LOOK_AHEAD = 2'505'600;
inline constexpr std::string_view CHECKED_KEY = "reminders:checked";

// One notice: the notification's title and body.
struct Due {
    std::string title;
    std::string body;
    bool operator==(const Due&) const = default;
};

void start(const AppHandle& app, const StatePtr& state);

// One check. The notices are shown before "reminders:checked" moves on, so a check that fails before
// that write is repeated whole by the next one.
std::expected<void, AppError> tick(const App& app, state::AppState& state);

// The instant at which the local clock shows the UTC date and time of `instant`; `instant` itself when
// that local time is skipped by a clock change or cannot be computed; the earlier one when it occurs
// twice.
std::int64_t local_midnight(std::int64_t instant);
std::int64_t local_midnight(const mail_core::ical::ZoneChoice& zone, std::int64_t instant);

// The clock of the checks, in whole Unix seconds (0 before 1970). Tests replace it; an empty function
// restores the system clock.
using Clock = std::function<std::int64_t()>;
std::int64_t now();
void set_clock_for_tests(Clock clock);

// The moment after which a check raises reminders, from the stored value of the last check.
std::int64_t from_of(const std::optional<std::string>& stored, std::int64_t now);
// "Now", "In 1 minute", "In {} minutes", "In 1 hour", "In {} hours", "Tomorrow", "In {} days".
std::string when_text(std::int64_t start, std::int64_t now);
// "%H:%M" on the zone's clock; empty outside the range the zone rules cover.
std::string clock_time(const mail_core::ical::ZoneChoice& zone, std::int64_t instant);
// The notice of an occurrence whose (adjusted) span is [start, end).
Due compose(const mail_core::ical::Occurrence& o, std::int64_t start, std::int64_t end, std::int64_t now,
            const mail_core::ical::ZoneChoice& zone);

// The notices of the stored events for the interval (from, now], in event and occurrence order; for
// the events in `arrived`, (now - CATCH_UP_LIMIT, now].
struct Scan {
    std::int64_t from = 0;
    std::int64_t now = 0;
    mail_core::ical::ZoneChoice zone;
    std::unordered_set<std::string> arrived;
};
std::vector<Due> due(const std::vector<mail_store::calendar::StoredEvent>& events,
                     const std::vector<mail_store::calendar::Calendar>& calendars,
                     const std::vector<mail_store::accounts::Account>& accounts, const Scan& scan);

} // namespace tovik_mail_desktop_lib::reminders
