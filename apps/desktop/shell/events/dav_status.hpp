// The outcome of one account in one calendar or address-book synchronisation run, and its one JSON
// writer. `calendar::CalendarStatus` and `contacts::AddressBookStatus` are this record under their
// own names, so their JSON cannot drift apart. Plain values, safe to share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::events {

inline constexpr std::string_view DAV_SYNCED = "synced";
inline constexpr std::string_view DAV_UNAVAILABLE = "unavailable";
inline constexpr std::string_view DAV_ERROR = "error";

struct DavStatus {
    std::string account_id;
    std::string state;                  // DAV_SYNCED, DAV_UNAVAILABLE or DAV_ERROR
    std::optional<std::string> message; // none for "synced"
    bool operator==(const DavStatus&) const = default;

    static DavStatus synced(std::string account_id);
    static DavStatus unavailable(std::string account_id, std::string message);
    static DavStatus error(std::string account_id, std::string message);
};

// {"accountId", "state", "message"} in that order; "message" is null when absent, never left out.
mail_core::json::Value to_json_value(const DavStatus& s);

} // namespace tovik_mail_desktop_lib::events
