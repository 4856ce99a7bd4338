// The message list: one page of single messages or of conversations for a ListQuery, with the count
// of all matches. The Focused/Other split of the Inbox is decided inside the SQL from the focus rules,
// the recipients of sent mail and the bulk mark, by the same rules as mail_core::focus::classify.
// Calls the access layer, the search expression and mail_core's focus table.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "detail/item_row.hpp"
#include "detail/match_set.hpp"
#include "detail/store_state.hpp"
#include "mail_core/focus.hpp"
#include "mail_core/json.hpp"
#include "mail_core/utf8.hpp"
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

// How the focus expression reaches the sender: `key` is the lower-cased address or NULL when there
// is none, `address` the lower-cased address or '' when there is none, `bulk` the bulk mark.
struct SenderColumns {
    const char* key;
    const char* address;
    const char* bulk;
};

constexpr SenderColumns MESSAGE_SENDER{"lower(m.from_address)", "lower(coalesce(m.from_address, ''))",
                                       "m.bulk"};
constexpr SenderColumns SUMMARY_SENDER{"(CASE WHEN s.has_from = 1 THEN s.sender END)", "s.sender", "s.bulk"};

// The joins of the exact sender's rule (r1) and the domain's rule (r2): "@" and everything after the
// first "@" (lower() changes ASCII letters only, so positions in the lower-cased address are those of
// the address).
std::string rule_joins(SenderColumns s) {
    const std::string key = s.key;
    return "LEFT JOIN focus_rules r1 ON r1.sender = " + key +
           " LEFT JOIN focus_rules r2 ON r2.sender = '@' || substr(" + key + ", instr(" + key +
           ", '@') + 1) ";
}

// The half of the Inbox a message belongs in: the exact sender's rule, the domain's rule, focused for
// someone the user wrote to (To of a message in a Sent folder, any account: the people summary counts
// those as `written`), other for bulk mail or an automated sender, else focused.
std::string focus_expression(SenderColumns s) {
    const std::string address = s.address;
    std::string automated;
    for (const auto prefix : mail_core::focus::AUTOMATED_PREFIXES) {
        automated += " OR " + address + " GLOB '";
        automated += prefix;
        automated += "*'";
    }
    return "CASE"
           " WHEN r1.focus IS NOT NULL THEN r1.focus"
           " WHEN r2.focus IS NOT NULL THEN r2.focus"
           " WHEN EXISTS (SELECT 1 FROM correspondents c WHERE c.key = " +
           address + " AND c.written > 0) THEN 'focused' WHEN " + s.bulk + " = 1" + automated +
           " THEN 'other'"
           " ELSE 'focused' END";
}

// Which of the request's optional conditions are given, and the filter. Each shape has statements of
// its own in which an absent condition is only the constant "?n IS NULL" and a given one is the bare
// comparison, so that SQLite can serve it from the folder, account, date and unread indexes and stop
// after one page; the all-in-one form "(?n IS NULL OR ...)" would scan every message. The focus rules
// are joined only when the focus is asked for. Every shape still binds all eight parameters.
struct Shape {
    bool account = false;
    bool folder = false;
    bool role = false;
    bool search = false;
    bool focus = false;
    ListFilter filter = ListFilter::all;

    static constexpr std::size_t COUNT = 96;
    std::size_t index() const {
        return ((account ? 1U : 0U) | (folder ? 2U : 0U) | (role ? 4U : 0U) | (search ? 8U : 0U) |
                (focus ? 16U : 0U)) +
               32U * static_cast<std::size_t>(filter);
    }
    static Shape of_index(std::size_t i) {
        const std::size_t b = i % 32;
        return Shape{(b & 1U) != 0, (b & 2U) != 0,  (b & 4U) != 0,
                     (b & 8U) != 0, (b & 16U) != 0, static_cast<ListFilter>(i / 32)};
    }
};

const char* filter_condition(ListFilter filter, bool members) {
    switch (filter) {
    case ListFilter::all:
        return "AND ?4 = 0 ";
    case ListFilter::unread:
        return members ? "AND ?4 = 1 AND +m.seen = 0 " : "AND ?4 = 1 AND m.seen = 0 ";
    case ListFilter::flagged:
        return members ? "AND ?4 = 2 AND +m.flagged = 1 " : "AND ?4 = 2 AND m.flagged = 1 ";
    }
    return "AND ?4 = 0 ";
}

// FROM and WHERE of the list and count statements of one shape; the parameters are those of
// `with_parameters`.
// `members`: the statement picks a few rows by seq, so the conditions must not lead SQLite to the
// folder or account indexes (a unary plus keeps a column from using them).
// `few`: the matches of a search come as a JSON array of seqs that SQLite reads first and sorts
// (see FEW_MATCHES); otherwise each row is tested with match_has, so that a date index can be walked
// and left after one page. Either way the full-text index was read once, before the statement.
std::string common_selection(Shape shape, bool members = false, bool few = false) {
    std::string sql = "FROM messages m JOIN folders f ON f.id = m.folder_id ";
    if (shape.focus) sql += rule_joins(MESSAGE_SENDER);
    sql += shape.account ? (members ? "WHERE +m.account_id = ?1 " : "WHERE m.account_id = ?1 ")
                         : "WHERE ?1 IS NULL ";
    sql += shape.folder ? (members ? "AND +m.folder_id = ?2 " : "AND m.folder_id = ?2 ") : "AND ?2 IS NULL ";
    sql += shape.role ? "AND f.role = ?3 " : "AND ?3 IS NULL ";
    sql += filter_condition(shape.filter, members);
    const char* search =
        few && !members ? "AND m.seq IN (SELECT value FROM json_each(?5)) " : "AND match_has(?5, m.seq) ";
    sql += shape.search ? search : "AND ?5 IS NULL ";
    sql += shape.focus ? "AND (f.role <> 'inbox' OR (" + focus_expression(MESSAGE_SENDER) + ") = ?8)"
                       : "AND ?8 IS NULL";
    return sql;
}

// The folders a request without search covers: the conditions on account, folder and role.
std::string folder_selection(Shape shape) {
    std::string sql = shape.account ? "WHERE f.account_id = ?1 " : "WHERE ?1 IS NULL ";
    sql += shape.folder ? "AND f.id = ?2 " : "AND ?2 IS NULL ";
    sql += shape.role ? "AND f.role = ?3 " : "AND ?3 IS NULL ";
    return sql;
}

// The matching messages counted from the summaries: per folder, and for Inbox folders under a focus
// per sender of the folder. Only for requests without search.
std::string summary_message_count(Shape shape) {
    const std::string which = "CASE ?4 WHEN 0 THEN c.total WHEN 1 THEN c.unread ELSE c.flagged END";
    const std::string folders = folder_selection(shape);
    if (!shape.focus)
        return "SELECT coalesce(sum(" + which +
               "), 0) FROM folder_counts c JOIN folders f ON f.id = c.folder_id " + folders +
               "AND ?5 IS NULL AND ?8 IS NULL";
    std::string by_sender = which;
    for (const char* col : {"total", "unread", "flagged"})
        by_sender.replace(by_sender.find(std::string("c.") + col), 2 + std::string(col).size(),
                          std::string("s.") + col);
    return "SELECT (SELECT coalesce(sum(" + which +
           "), 0) FROM folder_counts c JOIN folders f ON f.id = "
           "c.folder_id " +
           folders + "AND f.role <> 'inbox') + (SELECT coalesce(sum(" + by_sender +
           "), 0) FROM folder_senders s JOIN folders f ON f.id = s.folder_id " + rule_joins(SUMMARY_SENDER) +
           folders + "AND f.role = 'inbox' AND (" + focus_expression(SUMMARY_SENDER) +
           ") = ?8) WHERE ?5 IS NULL";
}

// Every sender group of the Inbox folders a request without search covers: its folder, sender and
// bulk mark, its messages the filter keeps, and whether it is in the focus half ?8.
std::string focus_groups(Shape shape) {
    return "SELECT s.folder_id, s.sender, s.has_from, s.bulk, "
           "CASE ?4 WHEN 0 THEN s.total WHEN 1 THEN s.unread ELSE s.flagged END, (" +
           focus_expression(SUMMARY_SENDER) +
           ") = ?8 FROM folder_senders s JOIN folders f ON f.id = s.folder_id " + rule_joins(SUMMARY_SENDER) +
           folder_selection(shape) + "AND f.role = 'inbox' AND ?5 IS NULL";
}

// Newest first, undated last (SQLite orders NULL below every number, so DESC puts it last: the same
// order as "date IS NULL, date DESC", in a form the date indexes can deliver).
constexpr const char* NEWEST_FIRST = "ORDER BY m.date DESC, m.seq DESC";

// The member rows of the conversation (?9 account, ?10 key), found through messages_thread.
#define TOVIK_MEMBERS(account, key)                                                                          \
    "(SELECT seq FROM messages WHERE account_id = " account " AND thread_key = " key                         \
    " UNION ALL SELECT seq FROM messages WHERE id = " key " AND account_id = " account                       \
    " AND thread_key IS NULL)"

struct Statements {
    std::string count_messages;
    std::string count_messages_few;
    std::string page_messages;
    // For a search with few matches: the same statements ordered by values the date indexes cannot
    // deliver, so that SQLite starts from the matches and sorts them instead of walking every message.
    std::string page_messages_few;
    // For a small focus half of the Inboxes (without search): the half's messages found through the
    // people summary by their senders (?5), then sorted, instead of walking every Inbox message.
    std::string page_messages_by_sender;
    // For a focus half of Inbox folders without search: the covered sender groups (see focus_groups),
    // read once for the request's count and for the statements that take the groups of a half.
    std::string focus_groups;
    // The request covers every message: the number of matches is the count.
    bool counts_all_matches = false;
    std::string walk_threads_few;
    std::string count_threads;
    // The matching messages newest first with their conversation: the conversations in order of their
    // newest matching member, read until the page is full.
    std::string walk_threads;
    // The matching members of one conversation (?9 account, ?10 key), newest first.
    std::string thread_members;
    // The number of conversations of a search over everything (see counts_all_matches), while the
    // conversation map is out of date.
    std::string count_thread_matches;
    // Conversation pages and counts read from the summaries, when the shape allows it; else empty.
    std::string summary_count_threads;
    std::string summary_page_threads;
    // For a focus half of Inbox folders without search or filter (else empty), through the sender
    // groups of the folders (see focus_threads): the conversations of the half, the conversations of
    // every group less those that have no member in the half, and the half's messages newest first
    // with their conversation, each finding the half's groups by the focus rules.
    std::string count_half_threads;
    std::string count_threads_beside_half;
    std::string walk_half_threads;
    // The same with the groups given (?5, a JSON array of [folder, sender or null, bulk mark]): those
    // of the half, those of the other half, those of the half.
    std::string count_given_threads;
    std::string count_threads_beside_given;
    std::string walk_given_threads;
};

// The statements of focus_threads for a shape with a focus and a role and nothing else.
void add_half_statements(Shape shape, Statements& st) {
    const std::string covered = folder_selection(shape) + "AND f.role = 'inbox' ";
    const std::string half = "(" + focus_expression(SUMMARY_SENDER) + ")";
    // The messages of each group from the index of the folder's sender groups (the cross join keeps
    // SQLite from walking the messages first).
    const std::string members = "FROM folder_senders s JOIN folders f ON f.id = s.folder_id " +
                                rule_joins(SUMMARY_SENDER) +
                                "CROSS JOIN messages m INDEXED BY messages_folder_sender " + covered +
                                "AND ?4 = 0 AND ?5 IS NULL AND m.folder_id = s.folder_id AND "
                                "lower(m.from_address) IS " +
                                SUMMARY_SENDER.key + " AND m.bulk = s.bulk AND " + half;
    // Conversations are told apart by account and key; with one covered folder per account the
    // folders' summary rows are that already.
    const std::string summaries =
        "FROM folders f CROSS JOIN folder_threads t " + covered + "AND t.folder_id = f.id ";
    const std::string all_threads =
        "(SELECT CASE WHEN count(*) = count(DISTINCT f.account_id) THEN (SELECT count(*) " + summaries +
        ") ELSE (SELECT count(*) FROM (SELECT DISTINCT t.account_id, t.tk " + summaries +
        ")) END FROM folders f " + covered + ")";
    // The conversations of the messages `of`; every conversation less those all of whose members in
    // the covered folders are among the messages `beside`; the messages `of` newest first.
    const auto count_of = [](const std::string& of) {
        return "SELECT count(*) FROM (SELECT DISTINCT m.account_id, coalesce(m.thread_key, m.id) " + of + ")";
    };
    const auto count_beside = [&](const std::string& beside) {
        return "SELECT " + all_threads +
               " - (SELECT count(*) FROM (SELECT m.account_id AS a, coalesce(m.thread_key, m.id) AS k, "
               "count(*) AS c " +
               beside + " GROUP BY 1, 2) x WHERE x.c = (SELECT sum(t.n) " + summaries +
               "AND t.tk = x.k AND t.account_id = x.a))";
    };
    const auto walk_of = [](const std::string& of) {
        return "SELECT m.seq, m.account_id, coalesce(m.thread_key, m.id), m.id, m.seen " + of + " " +
               NEWEST_FIRST;
    };
    st.count_half_threads = count_of(members + " = ?8");
    st.count_threads_beside_half = count_beside(members + " <> ?8");
    st.walk_half_threads = walk_of(members + " = ?8");

    // The messages of the given groups from the same index, one look-up per group; the groups come
    // from the covered folders only.
    const std::string given = "FROM json_each(?5) g CROSS JOIN messages m INDEXED BY messages_folder_sender "
                              "WHERE ?4 = 0 AND ?8 IS NOT NULL AND m.folder_id = (g.value ->> 0) AND "
                              "lower(m.from_address) IS (g.value ->> 1) AND m.bulk = (g.value ->> 2)";
    st.count_given_threads = count_of(given);
    st.count_threads_beside_given = count_beside(given);
    st.walk_given_threads = walk_of(given);
}

Statements make_statements(Shape shape) {
    const std::string from = common_selection(shape);
    Statements st;
    st.count_messages = shape.search ? "SELECT count(*) " + from : summary_message_count(shape);
    // With a search over everything the matches are the count: the index holds one row per message.
    if (shape.search && !shape.account && !shape.folder && !shape.role && !shape.focus &&
        shape.filter == ListFilter::all)
        st.counts_all_matches = true;
    st.page_messages = "SELECT " TOVIK_ITEM_COLUMNS " " + from + " " + NEWEST_FIRST + " LIMIT ?6 OFFSET ?7";
    st.count_threads =
        "SELECT count(DISTINCT m.account_id || char(0) || coalesce(m.thread_key, m.id)) " + from;
    st.walk_threads =
        "SELECT m.seq, m.account_id, coalesce(m.thread_key, m.id), m.id, m.seen " + from + " " + NEWEST_FIRST;
    if (shape.focus && shape.role && !shape.search) {
        std::string by_sender = from;
        const std::string none = "AND ?5 IS NULL ";
        by_sender.replace(
            by_sender.find(none), none.size(),
            "AND m.seq IN (SELECT p.seq FROM correspondent_mail p WHERE p.kind = 0 AND p.key IN "
            "(SELECT value FROM json_each(?5))) ");
        st.page_messages_by_sender = "SELECT " TOVIK_ITEM_COLUMNS " " + by_sender +
                                     " ORDER BY +m.date DESC, +m.seq DESC LIMIT ?6 OFFSET ?7";
        st.focus_groups = focus_groups(shape);
    }
    if (shape.search) {
        // Unary plus changes no value (NULL stays NULL), so the order is the same.
        const std::string sorted = "ORDER BY +m.date DESC, +m.seq DESC";
        const std::string from_few = common_selection(shape, false, true);
        st.count_messages_few = "SELECT count(*) " + from_few;
        // The sort carries only each match's date and seq, and only the page's rows are read whole: a sort
        // that carried every list column would write each match's text into its temporary b-tree.
        st.page_messages_few = "SELECT " TOVIK_ITEM_COLUMNS " FROM messages m WHERE m.seq IN (SELECT m.seq " +
                               from_few + " " + sorted + " LIMIT ?6 OFFSET ?7) " + sorted;
        st.walk_threads_few = "SELECT m.seq, m.account_id, coalesce(m.thread_key, m.id), m.id, m.seen " +
                              from_few + " " + sorted;
    }
    st.thread_members = "SELECT m.id, m.seen " + common_selection(shape, true) +
                        " AND +m.account_id = ?9 AND m.seq IN " + TOVIK_MEMBERS("?9", "?10") +
                        " ORDER BY +m.date DESC, +m.seq DESC";
    // Conversations of the matches of a search over everything, from the conversation index alone
    // where the key is stored, grouped in the index's order (every message has its folder, so the
    // join with folders drops none); a row without a key (found through its partial index) is a
    // conversation of its own unless a matching row has its id as the key.
    if (st.counts_all_matches)
        st.count_thread_matches =
            "SELECT (SELECT count(*) FROM (SELECT 1 FROM messages m INDEXED BY messages_thread WHERE "
            "m.thread_key IS NOT NULL AND match_has(?5, m.seq) GROUP BY m.account_id, m.thread_key)) + "
            "(SELECT count(*) FROM (SELECT DISTINCT u.account_id, u.id FROM messages u INDEXED BY "
            "messages_unthreaded WHERE u.thread_key IS NULL AND match_has(?5, u.seq)) x WHERE NOT EXISTS "
            "(SELECT 1 FROM messages k WHERE k.account_id = x.account_id AND k.thread_key = x.id AND "
            "match_has(?5, k.seq))) WHERE ?1 IS NULL AND ?2 IS NULL AND ?3 IS NULL AND ?4 = 0 AND ?8 IS NULL";

    if (shape.focus && shape.role && !shape.search && shape.filter == ListFilter::all)
        add_half_statements(shape, st);

    // Conversations of one folder, or of every folder (of one account or all), have summary rows.
    const bool summarised = !shape.search && !shape.focus && (shape.folder || !shape.role);
    if (!summarised || shape.filter == ListFilter::flagged) return st;
    const std::string unread =
        shape.filter == ListFilter::unread ? "AND ?4 = 1 AND t.unread > 0 " : "AND ?4 = 0 ";
    const std::string rest = unread + "AND ?5 IS NULL AND ?8 IS NULL ";
    if (shape.folder) {
        const std::string where = "WHERE t.folder_id = ?2 AND EXISTS (SELECT 1 FROM folders f " +
                                  folder_selection(shape) + ") " + rest;
        st.summary_count_threads = "SELECT count(*) FROM folder_threads t " + where;
        if (shape.filter == ListFilter::all)
            st.summary_page_threads =
                "SELECT " TOVIK_ITEM_COLUMNS ", t.n, t.unread > 0, (SELECT group_concat(x.id, ',') FROM "
                "messages x WHERE +x.folder_id = t.folder_id AND x.seq IN " TOVIK_MEMBERS(
                    "t.account_id",
                    "t.tk") ") FROM folder_threads t JOIN messages m ON m.seq = t.newest_seq " +
                where + "ORDER BY t.newest_date DESC, t.newest_seq DESC LIMIT ?6 OFFSET ?7";
    } else {
        const std::string where =
            std::string(shape.account ? "WHERE t.account_id = ?1 " : "WHERE ?1 IS NULL ") +
            "AND ?2 IS NULL AND ?3 IS NULL " + rest;
        st.summary_count_threads = "SELECT count(*) FROM threads t " + where;
        if (shape.filter == ListFilter::all)
            st.summary_page_threads =
                "SELECT " TOVIK_ITEM_COLUMNS ", t.n, t.unread > 0, (SELECT group_concat(x.id, ',') FROM "
                "messages x WHERE x.seq IN " TOVIK_MEMBERS("t.account_id",
                                                           "t.tk") ") FROM threads t JOIN "
                                                                   "messages m ON m.seq = t.newest_seq " +
                where + "ORDER BY t.newest_date DESC, t.newest_seq DESC LIMIT ?6 OFFSET ?7";
    }
    return st;
}

#undef TOVIK_MEMBERS

const Statements& statements(Shape shape) {
    static const std::array<Statements, Shape::COUNT> all = [] {
        std::array<Statements, Shape::COUNT> a;
        for (std::size_t i = 0; i < Shape::COUNT; ++i) a[i] = make_statements(Shape::of_index(i));
        return a;
    }();
    return all[shape.index()];
}

Shape shape_of(const ListQuery& q, const search::FtsQuery& fts) {
    return Shape{q.account_id.has_value(), q.folder_id.has_value(),
                 q.role.has_value(),       fts.outcome == search::FtsOutcome::match,
                 q.focus.has_value(),      q.filter};
}

enum class Purpose { count, page };

// What ?5 carries: nothing without a search; with one, the set of matches read from the index once
// for the whole request, as match_has's argument or (few matches) as a JSON array of seqs; for a page
// of a small focus half, the JSON array of the half's senders (page_messages_by_sender).
struct Search {
    const detail::MatchSet* set = nullptr;
    std::string list;
    bool few = false;
};

// Calls `f` with the eight parameters of the list statements, ?1 to ?8 in order. The count
// statements leave ?6 and ?7 out of their text; they are bound as 0 there.
template <class F>
auto with_parameters(Purpose kind, const ListQuery& q, const Search& search, F&& f) {
    std::optional<std::string_view> role;
    if (q.role) role = mail_core::folders::role_name(*q.role);
    std::optional<std::string_view> focus;
    if (q.focus) focus = json::enum_name(*q.focus, mail_core::focus::FOCUS_NAMES);
    const auto filter = static_cast<std::int64_t>(q.filter);
    const bool page = kind == Purpose::page;
    const std::uint32_t limit = page ? std::min(q.limit, MAX_PAGE) : 0;
    const std::uint32_t offset = page ? q.offset : 0;
    if (search.few)
        return f(q.account_id, q.folder_id, role, filter, std::string_view(search.list), limit, offset,
                 focus);
    if (search.set != nullptr)
        return f(q.account_id, q.folder_id, role, filter, search.set->pointer(), limit, offset, focus);
    return f(q.account_id, q.folder_id, role, filter, std::nullopt, limit, offset, focus);
}

Result<std::uint64_t> count_matches(detail::Connection& c, const std::string& sql, const ListQuery& q,
                                    const Search& search, error::StaticText corrupt) {
    auto n = with_parameters(Purpose::count, q, search, [&](const auto&... p) {
        return c.query_row(
            detail::cached(sql), [](const detail::Row& r) { return r.integer(0); }, p...);
    });
    if (!n) return std::unexpected(n.error());
    if (!*n) return std::unexpected(detail::layer_error("the count returned no row"));
    if (**n < 0) return std::unexpected(error::Corrupt{corrupt});
    return static_cast<std::uint64_t>(**n);
}

// The member count and ids of a conversation row: the shown message's id first, then the others in
// the order they come.
void fill_thread(MessageListItem& item, std::int64_t n, bool any_unread, std::string_view ids) {
    item.thread_count = detail::Row::fits<std::uint32_t>(n) && n >= 1 ? static_cast<std::uint32_t>(n) : 1;
    item.unread = any_unread;
    item.thread_ids.push_back(item.id);
    std::string_view rest = ids;
    for (;;) {
        const auto comma = rest.find(',');
        const auto piece = rest.substr(0, comma);
        if (piece != item.id) item.thread_ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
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
    fill_thread(*item, n, any_unread, ids);
    return item;
}

template <class Reader>
Result<MessagePage> list_page(detail::Connection& c, const std::string& count_sql,
                              const std::string& page_sql, Reader&& reader, const ListQuery& q,
                              const Search& search, error::StaticText corrupt) {
    auto total = count_matches(c, count_sql, q, search, corrupt);
    if (!total) return std::unexpected(total.error());
    auto items = with_parameters(Purpose::page, q, search, [&](const auto&... p) {
        return c.query_rows(detail::cached(page_sql), reader, p...);
    });
    if (!items) return std::unexpected(items.error());
    return MessagePage{std::move(*items), *total};
}

// A search page of conversations and their count in one pass over every match, newest first: each
// conversation is counted at its first (newest) match, and the page's conversations collect their
// matching members on the way.
Result<MessagePage> walk_all_threads(detail::Connection& c, detail::ConversationMap& conversations,
                                     std::int64_t kept_changes, const Statements& st, const ListQuery& q,
                                     const Search& search);

// Whether a search matches few enough messages that sorting them beats walking the date index until
// a page is full.
constexpr std::size_t FEW_MATCHES = 4000;

// The request's search read from the full-text index, once.
Result<Search> read_search(detail::Connection& c, const search::FtsQuery& fts, detail::MatchSet& set) {
    auto read = detail::MatchSet::read(c, fts.expression);
    if (!read) return std::unexpected(read.error());
    set = std::move(*read);
    Search s{&set, {}, set.size() <= FEW_MATCHES};
    if (s.few) s.list = set.json();
    return s;
}

constexpr const char* ITEM_BY_SEQ = "SELECT " TOVIK_ITEM_COLUMNS " FROM messages m WHERE m.seq = ?1";

// One page of conversations without a summary: the matching messages newest first, each conversation
// taken at its first (newest) matching member until offset + limit conversations were seen; then the
// matching members of each conversation of the page.
// `walk_search` is what the walk statement's ?5 carries, `fts` what the members' statement's does.
Result<std::vector<MessageListItem>> walk_threads(detail::Connection& c, const Statements& st,
                                                  const ListQuery& q, const Search& fts,
                                                  const std::string& walk_sql, const Search& walk_search) {
    struct Found {
        std::int64_t seq;
        std::string account_id;
        std::string key;
    };
    const std::uint64_t limit = std::min(q.limit, MAX_PAGE);
    const std::uint64_t wanted = static_cast<std::uint64_t>(q.offset) + limit;
    std::vector<Found> page;
    if (limit > 0) {
        auto walk = c.prepare(walk_sql);
        if (!walk) return std::unexpected(walk.error());
        auto bound = with_parameters(Purpose::count, q, walk_search,
                                     [&](const auto&... p) { return walk->bind(p...); });
        if (!bound) return std::unexpected(bound.error());
        std::unordered_set<std::string> seen;
        while (seen.size() < wanted) {
            auto more = walk->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            const auto row = walk->row();
            detail::RowReader r(row);
            Found f{r.integer(0), r.text(1), r.text(2)};
            if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
            if (!seen.insert(f.account_id + '\0' + f.key).second) continue;
            if (seen.size() > q.offset) page.push_back(std::move(f));
        }
    }
    std::vector<MessageListItem> items;
    items.reserve(page.size());
    for (const auto& f : page) {
        auto item = detail::found(c.query_row(detail::cached(ITEM_BY_SEQ), read_item, f.seq), "message");
        if (!item) return std::unexpected(item.error());
        auto members = with_parameters(Purpose::count, q, fts, [&](const auto&... p) {
            return c.query_rows(
                detail::cached(st.thread_members),
                [](const detail::Row& row) -> Result<std::pair<std::string, bool>> {
                    detail::RowReader r(row);
                    std::pair<std::string, bool> m{r.text(0), r.integer(1) == 0};
                    if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
                    return m;
                },
                p..., f.account_id, f.key);
        });
        if (!members) return std::unexpected(members.error());
        std::string ids;
        bool any_unread = false;
        for (const auto& [id, unread] : *members) {
            if (!ids.empty()) ids += ',';
            ids += id;
            any_unread = any_unread || unread;
        }
        fill_thread(*item, static_cast<std::int64_t>(members->size()), any_unread, ids);
        items.push_back(std::move(*item));
    }
    return items;
}

// The number of conversations with a match of a search over everything. The matches are most of
// the messages here, and counting their conversations walks the whole conversation index; the
// conversation map makes it one pass over the matches. The map is read on the second request that
// finds it out of date at the same point (the first counts as before), so a database that changes
// between every two searches costs no more than it did without the map.
Result<std::uint64_t> conversations_of_matches(detail::Connection& c, detail::ConversationMap& map,
                                               std::int64_t kept_changes, const Statements& st,
                                               const ListQuery& q, const Search& fts) {
    auto now = detail::ConversationMap::stamp(c, kept_changes);
    if (!now) return std::unexpected(now.error());
    if (!map.current(*now)) {
        if (!map.asked_before(*now))
            return count_matches(c, st.count_thread_matches, q, fts, "conversation count");
        auto read = detail::ConversationMap::read(c, *now);
        if (!read) return std::unexpected(read.error());
        map = std::move(*read);
    }
    return map.conversations_of(*fts.set);
}

Result<MessagePage> walk_all_threads(detail::Connection& c, detail::ConversationMap& conversations,
                                     std::int64_t kept_changes, const Statements& st, const ListQuery& q,
                                     const Search& fts) {
    struct Shown {
        std::int64_t seq;
        std::string id;
        std::int64_t n = 0;
        bool any_unread = false;
        std::string ids;
    };
    // Many matches: the conversations are counted apart, and the page is read from the newest matches
    // until it is full, then each conversation's matching members.
    if (!fts.few) {
        auto total = st.counts_all_matches
                         ? conversations_of_matches(c, conversations, kept_changes, st, q, fts)
                         : count_matches(c, st.count_threads, q, fts, "conversation count");
        if (!total) return std::unexpected(total.error());
        auto items = walk_threads(c, st, q, fts, st.walk_threads, fts);
        if (!items) return std::unexpected(items.error());
        return MessagePage{std::move(*items), *total};
    }
    const std::uint64_t first = q.offset;
    const std::uint64_t end = first + std::min(q.limit, MAX_PAGE);
    std::unordered_map<std::string, std::size_t> order; // conversation -> its place, newest first
    std::vector<Shown> page;
    auto walk = c.prepare(detail::cached(fts.few ? st.walk_threads_few : st.walk_threads));
    if (!walk) return std::unexpected(walk.error());
    auto bound = with_parameters(Purpose::count, q, fts, [&](const auto&... p) { return walk->bind(p...); });
    if (!bound) return std::unexpected(bound.error());
    for (;;) {
        auto more = walk->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const auto row = walk->row();
        detail::RowReader r(row);
        const auto seq = r.integer(0);
        auto key = r.text(1);
        key += '\0';
        key += r.text(2);
        auto id = r.text(3);
        const bool unread = r.integer(4) == 0;
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        const auto [at, fresh] = order.try_emplace(std::move(key), order.size());
        const std::uint64_t place = at->second;
        if (place < first || place >= end) continue;
        if (fresh) page.push_back(Shown{seq, id, 0, false, {}});
        auto& shown = page[place - first];
        ++shown.n;
        shown.any_unread = shown.any_unread || unread;
        if (!shown.ids.empty()) shown.ids += ',';
        shown.ids += id;
    }
    std::vector<MessageListItem> items;
    items.reserve(page.size());
    for (const auto& shown : page) {
        auto item = detail::found(c.query_row(detail::cached(ITEM_BY_SEQ), read_item, shown.seq), "message");
        if (!item) return std::unexpected(item.error());
        fill_thread(*item, shown.n, shown.any_unread, shown.ids);
        items.push_back(std::move(*item));
    }
    return MessagePage{std::move(items), order.size()};
}

// The covered sender groups of a focus request, read once (see focus_groups).
struct FocusGroups {
    struct Group {
        std::string folder;
        std::optional<std::string> sender;
        std::int64_t bulk;
    };
    // The groups of one half and their messages the filter keeps. The groups are kept while the
    // half has no more than FEW_MATCHES messages and every folder and sender of its groups is valid
    // UTF-8, which JSON carries unchanged; else none.
    struct Half {
        std::int64_t messages = 0;
        std::optional<std::vector<Group>> kept = std::vector<Group>{};

        // The lower-cased senders as a JSON array of texts, when every group was kept and has a
        // sender.
        std::optional<std::string> senders() const {
            if (!kept) return std::nullopt;
            std::set<std::string_view> distinct;
            for (const auto& g : *kept) {
                if (!g.sender) return std::nullopt;
                distinct.insert(*g.sender);
            }
            std::string out = "[";
            for (const auto sender : distinct) {
                if (out.size() > 1) out += ',';
                out += json::write(json::Value(sender));
            }
            return out + "]";
        }

        // The groups as a JSON array of [folder, sender or null, bulk mark], when kept.
        std::optional<std::string> groups() const {
            if (!kept) return std::nullopt;
            std::string out = "[";
            for (const auto& g : *kept) {
                if (out.size() > 1) out += ',';
                out += '[' + json::write(json::Value(g.folder)) + ',' +
                       (g.sender ? json::write(json::Value(*g.sender)) : std::string("null")) + ',' +
                       std::to_string(g.bulk) + ']';
            }
            return out + "]";
        }
    };
    Half asked;
    Half other;
};

// `other_groups`: whether the other half's groups are wanted too.
Result<FocusGroups> read_focus_groups(detail::Connection& c, const Statements& st, const ListQuery& q,
                                      bool other_groups) {
    auto groups = c.prepare(detail::cached(st.focus_groups));
    if (!groups) return std::unexpected(groups.error());
    auto bound =
        with_parameters(Purpose::count, q, Search{}, [&](const auto&... p) { return groups->bind(p...); });
    if (!bound) return std::unexpected(bound.error());
    FocusGroups out;
    if (!other_groups) out.other.kept.reset();
    for (;;) {
        auto more = groups->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const auto row = groups->row();
        detail::RowReader r(row);
        const auto messages = r.integer(4);
        auto& half = r.integer(5) == 1 ? out.asked : out.other;
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        if (messages < 0 ||
            messages > std::numeric_limits<std::int64_t>::max() - out.asked.messages - out.other.messages)
            return std::unexpected(error::Corrupt{"folder sender counts"});
        half.messages += messages;
        if (half.kept && static_cast<std::uint64_t>(half.messages) > FEW_MATCHES) half.kept.reset();
        if (!half.kept) continue;
        FocusGroups::Group g{r.text(0), r.text(1), r.integer(3)};
        const bool has_sender = r.integer(2) == 1;
        if (auto ok = r.status(); !ok) return std::unexpected(ok.error());
        if (!has_sender) g.sender.reset();
        if (!mail_core::utf8::is_valid(g.folder) || (g.sender && !mail_core::utf8::is_valid(*g.sender)))
            half.kept.reset();
        else
            half.kept->push_back(std::move(g));
    }
    return out;
}

// A page of conversations of one focus half of Inbox folders and their count, through the folders'
// sender groups (a group's messages are all in one half): the conversations of the half's messages
// when the half is the smaller one, else those of every message less the conversations that have
// members in the other half only; so a count reads the smaller half's messages, not every message.
// The page walks the half's messages when they are few, else every message newest first.
// With a half's groups at hand the statements take them instead of testing the focus rules on every
// group again.
Result<MessagePage> focus_threads(detail::Connection& c, const Statements& st, const ListQuery& q) {
    auto groups = read_focus_groups(c, st, q, true);
    if (!groups) return std::unexpected(groups.error());
    const auto half = groups->asked.messages;
    const auto given = groups->asked.groups();
    const Search half_groups = given ? Search{nullptr, *given, true} : Search{};
    Result<std::uint64_t> total = 0;
    if (half <= groups->other.messages) {
        total = count_matches(c, given ? st.count_given_threads : st.count_half_threads, q, half_groups,
                              "conversation count");
    } else {
        const auto other = groups->other.groups();
        total = count_matches(c, other ? st.count_threads_beside_given : st.count_threads_beside_half, q,
                              other ? Search{nullptr, *other, true} : Search{}, "conversation count");
    }
    if (!total) return std::unexpected(total.error());
    const bool few = static_cast<std::uint64_t>(half) <= FEW_MATCHES;
    const std::string& walk = !few ? st.walk_threads : given ? st.walk_given_threads : st.walk_half_threads;
    auto items = walk_threads(c, st, q, Search{}, walk, few ? half_groups : Search{});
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
    // One read transaction: the count and the page come from one snapshot, and the request's many
    // small statements share its read lock instead of taking one each.
    auto snapshot = detail::Transaction::begin(*c);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (fts.outcome == search::FtsOutcome::match) {
        detail::MatchSet set;
        auto search = read_search(*c, fts, set);
        if (!search) return std::unexpected(search.error());
        const auto& page = search->few ? st.page_messages_few : st.page_messages;
        if (st.counts_all_matches) {
            auto items = with_parameters(Purpose::page, query, *search, [&](const auto&... p) {
                return c->query_rows(detail::cached(page), read_item, p...);
            });
            if (!items) return std::unexpected(items.error());
            return MessagePage{std::move(*items), set.size()};
        }
        return list_page(*c, search->few ? st.count_messages_few : st.count_messages, page, read_item, query,
                         *search, "message count");
    }
    // Inbox messages with a sender are in the people summary (kind 0) under their lower-cased address.
    // The sender groups give the count and the senders at once.
    if (query.role == mail_core::folders::FolderRole::inbox && !st.page_messages_by_sender.empty()) {
        auto groups = read_focus_groups(*c, st, query, false);
        if (!groups) return std::unexpected(groups.error());
        const auto total = static_cast<std::uint64_t>(groups->asked.messages);
        const auto keys = groups->asked.senders();
        const Search senders = keys ? Search{nullptr, *keys, true} : Search{};
        const bool few = keys.has_value();
        auto items = with_parameters(Purpose::page, query, senders, [&](const auto&... p) {
            return c->query_rows(detail::cached(few ? st.page_messages_by_sender : st.page_messages),
                                 read_item, p...);
        });
        if (!items) return std::unexpected(items.error());
        return MessagePage{std::move(*items), total};
    }
    return list_page(*c, st.count_messages, st.page_messages, read_item, query, Search{}, "message count");
}

Result<MessagePage> Store::list_threads(const ListQuery& query) const {
    const auto fts = search::fts_query(query.search);
    if (fts.outcome == search::FtsOutcome::no_match) return MessagePage{};
    const auto& st = statements(shape_of(query, fts));
    auto c = conn();
    // One read transaction: the count and the page come from one snapshot, and the request's many
    // small statements share its read lock instead of taking one each.
    auto snapshot = detail::Transaction::begin(*c);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (fts.outcome == search::FtsOutcome::match) {
        detail::MatchSet set;
        auto search = read_search(*c, fts, set);
        if (!search) return std::unexpected(search.error());
        return walk_all_threads(*c, c.conversations(), c.kept_changes(), st, query, *search);
    }
    if (!st.walk_half_threads.empty() && query.role == mail_core::folders::FolderRole::inbox)
        return focus_threads(*c, st, query);
    if (!st.summary_page_threads.empty())
        return list_page(*c, st.summary_count_threads, st.summary_page_threads, read_thread_row, query,
                         Search{}, "conversation count");
    auto total =
        count_matches(*c, st.summary_count_threads.empty() ? st.count_threads : st.summary_count_threads,
                      query, Search{}, "conversation count");
    if (!total) return std::unexpected(total.error());
    auto items = walk_threads(*c, st, query, Search{}, st.walk_threads, Search{});
    if (!items) return std::unexpected(items.error());
    return MessagePage{std::move(*items), *total};
}

} // namespace mail_store
