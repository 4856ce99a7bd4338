// The message list: one page of single messages or of conversations for a ListQuery, with the count
// of all matches. The Focused/Other split of the Inbox is decided inside the SQL from the focus rules,
// the recipients of sent mail and the bulk mark, by the same rules as mail_core::focus::classify.
// Calls the access layer, the search expression and mail_core's focus table.
#include <algorithm>
#include <string>

#include "detail/item_row.hpp"
#include "detail/store_state.hpp"
#include "mail_core/focus.hpp"
#include "mail_store/search.hpp"
#include "mail_store/store.hpp"

namespace mail_store::messages {

namespace {

// Only these characters may appear in an automated-sender prefix: the prefixes become GLOB patterns
// written into the statement text, where none of them may act as a wildcard or end the literal.
constexpr bool plain_prefix(std::string_view prefix) {
    for (const char c : prefix) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return !prefix.empty();
}

constexpr bool plain_prefixes() {
    for (const auto p : mail_core::focus::AUTOMATED_PREFIXES)
        if (!plain_prefix(p)) return false;
    return true;
}
static_assert(plain_prefixes(), "an automated-sender prefix would change the GLOB pattern's meaning");

// The half of the Inbox a message belongs in: the exact sender's rule, the domain's rule, focused for
// someone the user wrote to (To of a message in a Sent folder, any account), other for bulk mail or an
// automated sender, else focused.
std::string focus_expression() {
    std::string automated;
    for (const auto prefix : mail_core::focus::AUTOMATED_PREFIXES) {
        automated += " OR lower(coalesce(m.from_address, '')) GLOB '";
        automated += prefix;
        automated += "*'";
    }
    return "CASE"
           " WHEN r1.focus IS NOT NULL THEN r1.focus"
           " WHEN r2.focus IS NOT NULL THEN r2.focus"
           " WHEN lower(coalesce(m.from_address, '')) IN ("
           "SELECT lower(json_extract(t.value, '$.address')) FROM messages s JOIN folders sf ON sf.id = "
           "s.folder_id, json_each(s.to_json) AS t WHERE sf.role = 'sent') THEN 'focused'"
           " WHEN m.bulk = 1" +
           automated +
           " THEN 'other'"
           " ELSE 'focused' END";
}

// FROM and WHERE of every list and count statement; the parameters are those of `with_parameters`.
std::string common_selection() {
    return "FROM messages m JOIN folders f ON f.id = m.folder_id "
           "LEFT JOIN focus_rules r1 ON r1.sender = lower(m.from_address) "
           "LEFT JOIN focus_rules r2 ON r2.sender = '@' || substr(lower(m.from_address), "
           "instr(m.from_address, '@') + 1) "
           "WHERE (?1 IS NULL OR m.account_id = ?1) "
           "AND (?2 IS NULL OR m.folder_id = ?2) "
           "AND (?3 IS NULL OR f.role = ?3) "
           "AND (?4 = 0 OR (?4 = 1 AND m.seen = 0) OR (?4 = 2 AND m.flagged = 1)) "
           "AND (?5 IS NULL OR m.seq IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?5)) "
           "AND (?8 IS NULL OR f.role <> 'inbox' OR (" +
           focus_expression() + ") = ?8)";
}

constexpr const char* NEWEST_FIRST = "ORDER BY m.date IS NULL, m.date DESC, m.seq DESC";

struct Statements {
    std::string count_messages;
    std::string page_messages;
    std::string count_threads;
    std::string page_threads;
};

const Statements& statements() {
    static const Statements s = [] {
        const std::string from = common_selection();
        Statements st;
        st.count_messages = "SELECT count(*) " + from;
        st.page_messages =
            "SELECT " TOVIK_ITEM_COLUMNS " " + from + " " + NEWEST_FIRST + " LIMIT ?6 OFFSET ?7";
        st.count_threads =
            "SELECT count(DISTINCT m.account_id || char(0) || coalesce(m.thread_key, m.id)) " + from;
        st.page_threads = "WITH hits AS (SELECT m.seq AS seq, m.id AS id, m.account_id AS account_id, "
                          "coalesce(m.thread_key, m.id) AS tk, m.date AS date, m.seen AS seen " +
                          from +
                          "), ranked AS (SELECT seq, id, "
                          "row_number() OVER (PARTITION BY account_id, tk ORDER BY date IS NULL, date DESC, "
                          "seq DESC) AS rn, "
                          "count(*) OVER whole AS n, max(seen = 0) OVER whole AS any_unread, "
                          "group_concat(id, ',') OVER whole AS ids "
                          "FROM hits WINDOW whole AS (PARTITION BY account_id, tk)) "
                          "SELECT " TOVIK_ITEM_COLUMNS ", r.n, r.any_unread, r.ids "
                          "FROM ranked r JOIN messages m ON m.seq = r.seq WHERE r.rn = 1 " +
                          std::string(NEWEST_FIRST) + " LIMIT ?6 OFFSET ?7";
        return st;
    }();
    return s;
}

enum class Purpose { count, page };

// Calls `f` with the eight parameters of the list statements, ?1 to ?8 in order. The count
// statements leave ?6 and ?7 out of their text; they are bound as 0 there.
template <class F>
auto with_parameters(Purpose kind, const ListQuery& q, const search::FtsQuery& fts, F&& f) {
    std::optional<std::string_view> role;
    if (q.role) role = mail_core::folders::role_name(*q.role);
    std::optional<std::string_view> match;
    if (fts.outcome == search::FtsOutcome::match) match = fts.expression;
    std::optional<std::string_view> focus;
    if (q.focus) focus = json::enum_name(*q.focus, mail_core::focus::FOCUS_NAMES);
    const auto filter = static_cast<std::int64_t>(q.filter);
    const bool page = kind == Purpose::page;
    const std::uint32_t limit = page ? std::min(q.limit, MAX_PAGE) : 0;
    const std::uint32_t offset = page ? q.offset : 0;
    return f(q.account_id, q.folder_id, role, filter, match, limit, offset, focus);
}

Result<std::uint64_t> count_matches(detail::Connection& c, const std::string& sql, const ListQuery& q,
                                    const search::FtsQuery& fts, error::StaticText corrupt) {
    auto n = with_parameters(Purpose::count, q, fts, [&](const auto&... p) {
        return c.query_row(
            detail::cached(sql), [](const detail::Row& r) { return r.integer(0); }, p...);
    });
    if (!n) return std::unexpected(n.error());
    if (!*n) return std::unexpected(detail::layer_error("the count returned no row"));
    if (**n < 0) return std::unexpected(error::Corrupt{corrupt});
    return static_cast<std::uint64_t>(**n);
}

// A conversation row: the newest matching member's list columns, then the member count, whether any
// member is unseen, and every member's id joined by commas.
Result<MessageListItem> read_thread_row(const detail::Row& row) {
    auto item = read_item(row);
    if (!item) return std::unexpected(item.error());
    detail::RowReader r(row);
    const auto n = r.integer(ITEM_COLUMN_COUNT);
    const bool any_unread = r.integer(ITEM_COLUMN_COUNT + 1) != 0;
    const auto ids = r.text(ITEM_COLUMN_COUNT + 2);
    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());

    item->thread_count = detail::Row::fits<std::uint32_t>(n) && n >= 1 ? static_cast<std::uint32_t>(n) : 1;
    item->unread = any_unread;
    item->thread_ids.push_back(item->id);
    std::string_view rest = ids;
    for (;;) {
        const auto comma = rest.find(',');
        const auto piece = rest.substr(0, comma);
        if (piece != item->id) item->thread_ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return item;
}

template <class Reader>
Result<MessagePage> list_page(detail::Connection& c, const std::string& count_sql,
                              const std::string& page_sql, Reader&& reader, const ListQuery& q,
                              const search::FtsQuery& fts, error::StaticText corrupt) {
    auto total = count_matches(c, count_sql, q, fts, corrupt);
    if (!total) return std::unexpected(total.error());
    auto items = with_parameters(Purpose::page, q, fts, [&](const auto&... p) {
        return c.query_rows(detail::cached(page_sql), reader, p...);
    });
    if (!items) return std::unexpected(items.error());
    return MessagePage{std::move(*items), *total};
}

} // namespace

} // namespace mail_store::messages

namespace mail_store {

using namespace messages;

Result<MessagePage> Store::list_messages(const ListQuery& query) const {
    const auto fts = search::fts_query(query.search);
    if (fts.outcome == search::FtsOutcome::no_match) return MessagePage{};
    const auto& st = statements();
    auto c = conn();
    return list_page(*c, st.count_messages, st.page_messages, read_item, query, fts, "message count");
}

Result<MessagePage> Store::list_threads(const ListQuery& query) const {
    const auto fts = search::fts_query(query.search);
    if (fts.outcome == search::FtsOutcome::no_match) return MessagePage{};
    const auto& st = statements();
    auto c = conn();
    return list_page(*c, st.count_threads, st.page_threads, read_thread_row, query, fts,
                     "conversation count");
}

} // namespace mail_store
