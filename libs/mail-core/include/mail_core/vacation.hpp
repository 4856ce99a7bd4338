// Automatic replies (out of office) as the Sieve script kept on the user's mail server: the settings
// and their JSON, their check before saving, the script writer and the reader that recovers the
// settings (and the previously active script's name) from the comment lines the writer puts in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::vacation {

// The name the script is stored under on the server; a previous script of this name would include itself.
inline constexpr std::string_view SCRIPT_NAME{"tovik-mail"};
inline constexpr std::string_view DEFAULT_SUBJECT{"Out of office"};
// Caps in characters (Unicode scalar values), applied by `checked`.
inline constexpr std::size_t MAX_SUBJECT = 200;
inline constexpr std::size_t MAX_MESSAGE = 8'000;
inline constexpr std::uint32_t MIN_DAYS = 1;
inline constexpr std::uint32_t MAX_DAYS = 30;

// The comment lines the settings are read back from (each prefix starts in the first column).
inline constexpr std::string_view NOTICE_LINE{
    "# Tovik Mail out of office. Change it in Tovik Mail: edits here are replaced."};
inline constexpr std::string_view SETTINGS_PREFIX{"# tovik-mail-settings: "};
inline constexpr std::string_view PREVIOUS_PREFIX{"# tovik-mail-previous: "};

struct Vacation {
    bool enabled = false;
    std::string subject{DEFAULT_SUBJECT};
    std::string message;              // lines separated by LF
    std::optional<std::string> start; // first day, "%Y-%m-%d"
    std::optional<std::string> end;   // last day, "%Y-%m-%d"
    std::uint32_t days = 1;           // before the same sender is answered again
    bool operator==(const Vacation&) const = default;
};

// JSON: {"enabled","subject","message","start","end","days"}, absent dates as null. Reading takes
// defaults for missing keys and also accepts an array of up to six values in that order.
json::Result<Vacation> read_json(const json::Value& v, json::Tag<Vacation>);
json::Value to_json_value(const Vacation& v);

struct VacationError {
    enum class Kind { dates, order, empty_message };
    Kind kind;
    // "Choose the dates again.", "The last day is before the first.", "Write the reply people will get."
    std::string message() const;
    bool operator==(const VacationError&) const = default;
};

// Cleans and caps subject and message, trims the dates, clamps days to MIN_DAYS..MAX_DAYS, then
// refuses bad or reversed dates and an enabled reply without a message (first problem only).
std::expected<Vacation, VacationError> checked(Vacation v);

// The whole script, lines ended by LF. The settings go into a comment as written; `previous`, the
// script that was active before, is included after the reply (ignored when it is SCRIPT_NAME).
std::string script(const Vacation& v, std::span<const std::string> addresses,
                   std::optional<std::string_view> previous);

struct Stored {
    Vacation settings; // as written in the comment, not passed through `checked`
    std::optional<std::string> previous;
    bool operator==(const Stored&) const = default;
};

// Absent when the first settings comment is missing or does not hold a Vacation object. A missing or
// unreadable previous-name comment, or one naming SCRIPT_NAME, gives no previous name.
std::optional<Stored> read(std::string_view script_text);

// A Sieve quoted string: backslash and double quote escaped, and a "#" that begins a line inside the
// string escaped too, so no text placed in the script can pass for one of its comment lines.
std::string quoted(std::string_view text);

} // namespace mail_core::vacation
