// The outgoing message builder: what the user composed (or the calendar's answer to an invitation)
// becomes the exact bytes of an Internet message with CRLF line ends, together with the envelope for
// SMTP submission. Blind copies appear only in the envelope, never in the bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/message.hpp"
#include "mail_sync/error.hpp"
#include "mail_sync/smtp.hpp"

namespace mail_sync::outgoing {

inline constexpr std::string_view USER_AGENT{"Tovik Mail"};
inline constexpr std::string_view DEFAULT_MIME_TYPE{"application/octet-stream"};

struct OutgoingAttachment {
    std::string file_name;
    std::string mime_type; // sent as application/octet-stream when it is not a MIME type
    std::string bytes;     // the whole file
    bool operator==(const OutgoingAttachment&) const = default;
};

// A picture the HTML body refers to as "cid:<content_id>" (the signature picture is one).
struct InlineImage {
    std::string content_id; // without angle brackets
    std::string mime_type;  // must be a MIME type
    std::string bytes;
    bool operator==(const InlineImage&) const = default;
};

struct OutgoingMessage {
    mail_core::message::Mailbox from;
    std::vector<mail_core::message::Mailbox> to;
    std::vector<mail_core::message::Mailbox> cc;
    std::vector<mail_core::message::Mailbox> bcc; // envelope only
    std::string subject;
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> in_reply_to; // Message-ID without angle brackets
    std::vector<std::string> references;    // Message-IDs without angle brackets, in header order
    std::vector<OutgoingAttachment> attachments;
    std::vector<InlineImage> inline_images; // used only with an HTML body
    bool operator==(const OutgoingMessage&) const = default;
};

struct BuiltMessage {
    std::string bytes;                   // the whole message, CRLF line ends
    std::string message_id;              // without angle brackets
    std::string from;                    // envelope sender: the sender's address as given
    std::vector<std::string> recipients; // to, then cc, then bcc addresses, as given
    bool operator==(const BuiltMessage&) const = default;
};

// Fails with SyncError::Invalid: no recipient, an address that does not parse, an inline image type
// that is not a MIME type, no randomness.
std::expected<BuiltMessage, error::SyncError> build(const OutgoingMessage& message);

// The iMIP reply to an invitation: the explanation and the iCalendar REPLY as alternatives.
std::expected<BuiltMessage, error::SyncError>
build_calendar_reply(const mail_core::message::Mailbox& from, const mail_core::message::Mailbox& to,
                     std::string_view subject, std::string_view text, std::string_view icalendar);

// The MIME type of a file by its extension (the text after the last full stop, ASCII letters
// lower-cased); DEFAULT_MIME_TYPE for an unknown one or none.
std::string mime_for_file_name(std::string_view file_name);

// The address parsed by the SMTP address parser, with the name display-safe (dropped when empty).
std::expected<smtp::Mailbox, error::SyncError> to_smtp_mailbox(const mail_core::message::Mailbox& mailbox);

// A new Message-ID for a message from `sender_address`: 22 characters of URL-safe base64 from 16
// random bytes, "@", and the text after the address's last "@" ("localhost" when it has none).
std::expected<std::string, error::SyncError> new_message_id(std::string_view sender_address);

// RFC 5322 date-time in UTC with the zone "+0000", for Unix seconds.
std::string rfc5322_date(std::int64_t unix_seconds);

} // namespace mail_sync::outgoing
