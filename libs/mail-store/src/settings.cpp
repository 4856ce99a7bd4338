// The settings and focus_rules tables: text values under keys chosen by their owners, and the
// sender and domain rules of the Focused/Other split. One statement per operation.
#include "mail_store/settings.hpp"

#include "detail/store_state.hpp"
#include "detail/words.hpp"
#include "mail_store/store.hpp"

namespace mail_store::settings {

namespace {

constexpr const char* GET_SETTING = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* DELETE_SETTING = "DELETE FROM settings WHERE key = ?1";
// A key holds at most one row: writing "a" and then "b" under the same key updates that row to
// "b", where a plain INSERT would fail on the conflict.
constexpr const char* SET_SETTING = "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr const char* LIST_RULES = "SELECT sender, focus FROM focus_rules ORDER BY sender";
constexpr const char* SET_RULE = "INSERT INTO focus_rules (sender, focus) VALUES (?1, ?2) "
                                 "ON CONFLICT (sender) DO UPDATE SET focus = excluded.focus";
constexpr const char* DELETE_RULE = "DELETE FROM focus_rules WHERE sender = ?1";

struct RuleRow {
    std::string sender;
    std::string focus;
};

// The focus stays text here, so an unknown word is not an error at this point; a column that
// cannot be read is, and fails the read.
Result<RuleRow> read_rule(const detail::Row& row) {
    detail::RowReader r(row);
    RuleRow rule{r.text(0), r.text(1)};
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    return rule;
}

} // namespace

} // namespace mail_store::settings

namespace mail_store {

// A key with no row is a success with an empty optional, distinct from a stored empty string; only
// a database failure gives an error.
Result<std::optional<std::string>> Store::get_setting(std::string_view key) const {
    auto c = conn();
    return c->query_row(
        settings::GET_SETTING, [](const detail::Row& r) { return r.text(0); }, key);
}

Result<void> Store::set_setting(std::string_view key, std::string_view value) {
    auto c = conn();
    if (auto r = c->execute(settings::SET_SETTING, key, value); !r) return std::unexpected(r.error());
    return {};
}

// Deleting a key that has no row also succeeds, since the statement then simply matches nothing.
Result<void> Store::delete_setting(std::string_view key) {
    auto c = conn();
    if (auto r = c->execute(settings::DELETE_SETTING, key); !r) return std::unexpected(r.error());
    return {};
}

Result<std::vector<settings::FocusRule>> Store::focus_rules() const {
    // The lambda limits the lock to the query: the connection handle is released when it returns,
    // before the rows are converted.
    auto rows = [&] {
        auto c = conn();
        return c->query_rows(settings::LIST_RULES, settings::read_rule);
    }();
    if (!rows) return std::unexpected(rows.error());
    std::vector<settings::FocusRule> rules;
    rules.reserve(rows->size());
    for (auto& row : *rows) {
        // A rule the program cannot have written is ignored rather than hiding every other rule.
        if (auto focus = detail::exact_word(row.focus, mail_core::focus::FOCUS_NAMES))
            rules.emplace_back(std::move(row.sender), *focus);
    }
    return rules;
}

// An empty focus removes the sender's rule; a value inserts it or replaces the earlier one.
Result<void> Store::set_focus_rule(std::string_view sender, std::optional<settings::Focus> focus) {
    auto c = conn();
    // The word stored comes from FOCUS_NAMES, the same table focus_rules() matches against.
    // Renaming an entry there would make rules already stored under the old word drop out of the
    // list.
    auto r = focus ? c->execute(settings::SET_RULE, sender,
                                mail_core::json::enum_name(*focus, mail_core::focus::FOCUS_NAMES))
                   : c->execute(settings::DELETE_RULE, sender);
    if (!r) return std::unexpected(r.error());
    return {};
}

} // namespace mail_store
