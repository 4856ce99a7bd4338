// mailto: links read into the recipients, subject and body a new message opens with. The reader is
// lenient: it refuses only a text that is not a mailto: link; everything else is decoded, cleaned and cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::mailto {

// Caps in characters (Unicode scalar values); longer fields are cut, never refused.
inline constexpr std::size_t MAX_RECIPIENTS = 2'000;
inline constexpr std::size_t MAX_SUBJECT = 500;
inline constexpr std::size_t MAX_BODY = 100'000;

// Every field is valid UTF-8 and empty when the link gives nothing for it. Addresses are not checked
// or split: the composer does that.
struct Mailto {
    std::string to{};      // the address part, then every to field, joined with ", "
    std::string cc{};      // every cc field, joined with ", "
    std::string bcc{};     // every bcc field, joined with ", "
    std::string subject{}; // the last subject field
    std::string body{};    // the last body field, line breaks as single LF
    bool operator==(const Mailto&) const = default;
};

// Written only: {"to","cc","bcc","subject","body"}, every key always present as a string.
json::Value to_json_value(const Mailto& m);

// Absent when the text, trimmed, does not begin with "mailto:" (scheme in any ASCII case).
std::optional<Mailto> parse(std::string_view link);

} // namespace mail_core::mailto
