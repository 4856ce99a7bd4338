// The iCalendar component tree every calendar operation starts from: a forgiving reader with hard
// caps on size, lines and nesting, the on-demand reading of parameters, the selection of a text's
// events, and the event blocks by which writers rewrite a stored text line by line.
// The calendar records are in ical_records.hpp, the time-zone operations in ical_tz.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_core::ical {

// Caps on the work of `parse`: a longer text is not read at all, lines past the cap are not read,
// and a BEGIN met while this many components are open ends the reading.
inline constexpr std::size_t MAX_CALENDAR_BYTES = 4'194'304;
inline constexpr std::size_t MAX_CALENDAR_LINES = 50'000;
inline constexpr std::size_t MAX_NESTING = 8;

// (name, value) pairs: names in ASCII upper case, values trimmed and unquoted, in text order.
using ParamList = std::vector<std::pair<std::string, std::string>>;

// The parameters of a raw parameter text (the part between a property's name and its colon).
ParamList param_list(std::string_view params);
// The value of the first parameter named `name` (ASCII case ignored) in a raw parameter text.
std::optional<std::string> param(std::string_view params, std::string_view name);

// One content line of a component.
struct Prop {
    std::string name;   // upper case, group prefix dropped
    std::string params; // raw parameter text
    std::string value;  // raw value: not trimmed, not unescaped

    std::optional<std::string> param(std::string_view param_name) const;
    bool operator==(const Prop&) const = default;
};

struct Component {
    std::string name; // the BEGIN value, trimmed, upper case
    std::vector<Prop> props;
    std::vector<Component> children;

    // The first own prop named exactly `prop_name` (callers pass upper case).
    const Prop* prop(std::string_view prop_name) const;
    // That prop's value unescaped and trimmed; empty when there is none.
    std::string text(std::string_view prop_name) const;
    // Whether the first STATUS prop says CANCELLED (ASCII case and surrounding white space ignored).
    bool cancelled() const;
    bool operator==(const Component&) const = default;
};

// The top-level components of a calendar text. Never fails: unreadable lines are skipped, and the
// caps above bound the work.
std::vector<Component> parse(std::string_view text);

// The VEVENT children of the top-level VCALENDARs, in text order.
std::vector<Component> vevents(std::string_view text);

// An event found in a list of logical lines: the indexes of its BEGIN and END lines, and whether it
// carries its own RECURRENCE-ID (an override of one instance) or not (a master).
struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool is_override = false;
    bool operator==(const Block&) const = default;
};

// The events directly inside the top-level component of the given logical lines, in text order.
std::vector<Block> blocks(std::span<const std::string_view> lines);

} // namespace mail_core::ical
