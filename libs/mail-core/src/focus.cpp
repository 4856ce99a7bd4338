// Focused/Other rules. Pure functions over header values and addresses; the store repeats the
// classification in SQL and must agree with it.
#include "mail_core/focus.hpp"

#include "mail_core/text.hpp"

namespace mail_core::focus {

// Sorts a message into focused or other and reads and writes that choice as JSON by name.
// Classification takes the first answer in a fixed order: a rule, then a known sender, then the
// bulk flag or an automated address. The caller works out the bulk flag from the headers
// beforehand. No function keeps state, and header values and addresses are trimmed and lower-cased
// before they are compared.
json::Result<Focus> read_json(const json::Value& v, json::Tag<Focus>) {
    return json::read_enum(v, "Focus", FOCUS_NAMES);
}

json::Value to_json_value(Focus f) {
    return json::Value(std::string(json::enum_name(f, FOCUS_NAMES)));
}

bool bulk_headers(bool has_list_unsubscribe, bool has_list_id, std::optional<std::string_view> precedence,
                  std::optional<std::string_view> auto_submitted) {
    if (has_list_unsubscribe || has_list_id) return true;
    if (precedence) {
        const auto p = text::ascii_lower(text::trim(*precedence));
        if (p == "bulk" || p == "list" || p == "junk") return true;
    }
    if (auto_submitted) {
        const auto a = text::ascii_lower(text::trim(*auto_submitted));
        // An empty value or "no" does not count as automatic; other values do, such as
        // "auto-replied".
        return !a.empty() && a != "no";
    }
    return false;
}

bool automated_address(std::string_view address) {
    const auto a = text::ascii_lower(text::trim(address));
    for (const auto prefix : AUTOMATED_PREFIXES)
        if (a.starts_with(prefix)) return true;
    return false;
}

Focus classify(std::optional<Focus> rule, bool known_sender, bool bulk, std::string_view sender) {
    if (rule) return *rule;
    if (known_sender) return Focus::focused;
    if (bulk || automated_address(sender)) return Focus::other;
    return Focus::focused;
}

std::optional<std::string> rule_key(std::string_view address, bool whole_domain) {
    auto key = text::ascii_lower(text::trim(address));
    const auto at = key.rfind('@');
    if (at == std::string::npos || at + 1 == key.size()) return std::nullopt;
    if (whole_domain) key.erase(0, at);
    return key;
}

} // namespace mail_core::focus
