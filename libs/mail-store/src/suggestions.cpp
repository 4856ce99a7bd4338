// Recipient suggestions from mail: people the user heard from and wrote to whose address, name or a
// later word of the name begins with the typed text, ranked by how often (writing counts three
// times) and how recently. Calls the access layer and the store's Unicode lower-casing.
#include "detail/store_state.hpp"
#include "detail/unicode.hpp"
#include "mail_core/text.hpp"
#include "mail_store/store.hpp"

namespace mail_store::messages {

namespace {

// The typed text is bound as LIKE patterns with '\\' as the escape character; SQLite's lower() and
// LIKE fold ASCII letters only. The people of the mail are summed up per address, letter case and
// name in `correspondents` (key = lower(address), a missing name stored as ''), with the weights and
// the newest date of what counted: senders of mail outside Sent, Drafts and Junk weigh 1, To and Cc
// recipients of sent mail 3. Matching a name or an address per such row and then adding up per
// lower-cased address gives what matching every single message would give. Equal scores and dates
// come in address order.
constexpr const char* SUGGEST_RECIPIENTS =
    "SELECT max(nullif(name, '')), min(address), sum(score) AS score, max(last) AS last "
    "FROM correspondents WHERE address LIKE '%@%' "
    "AND (key LIKE ?1 ESCAPE '\\' OR lower(name) LIKE ?1 ESCAPE '\\' OR lower(name) LIKE ?2 ESCAPE '\\') "
    "AND key NOT IN (SELECT lower(email) FROM accounts) "
    "AND key NOT LIKE '%noreply%' AND key NOT LIKE '%no-reply%' "
    "AND key NOT LIKE '%donotreply%' AND key NOT LIKE 'mailer-daemon@%' "
    "GROUP BY key "
    "ORDER BY score DESC, last DESC, min(address) LIMIT ?3";

std::string like_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// The display name as shown: without surrounding white space and quotation marks, and none when
// nothing is left or it only repeats the address.
std::optional<std::string> shown_name(std::optional<std::string> name, std::string_view address) {
    if (!name) return std::nullopt;
    auto n = mail_core::text::trim(*name);
    while (!n.empty() && (n.front() == '"' || n.front() == '\'')) n.remove_prefix(1);
    while (!n.empty() && (n.back() == '"' || n.back() == '\'')) n.remove_suffix(1);
    if (n.empty() || mail_core::text::iequals(n, address)) return std::nullopt;
    return std::string(n);
}

Result<Mailbox> read_suggestion(const detail::Row& row) {
    detail::RowReader r(row);
    auto name = r.optional_text(0);
    auto address = r.text(1);
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
    auto shown = shown_name(std::move(name), address);
    return Mailbox{std::move(shown), std::move(address)};
}

} // namespace

} // namespace mail_store::messages

namespace mail_store {

Result<std::vector<mail_core::message::Mailbox>> Store::suggest_recipients(std::string_view text,
                                                                           std::size_t limit) const {
    const auto typed = detail::unicode_lower(mail_core::text::trim(text));
    if (typed.empty()) return std::vector<mail_core::message::Mailbox>{};
    const auto escaped = messages::like_escaped(typed);
    const auto starts = escaped + "%";
    const auto later_word = "% " + escaped + "%";
    const auto wanted = static_cast<std::int64_t>(std::min(limit, messages::MAX_SUGGESTIONS));
    auto c = conn();
    return c->query_rows(messages::SUGGEST_RECIPIENTS, messages::read_suggestion, starts, later_word, wanted);
}

} // namespace mail_store
