// The calendar records: each account's calendars as its CalDAV server offers them, and the stored
// calendar objects (one whole iCalendar text each, kept exactly as exchanged with the server, with
// the time span of its main event for window queries), plus the maker of new event UIDs.
// The operations are methods of mail_store::Store (calendar.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mail_core/json.hpp"
#include "mail_store/error.hpp"

namespace mail_store::calendar {

namespace json = mail_core::json;

struct Calendar {
    std::string id; // kept while the server lists the calendar under the same URL
    std::string account_id;
    std::string url; // unique within the account; never written to JSON
    std::string name;
    std::optional<std::string> color;
    bool operator==(const Calendar&) const = default;
};

// A calendar as discovered on the server: the input of Store::set_calendars.
struct FoundCalendar {
    std::string url;
    std::string name;
    std::optional<std::string> color;
};

// One stored calendar object. Its time span belongs to no record: only the window query reads it.
struct StoredEvent {
    std::string id; // kept when the object is stored again under the same calendar and href
    std::string calendar_id;
    std::string href; // unique within the calendar
    std::optional<std::string> etag;
    std::string ics;
    bool operator==(const StoredEvent&) const = default;
};

// href -> entity tag of a calendar's stored objects.
using EventTags = std::unordered_map<std::string, std::optional<std::string>>;

// Exactly {"id", "accountId", "name", "color"}; "color" is null when absent.
json::Value to_json_value(const Calendar& c);

inline constexpr std::string_view EVENT_UID_SUFFIX = "@tovik.app";

// A new identifier followed by EVENT_UID_SUFFIX; error::Random when the random source fails.
Result<std::string> new_event_uid();

} // namespace mail_store::calendar
