// The IMAP4rev1 wire protocol as the client speaks it: the records a server's responses are read
// into, the response parser (one whole response, as wire::Framer frames it, into one record), and the
// command encoder (arguments quoted, or sent as synchronising literals when they cannot be quoted).
// Pure code: no I/O. Calls only the error types of mail_sync::error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail_sync/error.hpp"

namespace mail_sync::imap::protocol {

// Parenthesised lists nest at most this deep (BODYSTRUCTURE of a deeply nested message is the only
// deep thing a server sends); deeper input is refused rather than walked.
inline constexpr std::size_t MAX_DEPTH = 64;
// Flags, capabilities and LIST attributes in one response. Real servers send a few dozen.
inline constexpr std::size_t MAX_NAMES = 4096;

enum class Status { ok, no, bad, preauth, bye };

// A response code in brackets at the start of a status text: "[UIDVALIDITY 3857529045]".
struct Code {
    std::string name; // upper-cased: "UIDVALIDITY", "APPENDUID", "ALERT"
    std::string args; // the rest inside the brackets, as sent; empty when none
    bool operator==(const Code&) const = default;
};

struct StatusText {
    Status status = Status::ok;
    std::optional<Code> code;
    // Everything after the status word and its blank, the response code included, as sent: the
    // server's words that errors quote.
    std::string text;
    bool operator==(const StatusText&) const = default;
};

// "+ text": the server waits for the next part of a command.
struct Continuation {
    std::string text;
    bool operator==(const Continuation&) const = default;
};

// "tag OK|NO|BAD ...": the end of one command.
struct Tagged {
    std::string tag;
    StatusText status;
    bool operator==(const Tagged&) const = default;
};

// "* OK|NO|BAD|PREAUTH|BYE ...".
struct Untagged {
    StatusText status;
    bool operator==(const Untagged&) const = default;
};

// "* CAPABILITY IMAP4rev1 IDLE ...": the names as sent.
struct Capabilities {
    std::vector<std::string> names;
    bool operator==(const Capabilities&) const = default;
};

// "* LIST (\HasNoChildren \Sent) "/" Sent".
struct ListEntry {
    std::vector<std::string> attributes;  // as sent, backslash included
    std::optional<std::string> delimiter; // none for NIL
    std::string name;                     // as sent (modified UTF-7 stays encoded)
    bool operator==(const ListEntry&) const = default;
};

// "* FLAGS (...)": the flags of the selected mailbox.
struct MailboxFlags {
    std::vector<std::string> flags;
    bool operator==(const MailboxFlags&) const = default;
};

// "* SEARCH 2 3 5".
struct SearchResult {
    std::vector<std::uint32_t> numbers;
    bool operator==(const SearchResult&) const = default;
};

// "* 23 EXISTS", "* 1 RECENT", "* 5 EXPUNGE".
struct Count {
    enum class Kind { exists, recent, expunge };
    Kind kind = Kind::exists;
    std::uint32_t number = 0;
    bool operator==(const Count&) const = default;
};

// "* 12 FETCH (...)": the attributes of one message that this client reads; the others are checked
// for syntax and dropped.
struct FetchItem {
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags; // FLAGS, as sent
    std::optional<std::uint32_t> size;             // RFC822.SIZE
    // INTERNALDATE in Unix seconds (UTC); none when absent or not a valid date.
    std::optional<std::int64_t> internal_date;
    std::optional<std::string> header; // BODY[HEADER] or RFC822.HEADER; none for NIL
    std::optional<std::string> body;   // BODY[] or RFC822; none for NIL
    bool operator==(const FetchItem&) const = default;
};

// Untagged data this client does not read ("* ENABLED ...", "* STATUS ...", "* ID ...").
struct OtherData {
    std::string name; // upper-cased
    bool operator==(const OtherData&) const = default;
};

using Response = std::variant<Continuation, Tagged, Untagged, Capabilities, ListEntry, MailboxFlags,
                              SearchResult, Count, FetchItem, OtherData>;

struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
};

// Reads one whole response: a line and, for every literal announced at a line's end, the literal's
// bytes and the line after them, with the line ends as sent (CR LF, or LF alone). The input is one
// frame of wire::Framer::next_response; anything cut short, malformed, nested deeper than MAX_DEPTH or
// listing more than MAX_NAMES names is a ParseError, never a crash.
std::expected<Response, ParseError> parse_response(std::string_view frame);

// The status word of a status text, as the server writes it.
std::string_view status_name(Status s);

// One command argument.
struct Arg {
    enum class Kind {
        raw,     // sent as is: sequence sets, item and flag lists, search keys, the LIST pattern
        string,  // a quoted string, or a synchronising literal when the bytes cannot be quoted
        literal, // always a synchronising literal: message bytes for APPEND
    };
    Kind kind = Kind::raw;
    std::string_view text;
};

inline Arg raw(std::string_view text) {
    return {Arg::Kind::raw, text};
}
inline Arg string(std::string_view text) {
    return {Arg::Kind::string, text};
}
inline Arg literal(std::string_view bytes) {
    return {Arg::Kind::literal, bytes};
}

// A command ready to send: the first part, then each further part only after the server's
// continuation request. The last part ends the command line with CR LF.
struct Command {
    std::vector<std::string> parts;
    bool operator==(const Command&) const = default;
};

// "tag name arg arg ...\r\n". A string argument of printable 7-bit bytes becomes a quoted string
// (backslash and double quote escaped); one with 8-bit bytes becomes "{n}\r\n" and the bytes. A raw
// or string argument holding CR, LF or NUL is refused (ImapError::Kind::validate) and nothing is
// produced, so it is never sent. Literal arguments may hold any bytes.
std::expected<Command, error::ImapError> encode(std::string_view tag, std::string_view name,
                                                const std::vector<Arg>& args = {});

} // namespace mail_sync::imap::protocol
