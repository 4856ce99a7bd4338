// The message module's public surface: the address and attachment records the store keeps as JSON,
// and the display-safe text rules that every name, subject and file name from outside goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/json.hpp"

namespace mail_core::message {

// One address with an optional display name. Both are display-safe; `name` is absent rather than empty.
struct Mailbox {
    std::optional<std::string> name;
    std::string address;
    bool operator==(const Mailbox&) const = default;
};

// One attachment of a received message.
struct AttachmentInfo {
    std::string file_name; // safe_file_name, never empty
    std::string mime_type; // lower-case ASCII letters
    std::uint64_t size = 0;
    bool operator==(const AttachmentInfo&) const = default;
};

json::Result<Mailbox> read_json(const json::Value& v, json::Tag<Mailbox>);
json::Value to_json_value(const Mailbox& m);
json::Result<AttachmentInfo> read_json(const json::Value& v, json::Tag<AttachmentInfo>);
json::Value to_json_value(const AttachmentInfo& a);

// Removes control characters and the bidirectional formatting marks (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069), then trims. Ill-formed UTF-8 becomes U+FFFD, so the result is
// always valid UTF-8.
std::string display_safe(std::string_view text);
// Trim, strip leading "<" and trailing ">", then display_safe.
std::string clean_id(std::string_view id);
// The last path piece of an outside name, display-safe, without leading dots; "attachment" when empty.
std::string safe_file_name(std::string_view name);
// At most `limit` characters of the words of `text`, joined by single spaces.
std::string make_preview(std::string_view text, std::size_t limit);

} // namespace mail_core::message
