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

// A picture of a received message that its HTML refers to by a cid: URL.
struct InlineImage {
    std::string content_id; // clean_id of the part's Content-ID, never empty
    std::string mime_type;  // image/png, image/jpeg, image/gif or image/webp
    std::string bytes;      // decoded contents, at most 5 MiB
    bool operator==(const InlineImage&) const = default;
};

// What the message list and the store need of a message.
struct MessageSummary {
    std::optional<std::string> message_id;
    std::string subject;
    std::optional<Mailbox> from;
    std::vector<Mailbox> reply_to;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::optional<std::int64_t> date;
    std::string preview;
    bool has_html = false;
    std::vector<AttachmentInfo> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    bool bulk = false;
    bool operator==(const MessageSummary&) const = default;
};

// What the reader needs of a message.
struct MessageBody {
    std::optional<std::string> html; // unsanitized
    std::optional<std::string> text;
    std::vector<AttachmentInfo> attachments;
    std::vector<InlineImage> inline_images;
    std::optional<std::string> calendar;
    bool operator==(const MessageBody&) const = default;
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
