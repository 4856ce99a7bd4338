// The outbox record of the interface and its JSON.
#include "outbox/dto.hpp"

#include <cmath>

namespace tovik_mail_desktop_lib::outbox {

// Flattens a stored outbox entry, whose attempt count and delivery state sit in a nested item,
// into the interface's flat record, and writes that record as a JSON object.
OutboxDto dto(const mail_store::outbox::OutboxEntry& entry) {
    return {
        .id = entry.id,
        .account_id = entry.account_id,
        .to = entry.to,
        .subject = entry.subject,
        .preview = entry.preview,
        .created_at = entry.created_at,
        .attempts = entry.item.attempts,
        .status = entry.item.state,
        .progress = std::nullopt,
    };
}

mail_core::json::Value to_json_value(const OutboxDto& d) {
    namespace json = mail_core::json;
    json::Value v = json::Value::object();
    v["id"] = d.id;
    v["accountId"] = d.account_id;
    v["to"] = json::value(d.to);
    v["subject"] = d.subject;
    v["preview"] = d.preview;
    v["createdAt"] = d.created_at;
    v["attempts"] = d.attempts;
    v["status"] = json::value(d.status);
    // JSON has no form for NaN or infinity, so such a value goes out as null, just like a missing
    // one. The test for a value comes first because an empty optional must not be read.
    v["progress"] =
        d.progress && std::isfinite(*d.progress) ? json::Value(*d.progress) : json::Value(nullptr);
    return v;
}

} // namespace tovik_mail_desktop_lib::outbox
