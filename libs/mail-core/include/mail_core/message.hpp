// The message module's public surface: the reader that turns raw Internet messages into summaries,
// bodies and attachments, the address and attachment records the store keeps as JSON, and the
// display-safe text rules that every name, subject and file name from outside goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// A picture that the HTML body refers to by a cid: URL.
struct InlineImage {
    std::string content_id; // clean_id of the part's Content-ID, never empty
    std::string mime_type;  // image/png, image/jpeg, image/gif or image/webp
    std::string bytes;      // decoded contents, at most MAX_INLINE_IMAGE_BYTES
    bool operator==(const InlineImage&) const = default;
};

// What the message list and the store need of a message.
struct MessageSummary {
    std::optional<std::string> message_id; // clean_id; present (maybe empty) whenever there is one
    std::string subject;                   // decoded, display-safe, empty when missing
    std::optional<Mailbox> from;           // the first mailbox of From
    std::vector<Mailbox> reply_to;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::optional<std::int64_t> date; // Unix seconds
    std::string preview;              // the first text body's first PREVIEW_CHARS characters
    bool has_html = false;
    std::vector<AttachmentInfo> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    bool bulk = false;
    bool operator==(const MessageSummary&) const = default;
};

// What the reader needs of a message.
struct MessageBody {
    std::optional<std::string> html; // the first HTML body, not yet sanitized
    std::optional<std::string> text; // the first text body
    std::vector<AttachmentInfo> attachments;
    std::vector<InlineImage> inline_images;
    std::optional<std::string> calendar; // the first calendar part, UTF-8
    bool operator==(const MessageBody&) const = default;
};

// What the search index keeps of a downloaded message: parse_summary's preview and parse_body's text.
struct BodyText {
    std::string preview;
    std::optional<std::string> text;
    bool operator==(const BodyText&) const = default;
};

// One attachment's descriptor and decoded bytes (an attached message's raw text, a text part's UTF-8).
struct AttachmentContent {
    AttachmentInfo info;
    std::string bytes;
    bool operator==(const AttachmentContent&) const = default;
};

// Why a message cannot be read.
struct ParseError {
    enum class Kind { empty, too_large, unparsable };
    Kind kind = Kind::unparsable;
    std::uint64_t size = 0;  // too_large: the message's size
    std::uint64_t limit = 0; // too_large: MAX_MESSAGE_BYTES
    // "message is empty", "message is {size} bytes; the limit is {limit}", "message could not be parsed"
    std::string message() const;
    bool operator==(const ParseError&) const = default;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

inline constexpr std::uint64_t MAX_MESSAGE_BYTES = 104'857'600;
inline constexpr std::size_t MAX_INLINE_IMAGE_BYTES = 5'242'880;
inline constexpr std::size_t MAX_CALENDAR_BYTES = 1'048'576;
inline constexpr std::size_t PREVIEW_CHARS = 160;

// Work caps of the reader, past which a message counts as unparsable (no real message comes near
// them; a hostile one would make the MIME parser allocate or loop without bound): bytes of header
// blocks, and header lines plus parameters plus part boundaries.
inline constexpr std::size_t MAX_HEADER_BYTES = std::size_t{16} << 20;
inline constexpr std::size_t MAX_STRUCTURE_ITEMS = 100'000;
// The parser compares every line that begins with "--" with every open boundary: such lines times
// the boundaries declared may not pass this.
inline constexpr std::uint64_t MAX_BOUNDARY_CHECKS = 50'000'000;
// An address-list entry longer than this is skipped rather than handed to the address parser.
inline constexpr std::size_t MAX_ADDRESS_ENTRY_BYTES = 2048;

// Each call parses `raw` afresh; all of them share the same checks and part lists.
ParseResult<MessageSummary> parse_summary(std::string_view raw);
ParseResult<MessageBody> parse_body(std::string_view raw);
// The preview and text of the two above from one parse, for a source stored as it is downloaded.
ParseResult<BodyText> parse_body_text(std::string_view raw);
// The attachment at `index` of the `attachments` list, or nullopt past its end.
ParseResult<std::optional<AttachmentContent>> attachment_bytes(std::string_view raw, std::size_t index);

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
