// The iCalendar component tree: the capped, forgiving reader, parameter lists, prop look-ups, the
// selection of events and the event blocks of a line list. Uses the content-line functions of the
// vcard module and the text helpers.
#include "mail_core/ical.hpp"

#include <limits>

#include "mail_core/text.hpp"
#include "mail_core/vcard.hpp"

namespace mail_core::ical {
namespace {

// Splits at the first '=', so a value may hold more of them, and a piece without one adds nothing.
// The key is stored in upper case and the value loses its outer quotes: tzid="Europe/Berlin"
// becomes TZID with Europe/Berlin.
void add_param(std::string_view piece, ParamList& out) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view value = text::trim(piece.substr(eq + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    out.emplace_back(text::ascii_upper(text::trim(piece.substr(0, eq))), std::string(value));
}

// Hands the innermost open component to its parent, or to the result when it was top-level.
void close_innermost(std::vector<Component>& open, std::vector<Component>& result) {
    Component done = std::move(open.back());
    open.pop_back();
    (open.empty() ? result : open.back().children).push_back(std::move(done));
}

} // namespace

// A semicolon inside double quotes does not end a parameter: A="x;y";B=z gives A with x;y and B
// with z. Repeated keys stay as separate entries in their written order.
ParamList param_list(std::string_view params) {
    ParamList out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == '"') {
            quoted = !quoted;
        } else if (params[i] == ';' && !quoted) {
            add_param(params.substr(start, i - start), out);
            start = i + 1;
        }
    }
    // The last parameter has no semicolon after it; for empty input this piece is empty and is
    // dropped.
    add_param(params.substr(start), out);
    return out;
}

// The first match wins when a key is repeated, and the key's case does not matter.
std::optional<std::string> param(std::string_view params, std::string_view name) {
    for (auto& [key, value] : param_list(params))
        if (text::iequals(key, name)) return std::move(value);
    return std::nullopt;
}

std::optional<std::string> Prop::param(std::string_view param_name) const {
    return ical::param(params, param_name);
}

// Matches the name exactly, case included, and returns the first hit. The pointer refers into
// props, so it is valid only while that vector is unchanged.
const Prop* Component::prop(std::string_view prop_name) const {
    for (const auto& p : props)
        if (p.name == prop_name) return &p;
    return nullptr;
}

// A missing property and a blank one both give an empty string; use prop() to tell them apart.
std::string Component::text(std::string_view prop_name) const {
    const Prop* p = prop(prop_name);
    if (p == nullptr) return {};
    return std::string(text::trim(vcard::unescape(p->value)));
}

bool Component::cancelled() const {
    const Prop* status = prop("STATUS");
    return status != nullptr && text::iequals(text::trim(status->value), "cancelled");
}

// Keeps a stack of open components, and only closed ones reach the result. A component still open
// when the text or the line cap ends is dropped with its children.
std::vector<Component> parse(std::string_view text) {
    std::vector<Component> result;
    if (text.size() > MAX_CALENDAR_BYTES) return result;
    const std::string unfolded = vcard::unfold(text);
    std::vector<Component> open;
    std::size_t start = 0;
    // Every line counts towards the cap, empty and unreadable ones too.
    for (std::size_t n = 0; n < MAX_CALENDAR_LINES && start <= unfolded.size(); ++n) {
        // Without a further line feed the line runs to the end of the text, and start then moves
        // past the size, which ends the loop.
        const std::size_t lf = std::min(unfolded.find('\n', start), unfolded.size());
        std::string_view line = std::string_view(unfolded).substr(start, lf - start);
        start = lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        const auto split = vcard::split_line(line);
        if (!split) continue;
        if (split->name == "END") {
            // END closes whatever is innermost, whatever component it names.
            if (!open.empty()) close_innermost(open, result);
        } else if (split->name == "BEGIN") {
            // Too deep a nesting stops the reading; top-level components closed before this point
            // are still returned.
            if (open.size() >= MAX_NESTING) return result;
            open.push_back(Component{text::ascii_upper(text::trim(split->value)), {}, {}});
        } else if (!open.empty()) {
            // Properties outside any component are skipped, since there is nothing to attach them
            // to.
            open.back().props.push_back(
                Prop{split->name, std::string(split->params), std::string(split->value)});
        }
    }
    return result;
}

// Takes only direct children of a top-level VCALENDAR. The exact comparisons work because parse()
// stores component names in upper case.
std::vector<Component> vevents(std::string_view text) {
    std::vector<Component> events;
    for (auto& top : parse(text)) {
        if (top.name != "VCALENDAR") continue;
        for (auto& child : top.children)
            if (child.name == "VEVENT") events.push_back(std::move(child));
    }
    return events;
}

// Yields inclusive line indices. For BEGIN:VCALENDAR, BEGIN:VEVENT, RECURRENCE-ID, END:VEVENT,
// END:VCALENDAR the one block has start 1, end 3 and is_override set. A block without its END is
// not reported.
std::vector<Block> blocks(std::span<const std::string_view> lines) {
    std::vector<Block> out;
    std::size_t depth = 0;
    std::optional<Block> tracked;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto split = vcard::split_line(lines[i]);
        if (!split) continue;
        if (split->name == "BEGIN") {
            if (depth < std::numeric_limits<std::size_t>::max()) ++depth;
            if (depth == 2 && text::iequals(text::trim(split->value), "vevent")) tracked = Block{i, i, false};
        } else if (split->name == "RECURRENCE-ID") {
            // The depth test keeps a RECURRENCE-ID in a component nested inside the event from
            // marking the event.
            if (depth == 2 && tracked) tracked->is_override = true;
        } else if (split->name == "END") {
            // Checked before depth drops, so the END of a nested component, seen at depth 3, does
            // not finish the event.
            if (depth == 2 && tracked) {
                tracked->end = i;
                out.push_back(*tracked);
                tracked.reset();
            }
            if (depth > 0) --depth;
        }
    }
    return out;
}

} // namespace mail_core::ical
