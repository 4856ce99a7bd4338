// The message list: one page of single messages or of conversations for a ListQuery, with the count
// of all matches. The Focused/Other split of the Inbox is decided inside the SQL from the focus rules,
// the recipients of sent mail and the bulk mark, by the same rules as mail_core::focus::classify.
// Calls the access layer, the search expression and mail_core's focus table.
#include <algorithm>
#include <array>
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

// Which of the request's optional conditions are given. Each shape has statements of its own in which
// an absent condition is only the constant "?n IS NULL" and a given one is the bare comparison, so
// that SQLite can serve it from the folder, account and date indexes and stop after one page; the
// all-in-one form "(?n IS NULL OR ...)" would scan every message. The focus rules are joined only
// when the focus is asked for. Every shape still binds all eight parameters.
struct Shape {
    bool account = false;
    bool folder = false;
    bool role = false;
    bool search = false;
    bool focus = false;

    static constexpr std::size_t COUNT = 32;
    std::size_t index() const {
        return (account ? 1U : 0U) | (folder ? 2U : 0U) | (role ? 4U : 0U) | (search ? 8U : 0U) |
               (focus ? 16U : 0U);
    }
    static Shape of_index(std::size_t i) {
        return Shape{(i & 1U) != 0, (i & 2U) != 0, (i & 4U) != 0, (i & 8U) != 0, (i & 16U) != 0};
    }
};

// FROM and WHERE of the list and count statements of one shape; the parameters are those of
// `with_parameters`.
std::string common_selection(Shape shape) {
    std::string sql = "FROM messages m JOIN folders f ON f.id = m.folder_id ";
    if (shape.focus)
        sql += "LEFT JOIN focus_rules r1 ON r1.sender = lower(m.from_address) "
               "LEFT JOIN focus_rules r2 ON r2.sender = '@' || substr(lower(m.from_address), "
               "instr(m.from_address, '@') + 1) ";
    sql += shape.account ? "WHERE m.account_id = ?1 " : "WHERE ?1 IS NULL ";
    sql += shape.folder ? "AND m.folder_id = ?2 " : "AND ?2 IS NULL ";
    sql += shape.role ? "AND f.role = ?3 " : "AND ?3 IS NULL ";
    sql += "AND (?4 = 0 OR (?4 = 1 AND m.seen = 0) OR (?4 = 2 AND m.flagged = 1)) ";
    sql += shape.search ? "AND m.seq IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?5) "
                        : "AND ?5 IS NULL ";
    sql += shape.focus ? "AND (f.role <> 'inbox' OR (" + focus_expression() + ") = ?8)" : "AND ?8 IS NULL";
    return sql;
}

// Newest first, undated last (SQLite orders NULL below every number, so DESC puts it last: the same
// order as "date IS NULL, date DESC", in a form the date indexes can deliver).
constexpr const char* NEWEST_FIRST = "ORDER BY m.date DESC, m.seq DESC";

struct Statements {
    std::string count_messages;
    std::string page_messages;
    std::string count_threads;
    std::string page_threads;
};

Statements make_statements(Shape shape) {
    const std::string from = common_selection(shape);
    Statements st;
    st.count_messages = "SELECT count(*) " + from;
    st.page_messages = "SELECT " TOVIK_ITEM_COLUMNS " " + from + " " + NEWEST_FIRST + " LIMIT ?6 OFFSET ?7";
    st.count_threads =
        "SELECT count(DISTINCT m.account_id || char(0) || coalesce(m.thread_key, m.id)) " + from;
    // One sort serves both windows: the newest member first within each conversation, and the whole
    // conversation for the counts. Only the page's conversations are joined back for their columns.
    st.page_threads = "WITH hits AS (SELECT m.seq AS seq, m.id AS id, m.account_id AS account_id, "
                      "coalesce(m.thread_key, m.id) AS tk, m.date AS date, m.seen AS seen " +
                      from +
                      "), ranked AS (SELECT seq, date, row_number() OVER newest AS rn, "
                      "count(*) OVER whole AS n, max(seen = 0) OVER whole AS any_unread, "
                      "group_concat(id, ',') OVER whole AS ids FROM hits "
                      "WINDOW newest AS (PARTITION BY account_id, tk ORDER BY date DESC, seq DESC), "
                      "whole AS (newest ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)), "
                      "page AS (SELECT seq, n, any_unread, ids FROM ranked WHERE rn = 1 "
                      "ORDER BY date DESC, seq DESC LIMIT ?6 OFFSET ?7) "
                      "SELECT " TOVIK_ITEM_COLUMNS ", p.n, p.any_unread, p.ids "
                      "FROM page p JOIN messages m ON m.seq = p.seq " +
                      std::string(NEWEST_FIRST);
    return st;
}

const Statements& statements(Shape shape) {
    static const std::array<Statements, Shape::COUNT> all = [] {
        std::array<Statements, Shape::COUNT> a;
        for (std::size_t i = 0; i < Shape::COUNT; ++i) a[i] = make_statements(Shape::of_index(i));
        return a;
    }();
    return all[shape.index()];
}

Shape shape_of(const ListQuery& q, const search::FtsQuery& fts) {
    return Shape{q.account_id.has_value(), q.folder_id.has_value(), q.role.has_value(),
                 fts.outcome == search::FtsOutcome::match, q.focus.has_value()};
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
    const auto& st = statements(shape_of(query, fts));
    auto c = conn();
    return list_page(*c, st.count_messages, st.page_messages, read_item, query, fts, "message count");
}

Result<MessagePage> Store::list_threads(const ListQuery& query) const {
    const auto fts = search::fts_query(query.search);
    if (fts.outcome == search::FtsOutcome::no_match) return MessagePage{};
    const auto& st = statements(shape_of(query, fts));
    auto c = conn();
    return list_page(*c, st.count_threads, st.page_threads, read_thread_row, query, fts,
                     "conversation count");
}

} // namespace mail_store
