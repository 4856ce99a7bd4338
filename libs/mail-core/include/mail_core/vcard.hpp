// Content lines of iCalendar and vCard texts (unfolding, splitting, folding, escaping), shared by the
// calendar reader and writers, and the contact card: reading the first vCard of a text, writing a
// vCard 3.0 text that keeps what other programs stored in the card, and the card's JSON form.
// Everything here is pure and never fails; unreadable input gives an absent result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/json.hpp"

namespace mail_core::vcard {

// ---- content lines -------------------------------------------------------------------------------

// The logical lines of a text (CR LF or bare LF breaks), joined by single LFs: a line that starts with
// one space or tab continues the line before it, without that one character.
std::string unfold(std::string_view text);

// The lines of an unfolded text, split at LF, one trailing CR removed from each. Views into `unfolded`.
std::vector<std::string_view> lines(std::string_view unfolded);

// One logical line taken apart at its first colon outside double quotes.
struct SplitLine {
    std::string name;        // group prefix dropped, trimmed, ASCII upper case
    std::string_view params; // raw text after the name's first semicolon; empty without one
    std::string_view value;  // raw text after the colon: not trimmed, not unescaped
};

// Absent when the line has no separating colon.
std::optional<SplitLine> split_line(std::string_view line);

// Appends `line` to `out` in physical lines of at most 75 octets (continuations start with a space),
// never splitting a character, and ends it with CR LF. The line is not escaped here.
void fold(std::string_view line, std::string& out);

// A TEXT value: backslash, semicolon and comma escaped, LF written as \n, other controls dropped.
std::string escape(std::string_view value);
// Resolves backslash escapes: \n and \N give LF, a backslash before anything else gives that
// character, a final lone backslash is dropped.
std::string unescape(std::string_view raw);

// ---- contact cards -------------------------------------------------------------------------------

// Longer texts are not read.
inline constexpr std::size_t MAX_CARD_BYTES = 524'288;

// One contact. No field is optional: an absent value is the empty text.
struct ContactCard {
    std::string uid;
    std::string name;
    std::vector<std::string> emails; // as read: preferred first, none equal ignoring ASCII case
    std::vector<std::string> phones; // as read: card order, none equal
    std::string organization;
    std::string title;
    std::string notes;
    bool operator==(const ContactCard&) const = default;
};

// The first vCard of `text`; absent when the text is too long or the card has no name, no e-mail
// address and no telephone number.
std::optional<ContactCard> parse(std::string_view text);

// A vCard 3.0 text for `card`. Lines of `previous` (the card's last server text) that the record does
// not manage are carried over unchanged.
std::string write(const ContactCard& card, std::optional<std::string_view> previous = std::nullopt);

// The components of a structured value, split at unescaped semicolons, each unescaped and trimmed.
// Never empty.
std::vector<std::string> components(std::string_view raw);

// The white-space-separated words of `text` joined by single blanks.
std::string clean(std::string_view text);

// {"uid", "name", "emails", "phones", "organization", "title", "notes"}; also read from an array of the
// seven values in that order.
json::Result<ContactCard> read_json(const json::Value& v, json::Tag<ContactCard>);
json::Value to_json_value(const ContactCard& card);

} // namespace mail_core::vcard
