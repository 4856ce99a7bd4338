// The out-of-office settings, their check, and the Sieve script that carries them. The settings ride
// in a comment line as compact JSON (which never holds a raw line break), so `read` needs no Sieve parser.
// Calls only the shared JSON layer and text helpers.
#include "mail_core/vacation.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mail_core/text.hpp"

namespace mail_core::vacation {
namespace {

// Tidies and checks out-of-office settings, writes them into a Sieve script and recovers them from
// such a script. checked belongs before script, which writes the record's values without testing
// dates or lengths. script puts the settings on a comment line ahead of the commands, and read
// looks only at the comment lines, so the commands are never parsed back. The field order here
// fixes the array form of the JSON and the indexes used in read_json.
constexpr std::array<std::string_view, 6> FIELDS{"enabled", "subject", "message", "start", "end", "days"};
constexpr std::size_t DATE_LENGTH = 10;

// An array may stop early; the missing trailing fields take their defaults.
json::Result<json::Fields> open_record(const json::Value& v) {
    if (!v.is_array()) return json::record(v, "Vacation", FIELDS);
    if (v.size() > FIELDS.size())
        return std::unexpected(json::custom(fmt::format(
            "invalid length {}, expected struct Vacation with {} elements", v.size(), FIELDS.size())));
    // A null pointer marks a field the array did not reach: [true, "Away"] fills the first two and
    // leaves four null. The pointers refer into `v`, which must outlive the returned fields.
    std::vector<const json::Value*> values(FIELDS.size(), nullptr);
    for (std::size_t i = 0; i < v.size(); ++i) values[i] = &v[i];
    return json::Fields("Vacation", FIELDS, std::move(values));
}

// Drops every control character except the line feed.
std::string without_controls_but_lf(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // remove_controls would drop the line feeds as well, so each line is filtered alone and its LF
    // is put back.
    for (;;) {
        const auto lf = s.find('\n');
        out += text::remove_controls(s.substr(0, lf));
        if (lf == std::string_view::npos) return out;
        out += '\n';
        s.remove_prefix(lf + 1);
    }
}

std::string crlf_to_lf(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
    return out;
}

// A blank date becomes an absent one, which checked then treats as an open end and not as a bad
// date.
void trim_date(std::optional<std::string>& date) {
    if (!date) return;
    const auto t = text::trim(*date);
    if (t.empty())
        date.reset();
    else
        *date = std::string(t);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Expects digits only; is_calendar_date tests them first and passes at most four, so the sum
// cannot overflow.
int digits(std::string_view s) {
    int n = 0;
    for (const char c : s) n = n * 10 + (c - '0');
    return n;
}

// `month` must be 1 to 12, since it indexes the table. 2000 is a leap year and 1900 is not.
int days_in_month(int year, int month) {
    constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return (month == 2 && leap) ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// Exactly "YYYY-MM-DD" naming a day that exists.
bool is_calendar_date(std::string_view s) {
    if (s.size() != DATE_LENGTH || s[4] != '-' || s[7] != '-') return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!is_digit(s[i])) return false;
    const int year = digits(s.substr(0, 4));
    const int month = digits(s.substr(5, 2));
    const int day = digits(s.substr(8, 2));
    // The month test has to come before days_in_month, because the short circuit keeps a month
    // such as 00 or 13 from indexing outside the table.
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

std::string quoted_list(std::span<const std::string_view> items) {
    std::string out;
    for (const auto item : items) {
        // Testing `out` is enough to place the commas, because even an empty item adds its two
        // quotes.
        if (!out.empty()) out += ", ";
        out += vacation::quoted(item);
    }
    return out;
}

std::string reply_action(const Vacation& v, std::span<const std::string> addresses) {
    std::vector<std::string_view> list(addresses.begin(), addresses.end());
    // A record that skipped checked may hold 0 days, which is written as 1.
    return fmt::format("vacation :days {} :subject {} :addresses [{}] {};", v.days == 0 ? 1 : v.days,
                       vacation::quoted(v.subject), quoted_list(list), vacation::quoted(v.message));
}

// The lines of a text split at LF, a CR right before each LF dropped; a last line without LF counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`. Empty text gives one empty line, and a CR at the very end
    // without an LF is kept.
    std::vector<std::string_view> lines;
    for (;;) {
        const auto lf = text.find('\n');
        auto line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// The rest of the first line that starts with `prefix`; later lines with the prefix are never tried.
std::optional<std::string_view> first_comment(std::span<const std::string_view> lines,
                                              std::string_view prefix) {
    for (const auto line : lines)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return std::nullopt;
}

} // namespace

// Missing fields take the values of a default record. Reading stops at the first field with an
// error, and the result is not passed through checked.
json::Result<Vacation> read_json(const json::Value& v, json::Tag<Vacation>) {
    auto f = open_record(v);
    if (!f) return std::unexpected(f.error());
    const Vacation defaults;
    auto enabled = f->or_default<bool>(0, defaults.enabled);
    if (!enabled) return std::unexpected(enabled.error());
    auto subject = f->or_default<std::string>(1, defaults.subject);
    if (!subject) return std::unexpected(subject.error());
    auto message = f->or_default<std::string>(2, defaults.message);
    if (!message) return std::unexpected(message.error());
    auto start = f->optional<std::string>(3);
    if (!start) return std::unexpected(start.error());
    auto end = f->optional<std::string>(4);
    if (!end) return std::unexpected(end.error());
    auto days = f->or_default<std::uint32_t>(5, defaults.days);
    if (!days) return std::unexpected(days.error());
    return Vacation{*enabled,          std::move(*subject), std::move(*message),
                    std::move(*start), std::move(*end),     *days};
}

json::Value to_json_value(const Vacation& v) {
    json::Value out = json::Value::object();
    out["enabled"] = v.enabled;
    out["subject"] = v.subject;
    out["message"] = v.message;
    out["start"] = json::value(v.start);
    out["end"] = json::value(v.end);
    out["days"] = v.days;
    return out;
}

std::string VacationError::message() const {
    switch (kind) {
    case Kind::dates:
        return "Choose the dates again.";
    case Kind::order:
        return "The last day is before the first.";
    case Kind::empty_message:
        return "Write the reply people will get.";
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return "Choose the dates again.";
}

std::expected<Vacation, VacationError> checked(Vacation v) {
    // Controls go first so that they do not use up the character limit, and trimming comes last so
    // that a cut right after a space leaves none at the end.
    v.subject = std::string(text::trim(text::take_chars(text::remove_controls(v.subject), MAX_SUBJECT)));
    v.message = std::string(
        text::trim(text::take_chars(without_controls_but_lf(crlf_to_lf(v.message)), MAX_MESSAGE)));
    trim_date(v.start);
    trim_date(v.end);
    v.days = std::clamp(v.days, MIN_DAYS, MAX_DAYS);
    if (v.subject.empty()) v.subject = DEFAULT_SUBJECT;

    if (v.start && !is_calendar_date(*v.start))
        return std::unexpected(VacationError{VacationError::Kind::dates});
    if (v.end && !is_calendar_date(*v.end)) return std::unexpected(VacationError{VacationError::Kind::dates});
    // Both are "YYYY-MM-DD", so text order is date order.
    if (v.start && v.end && *v.end < *v.start)
        return std::unexpected(VacationError{VacationError::Kind::order});
    // An empty message is refused only while the reply is switched on, so settings that are off
    // can be stored without one.
    if (v.enabled && v.message.empty())
        return std::unexpected(VacationError{VacationError::Kind::empty_message});
    return v;
}

// The `enabled` flag does not change the commands; it travels only in the settings line. The parts
// keep a fixed order: comments, then `require`, which Sieve wants before other commands, then the
// reply and the include.
std::string script(const Vacation& v, std::span<const std::string> addresses,
                   std::optional<std::string_view> previous) {
    // Including our own script would make it include itself: the server refuses that or loops.
    if (previous == SCRIPT_NAME) previous.reset();

    std::string out;
    out += NOTICE_LINE;
    out += '\n';
    out += SETTINGS_PREFIX;
    out += json::to_text(v);
    out += '\n';
    if (previous) {
        out += PREVIOUS_PREFIX;
        out += json::write(json::value(*previous));
        out += '\n';
    }

    std::vector<std::string_view> extensions{"vacation"};
    // currentdate needs "date" and the :value comparison needs "relational"; a Sieve script may
    // not use an extension it has not required.
    if (v.start || v.end) {
        extensions.push_back("date");
        extensions.push_back("relational");
    }
    if (previous) extensions.push_back("include");
    out += fmt::format("require [{}];\n", quoted_list(extensions));

    // Both ends are inclusive. With only a start of 2024-07-01, the reply is wrapped in a single
    // "ge" test; with no dates it stands without an `if`.
    std::vector<std::string> tests;
    if (v.start)
        tests.push_back(fmt::format("currentdate :value \"ge\" \"date\" {}", vacation::quoted(*v.start)));
    if (v.end)
        tests.push_back(fmt::format("currentdate :value \"le\" \"date\" {}", vacation::quoted(*v.end)));
    const std::string action = reply_action(v, addresses);
    if (tests.empty())
        out += action + '\n';
    else
        out += fmt::format("if allof ({}) {{\n    {}\n}}\n", fmt::join(tests, ", "), action);

    // Stands outside the `if`, so the previous script is included on days outside the range too.
    if (previous) out += fmt::format("include :personal {};\n", vacation::quoted(*previous));
    return out;
}

std::optional<Stored> read(std::string_view script_text) {
    const auto lines = lines_of(script_text);
    const auto settings_text = first_comment(lines, SETTINGS_PREFIX);
    if (!settings_text) return std::nullopt;
    auto parsed = json::parse(*settings_text);
    // The array form that read_json accepts is refused here, since script writes the settings as
    // an object.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto settings = json::read<Vacation>(*parsed);
    if (!settings) return std::nullopt;

    Stored stored{std::move(*settings), std::nullopt};
    // A missing or unreadable previous name costs only that name; the settings are still returned.
    // Our own script name is ignored, as in script.
    if (const auto previous_text = first_comment(lines, PREVIOUS_PREFIX)) {
        auto name = json::parse(*previous_text);
        if (name && name->is_string() && name->get_ref<const std::string&>() != SCRIPT_NAME)
            stored.previous = name->get<std::string>();
    }
    return stored;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Backslash and quote would end or alter the Sieve string. A "#" that starts a later line
        // is escaped so that first_comment cannot take message text for a comment line; Sieve
        // reads "\#" as "#". The first character needs no such care, as it follows the opening
        // quote.
        if (c == '\\' || c == '"' || (c == '#' && i > 0 && text[i - 1] == '\n')) out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace mail_core::vacation
