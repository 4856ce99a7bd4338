// The compose form as it travels between the interface and the back end (`Draft`), and the two small
// answers that belong to it: the size check (`DraftCheck`) and the saved copy's id (`DraftSaved`).
// Nothing is trimmed or validated when a draft is read; the commands that use it check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/draft_attachment.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::outbox {

struct Draft {
    std::string account_id;
    std::string to; // each address field as typed, parsed only by the commands
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string body_text;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::vector<mail::DraftAttachment> attachments;
    std::optional<std::string> reply_to_message_id;
    std::optional<std::string> draft_message_id; // without angle brackets
    bool operator==(const Draft&) const = default;
};

struct DraftCheck {
    std::uint64_t estimated_bytes = 0;
    std::uint64_t limit_bytes = 0;
    bool operator==(const DraftCheck&) const = default;
};

struct DraftSaved {
    std::string draft_message_id;
    bool operator==(const DraftSaved&) const = default;
};

// An object with the eleven keys (the three optional ones may be null or absent, unknown keys are
// ignored), or an array of the eleven values in field order, of which the last may be left off.
mail_core::json::Result<Draft> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Draft>);
// All eleven keys in field order; none as null.
mail_core::json::Value to_json_value(const Draft& d);
// {"estimatedBytes", "limitBytes"}
mail_core::json::Value to_json_value(const DraftCheck& c);
// {"draftMessageId"}
mail_core::json::Value to_json_value(const DraftSaved& s);

} // namespace tovik_mail_desktop_lib::outbox
