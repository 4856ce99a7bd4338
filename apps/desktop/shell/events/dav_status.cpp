// The one writer of a synchronisation run's per-account status.
#include "events/dav_status.hpp"

#include <utility>

namespace tovik_mail_desktop_lib::events {

namespace json = mail_core::json;

// The label is copied out of its constant because the record owns its strings. With no message
// set, to_json_value() writes null for it.
DavStatus DavStatus::synced(std::string account_id) {
    return {std::move(account_id), std::string(DAV_SYNCED), std::nullopt};
}

DavStatus DavStatus::unavailable(std::string account_id, std::string message) {
    return {std::move(account_id), std::string(DAV_UNAVAILABLE), std::move(message)};
}

DavStatus DavStatus::error(std::string account_id, std::string message) {
    return {std::move(account_id), std::string(DAV_ERROR), std::move(message)};
}

json::Value to_json_value(const DavStatus& s) {
    json::Value v = json::Value::object();
    v["accountId"] = s.account_id;
    v["state"] = s.state;
    // Both arms are spelled as json::Value because the conditional operator needs one common type
    // for a string and a null.
    v["message"] = s.message ? json::Value(*s.message) : json::Value(nullptr);
    return v;
}

} // namespace tovik_mail_desktop_lib::events
