// Address rules of outgoing mail and the text operations that seed a reply or a forward: the one
// syntax check of an e-mail address (account set-up, server suggestions and recipient lists share
// it), the recipient-field parser, subject prefixes, the forward header, the quoted reply, threading
// headers and reply recipients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail_core/json.hpp"
#include "mail_core/message.hpp"

namespace mail_core::compose {

inline constexpr std::size_t MAX_ADDRESS_BYTES = 254;
inline constexpr std::size_t MAX_LOCAL_PART_BYTES = 64;
// Distinct addresses in one recipient field.
inline constexpr std::size_t MAX_RECIPIENTS = 100;

// True when `address`, taken exactly as given (no trimming, no case folding), is a plain
// local-part@domain address: at most 254 bytes, a local part of 1 to 64 bytes without white space,
// control characters, <>"(),;:\[]@ or misplaced dots, and a dotted domain of letters and digits of
// any script, hyphens and dots. Text that is not valid UTF-8 is never an address.
bool is_valid_address(std::string_view address);

// The refusal of a recipient field.
struct AddressListError {
    // One item is faulty: its text as typed, trimmed, display name and angle brackets included.
    struct Invalid {
        std::string item;
        bool operator==(const Invalid&) const = default;
    };
    // More than MAX_RECIPIENTS distinct addresses.
    struct TooMany {
        std::uint64_t count = 0;
        bool operator==(const TooMany&) const = default;
    };
    std::variant<Invalid, TooMany> value;

    // "\"{item}\" is not a valid email address" or "too many recipients ({count}); the limit is 100"
    std::string message() const;
    bool operator==(const AddressListError&) const = default;
};

// One rejected address, worded as AddressListError::Invalid.
struct InvalidAddress {
    std::string address;
    std::string message() const;
    bool operator==(const InvalidAddress&) const = default;
};

// A typed recipient field ("Ann <ann@x.org>, bob@y.org; \"Lee, C\" <c@z.org>") as mailboxes in typed
// order. Items are separated by "," or ";" outside quotes and angle brackets; an address repeated in
// another letter case keeps its first item. Names are display-safe and absent when empty.
std::expected<std::vector<message::Mailbox>, AddressListError> parse_address_list(std::string_view field);

// The subject after its leading "Re:", "Fwd:", "Fw:", "Aw:", "Sv:" and "Wg:" prefixes (any ASCII case,
// any number, blanks around them removed). A view into `subject`.
std::string_view strip_prefixes(std::string_view subject);
std::string reply_subject(std::string_view subject);   // "Re: " + strip_prefixes(subject)
std::string forward_subject(std::string_view subject); // "Fwd: " + strip_prefixes(subject)

// "\n\n---------- Forwarded message ----------\nFrom: …\nDate: …\nSubject: …\nTo: …\n\n", the four texts
// inserted as given.
std::string forward_header(std::string_view sender, std::string_view date, std::string_view subject,
                           std::string_view recipients);

// "\n\nOn {date}, {sender} wrote:\n" and then each line of the body as "> line" (an empty one as ">").
std::string quote_for_reply(std::string_view body, std::string_view sender, std::string_view date);

struct ThreadHeaders {
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    bool operator==(const ThreadHeaders&) const = default;
};

// In-Reply-To is the answered Message-ID (absent when it is absent or empty); References are the
// answered message's, with that Message-ID appended unless already there byte for byte.
ThreadHeaders thread_headers(std::optional<std::string_view> message_id,
                             std::span<const std::string> references);

// The answered message, as far as reply_recipients needs it. JSON: an object with "from" (a mailbox,
// missing or null for none) and the lists "reply_to", "to", "cc" (missing for empty).
struct ReplySource {
    std::optional<message::Mailbox> from;
    std::vector<message::Mailbox> reply_to;
    std::vector<message::Mailbox> to;
    std::vector<message::Mailbox> cc;
    bool operator==(const ReplySource&) const = default;
};

json::Result<ReplySource> read_json(const json::Value& v, json::Tag<ReplySource>);

struct ReplyRecipients {
    std::vector<message::Mailbox> to;
    std::vector<message::Mailbox> cc;
    bool operator==(const ReplyRecipients&) const = default;
};

// To: the Reply-To mailboxes, else the sender; with reply_all, Cc: the answered message's To and Cc;
// then, when To is still empty, the answered message's To. The user's own addresses (any ASCII case)
// and addresses already taken are skipped.
ReplyRecipients reply_recipients(const ReplySource& source, std::span<const std::string> own_addresses,
                                 bool reply_all);

} // namespace mail_core::compose
