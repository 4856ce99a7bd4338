// The message list and the conversation list: order, paging bounds, filters, folders and roles,
// conversation grouping and counts, the Focused/Other split (checked against
// mail_core::focus::classify on one table of senders), damaged rows, and the JSON of the request and
// of the answer.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "mail_core/focus.hpp"
#include "store_message_support.hpp"

namespace store_message_list_test {

namespace {

using namespace store_testing;
using mail_core::focus::Focus;
using mail_store::StoreError;
using mail_store::messages::MessagePage;
namespace error = mail_store::error;
namespace json = mail_core::json;

// Stores messages, asks list_messages and list_threads for the same ListQuery, and checks rows,
// order and totals. The first tests compare with lists written out by hand; later ones go through
// expect_as_reference, which runs the request through the store and through plain SQL on the raw
// connection. reference_selection supplies the FROM and WHERE text that both reference_rows and
// reference_count wrap, so a new request field needs a condition there and a binding in each of
// the two. The database must not change during a comparison, because store and SQL read the same
// rows one after the other.
class MessageList : public MessageStore {
protected:
    std::vector<std::string> threads(const ListQuery& q) { return ids(must(store_.list_threads(q)).items); }
};

// Undated means no date at all: the value -5 is a date before 1970 and still sorts ahead of the
// undated row. tie1 and tie2 share the date 200, so the one stored later leads. None of these
// messages carries a Message-ID or a reference, so every one is a conversation of its own and both
// lists must agree.
TEST_F(MessageList, NewestFirstUndatedLastEqualDatesLaterStoredFirst) {
    const auto undated = put(inbox_, mail(std::nullopt, "undated", person("a@x.org"), std::nullopt));
    const auto old = put(inbox_, mail(std::nullopt, "old", person("b@x.org"), 100));
    const auto tie1 = put(inbox_, mail(std::nullopt, "tie1", person("c@x.org"), 200));
    const auto tie2 = put(inbox_, mail(std::nullopt, "tie2", person("d@x.org"), 200));
    const auto negative = put(inbox_, mail(std::nullopt, "before 1970", person("e@x.org"), -5));
    const std::vector<std::string> order{tie2, tie1, old, negative, undated};
    EXPECT_EQ(listed(query()), order);
    EXPECT_EQ(threads(query()), order);
}

TEST_F(MessageList, PagesCarryAtMostTwoHundredRowsAndTheFullTotal) {
    for (int i = 0; i < 230; ++i)
        put(inbox_, mail(std::nullopt, "m" + std::to_string(i), person("a@x.org"), i));
    // Limits above 200 are cut to 200 and a limit of 0 gives no rows, while total stays at 230
    // whatever the page. Offset 225 leaves the rows 225 to 229, five of them. The largest 32-bit
    // offset and limit together must give an empty page, so adding them may not wrap round to a
    // small number.
    struct Case {
        std::uint32_t offset, limit;
        std::size_t rows;
    } cases[] = {{0, 500, 200}, {0, 0, 0}, {225, 50, 5}, {230, 10, 0}, {4294967295U, 4294967295U, 0},
                 {10, 200, 200}};
    for (const auto& c : cases) {
        auto q = query(ListFilter::all, c.limit);
        q.offset = c.offset;
        const auto page = must(store_.list_messages(q));
        EXPECT_EQ(page.items.size(), c.rows) << c.offset << "+" << c.limit;
        EXPECT_EQ(page.total, 230U);
        const auto conversations = must(store_.list_threads(q));
        EXPECT_EQ(conversations.items.size(), c.rows) << c.offset << "+" << c.limit;
        EXPECT_EQ(conversations.total, 230U);
    }
    auto q = query(ListFilter::all, 3);
    q.offset = 1;
    EXPECT_EQ(must(store_.list_messages(q)).items.front().subject, "m228");
}

TEST_F(MessageList, FiltersFoldersRolesAndAccountsHoldTogether) {
    const auto unread = put(inbox_, mail(std::nullopt, "unread"), false, false);
    const auto flagged = put(inbox_, mail(std::nullopt, "flagged"), true, true);
    const auto seen = put(inbox_, mail(std::nullopt, "seen"), true, false);
    const auto archived = put(archive_, mail(std::nullopt, "archived"), false, false);
    const auto theirs = put(other_inbox_, mail(std::nullopt, "theirs"), false, true);
    auto q = [](std::optional<std::string> account, std::optional<std::string> folder,
                std::optional<FolderRole> role, ListFilter filter) {
        ListQuery l;
        l.account_id = std::move(account);
        l.folder_id = std::move(folder);
        l.role = role;
        l.filter = filter;
        l.limit = 50;
        return l;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // The conditions are joined by AND, so contradictory requests give an empty list and not an
    // error: the archive folder with the role inbox, or one account's Inbox under the other
    // account. Without Message-IDs each message is its own conversation, so one expected list
    // serves both kinds of list.
    struct Case {
        ListQuery query;
        std::vector<std::string> expected;
    } cases[] = {
        {q({}, {}, {}, ListFilter::all), {unread, flagged, seen, archived, theirs}},
        {q({}, {}, {}, ListFilter::unread), {unread, archived, theirs}},
        {q({}, {}, {}, ListFilter::flagged), {flagged, theirs}},
        {q({}, {}, FolderRole::inbox, ListFilter::all), {unread, flagged, seen, theirs}},
        {q(account_, {}, FolderRole::inbox, ListFilter::all), {unread, flagged, seen}},
        {q(account_, {}, {}, ListFilter::unread), {unread, archived}},
        {q({}, archive_, {}, ListFilter::all), {archived}},
        {q({}, archive_, FolderRole::inbox, ListFilter::all), {}},
        {q(other_account_, inbox_, {}, ListFilter::all), {}},
        {q({}, {}, FolderRole::trash, ListFilter::all), {}},
    };
    for (const auto& c : cases) {
        const auto page = must(store_.list_messages(c.query));
        EXPECT_EQ(sorted(ids(page.items)), sorted(c.expected)) << json::to_text(c.expected);
        EXPECT_EQ(page.total, c.expected.size());
        EXPECT_EQ(sorted(threads(c.query)), sorted(c.expected));
    }
}

TEST_F(MessageList, ASenderNameWithoutAddressIsNoSender) {
    const auto id = put(inbox_, mail(std::nullopt, "s", person("x@y.org", "Named")));
    db_.must_run("UPDATE messages SET from_address = NULL WHERE id = ?1", {id});
    const auto item = must(store_.list_messages(query())).items.at(0);
    EXPECT_EQ(item.from, std::nullopt);
    EXPECT_NE(json::to_text(item).find("\"from\":null"), std::string::npos);
}

TEST_F(MessageList, ConversationsGroupByReferencesInReplyToOrMessageId) {
    // root <- a (In-Reply-To only) <- b (References), c replies without In-Reply-To, d has no ids.
    const auto root = put(inbox_, mail("<Root@x>", "plan", person("a@x.org"), 100));
    // The root's id is spelled with a capital R, this reply names it with a capital X instead, and
    // the later ones use lower case throughout. Ids are matched without regard to letter case, or
    // the conversation would fall apart.
    const auto a = put(inbox_, reply(mail("<a@x>", "Re: plan", person("b@x.org"), 200), {}, "<root@X>"));
    const auto b =
        put(sent_, reply(mail("<b@x>", "Re: plan", person("ann@example.com"), 300), {"<root@x>", "<a@x>"}));
    // Two messages with the same subject and sender but no ids stay two conversations, since
    // neither subject nor sender joins messages.
    const auto lone = put(inbox_, mail(std::nullopt, "lone", person("c@x.org"), 250));
    const auto lone2 = put(inbox_, mail(std::nullopt, "lone", person("c@x.org"), 260));
    const auto elsewhere =
        put(other_inbox_, reply(mail("<e@x>", "Re: plan", person("a@x.org"), 400), {"<root@x>"}));

    const auto page = must(store_.list_threads(query()));
    EXPECT_EQ(page.total, 4U);
    ASSERT_EQ(page.items.size(), 4U);
    // Six messages make four conversations, placed by their newest member: 400, 300, 260 and 250.
    // The reply in the other account names the same root but is counted apart, because a
    // conversation ends at its account.
    EXPECT_EQ(ids(page.items), (std::vector<std::string>{elsewhere, b, lone2, lone}));
    const auto& conv = page.items[1];
    EXPECT_EQ(conv.thread_count, 3U);
    EXPECT_EQ(conv.folder_id, sent_);
    EXPECT_EQ(conv.thread_ids.front(), b);
    EXPECT_EQ(std::vector<std::string>(conv.thread_ids.begin() + 1, conv.thread_ids.end()).size(), 2U);
    EXPECT_NE(std::find(conv.thread_ids.begin(), conv.thread_ids.end(), root), conv.thread_ids.end());
    EXPECT_NE(std::find(conv.thread_ids.begin(), conv.thread_ids.end(), a), conv.thread_ids.end());
    EXPECT_TRUE(conv.unread);
    EXPECT_EQ(page.items[0].thread_count, 1U);
    EXPECT_EQ(page.items[0].thread_ids, std::vector<std::string>{elsewhere});

    // With role inbox the reply in Sent falls away and the newest Inbox member shows.
    auto q = query();
    q.role = FolderRole::inbox;
    // The role is applied before grouping. Without b the newest member left is a, dated 200, so
    // the conversation falls from second place to last, behind 260 and 250, and counts two
    // members.
    const auto inbox_only = must(store_.list_threads(q));
    ASSERT_EQ(inbox_only.items.size(), 4U);
    EXPECT_EQ(inbox_only.items[1].id, lone2);
    EXPECT_EQ(inbox_only.items[3].id, a);
    EXPECT_EQ(inbox_only.items[3].thread_count, 2U);
}

// The filter picks messages first and groups them afterwards. Unfiltered, the row shows the newest
// member, seen_new, counts three and is unread because one member is unseen. Under the unread
// filter only unseen remains, so that older message becomes the row's id and the count falls to
// one. Once it is marked seen, the conversation leaves the filtered list and the total drops to
// zero.
TEST_F(MessageList, UnreadConversationsCountAndNameOnlyTheirUnseenMembers) {
    const auto seen_old = put(inbox_, mail("<t@x>", "t", person("a@x.org"), 100), true);
    const auto unseen = put(inbox_, reply(mail("<u@x>", "Re: t", person("b@x.org"), 200), {"<t@x>"}), false);
    const auto seen_new = put(inbox_, reply(mail("<v@x>", "Re: t", person("c@x.org"), 300), {"<t@x>"}), true);
    const auto all = must(store_.list_threads(query())).items.at(0);
    EXPECT_EQ(all.id, seen_new);
    EXPECT_EQ(all.thread_count, 3U);
    EXPECT_TRUE(all.unread);
    const auto unread = must(store_.list_threads(query(ListFilter::unread))).items.at(0);
    EXPECT_EQ(unread.id, unseen);
    EXPECT_EQ(unread.thread_count, 1U);
    EXPECT_EQ(unread.thread_ids, std::vector<std::string>{unseen});
    must(store_.set_flags(std::vector<std::string>{unseen}, true, std::nullopt, std::nullopt));
    EXPECT_FALSE(must(store_.list_threads(query())).items.at(0).unread);
    EXPECT_EQ(must(store_.list_threads(query(ListFilter::unread))), MessagePage{});
    (void)seen_old;
}

TEST_F(MessageList, AMessageInTwoFoldersCountsTwiceInItsConversationRow) {
    const auto in_inbox = put(inbox_, mail("<same@x>", "same"));
    const auto in_archive = put(archive_, mail("<same@x>", "same"));
    // The conversation row counts stored rows, so the same Message-ID in two folders gives two;
    // get_thread, by contrast, lists such copies once. Of equal dates the copy stored later stands
    // for the conversation.
    const auto row = must(store_.list_threads(query())).items.at(0);
    EXPECT_EQ(row.thread_count, 2U);
    EXPECT_EQ(row.id, in_archive);
    EXPECT_EQ(row.thread_ids, (std::vector<std::string>{in_archive, in_inbox}));
}

TEST_F(MessageList, ADamagedAddressListFailsTheWholePage) {
    put(inbox_, mail(std::nullopt, "fine"));
    const auto bad = put(inbox_, mail(std::nullopt, "bad"));
    // The value is valid JSON of the wrong shape. This one row makes both lists fail as a whole,
    // although the other message is intact; it is not skipped.
    db_.must_run("UPDATE messages SET to_json = '[{\"name\":1}]' WHERE id = ?1", {bad});
    const auto e = error_of(store_.list_messages(query()));
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->is<error::Json>()) << *e;
    EXPECT_TRUE(error_of(store_.list_threads(query()))->is<error::Json>());
}

TEST_F(MessageList, ItemJsonHasItsKeysInOrderAndThreadIdsOnlyInConversations) {
    auto s = mail("<j@x>", "Hello \"you\"", person("c@x.org", "Carol"), 1700000000);
    s.to = {person("ann@example.com")};
    s.attachments = {{"a.txt", "text/plain", 3}};
    const auto id = must(store_.upsert_message(inbox_, 5, s, false, true, false, 1));
    const auto single = json::to_text(must(store_.list_messages(query())));
    // The whole text is compared, which fixes the order of the keys and shows that threadIds is
    // absent from the message list. unread is the reverse of the seen flag, passed as false above,
    // and quotes inside the subject and the preview come out escaped.
    EXPECT_EQ(single,
              "{\"items\":[{\"id\":\"" + id + "\",\"accountId\":\"" + account_ + "\",\"folderId\":\"" +
                  inbox_ +
                  "\",\"from\":{\"name\":\"Carol\",\"address\":\"c@x.org\"},\"to\":[{\"name\":null,"
                  "\"address\":\"ann@example.com\"}],\"subject\":\"Hello \\\"you\\\"\",\"preview\":"
                  "\"preview of Hello \\\"you\\\"\",\"date\":1700000000,\"unread\":true,\"flagged\":true,"
                  "\"answered\":false,\"hasAttachments\":true,\"threadCount\":1}],\"total\":1}");
    const auto conversation = json::to_text(must(store_.list_threads(query())));
    EXPECT_NE(conversation.find("\"threadCount\":1,\"threadIds\":[\"" + id + "\"]}"), std::string::npos);
    put(inbox_, mail(std::nullopt, "undated", std::nullopt, std::nullopt));
    EXPECT_NE(json::to_text(must(store_.list_messages(query())))
                  .find("\"from\":null,\"to\":[],\"subject\":"
                        "\"undated\",\"preview\":\"preview of "
                        "undated\",\"date\":null"),
              std::string::npos);
}

// The list statements in their all-in-one form, run behind the store's back: every shape of request
// the store plans for itself must give the same rows in the same order.
std::string reference_selection() {
    // Each prefix becomes another OR branch after the bulk test. GLOB matches case exactly, hence
    // the lower(), and it takes an underscore literally, where LIKE would accept any character in
    // its place. The coalesce compares a missing sender as an empty text instead of as NULL.
    std::string automated;
    for (const auto prefix : mail_core::focus::AUTOMATED_PREFIXES)
        automated += " OR lower(coalesce(m.from_address, '')) GLOB '" + std::string(prefix) + "*'";
    // ?1 to ?5 and ?8 are account, folder, role, filter, search and focus half; one left unbound
    // is NULL and switches its condition off, but the filter must be bound, 0 meaning all. The
    // CASE settles the half in a fixed order: a rule for the exact address, a rule for its domain,
    // having been written to in a Sent folder of any account, then bulk or an automated prefix,
    // and focused if nothing applied. Messages outside an Inbox pass for both halves.
    return "FROM messages m JOIN folders f ON f.id = m.folder_id "
           "LEFT JOIN focus_rules r1 ON r1.sender = lower(m.from_address) "
           "LEFT JOIN focus_rules r2 ON r2.sender = '@' || substr(lower(m.from_address), "
           "instr(m.from_address, "
           "'@') + 1) "
           "WHERE (?1 IS NULL OR m.account_id = ?1) AND (?2 IS NULL OR m.folder_id = ?2) "
           "AND (?3 IS NULL OR f.role = ?3) AND (?4 = 0 OR (?4 = 1 AND m.seen = 0) OR (?4 = 2 AND m.flagged "
           "= "
           "1)) "
           "AND (?5 IS NULL OR m.seq IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?5)) "
           "AND (?8 IS NULL OR f.role <> 'inbox' OR (CASE WHEN r1.focus IS NOT NULL THEN r1.focus "
           "WHEN r2.focus IS NOT NULL THEN r2.focus WHEN lower(coalesce(m.from_address, '')) IN (SELECT "
           "lower(json_extract(t.value, '$.address')) FROM messages s JOIN folders sf ON sf.id = "
           "s.folder_id, "
           "json_each(s.to_json) AS t WHERE sf.role = 'sent') THEN 'focused' WHEN m.bulk = 1" +
           automated + " THEN 'other' ELSE 'focused' END) = ?8) ";
}

// Each row as its id, the member count, whether one is unseen and the member ids in sorted order.
using RefRow = std::tuple<std::string, std::int64_t, bool, std::vector<std::string>>;

std::vector<RefRow> reference_rows(RawDb& db, const ListQuery& q, const std::string& match, bool threads) {
    // This ending serves both statements and names m, which is why the conversation statement
    // joins messages once more on seq after ranking. date IS NULL is 0 for dated rows and 1 for
    // undated ones, so the undated come last.
    const std::string newest = "ORDER BY m.date IS NULL, m.date DESC, m.seq DESC LIMIT ?6 OFFSET ?7";
    // hits holds the selected messages, ranked numbers them within account and thread key with the
    // newest as 1, and only that row is kept. The window named whole has no ORDER BY, so its
    // count, unread mark and list of ids span the entire group; with an order they would become
    // running values. A row without a thread key falls back on its own id. The message statement
    // fills the same four columns with the count 1 and an empty list.
    const std::string sql =
        threads
            ? "WITH hits AS (SELECT m.seq AS seq, m.id AS id, m.account_id AS account_id, "
              "coalesce(m.thread_key, m.id) AS tk, m.date AS date, m.seen AS seen " +
                  reference_selection() +
                  "), ranked AS (SELECT seq, row_number() OVER (PARTITION BY account_id, tk ORDER BY date IS "
                  "NULL, date DESC, seq DESC) AS rn, count(*) OVER whole AS n, max(seen = 0) OVER whole AS "
                  "any_unread, group_concat(id, ',') OVER whole AS ids FROM hits WINDOW whole AS (PARTITION "
                  "BY account_id, tk)) SELECT m.id, r.n, r.any_unread, r.ids FROM ranked r JOIN messages m "
                  "ON m.seq = r.seq WHERE r.rn = 1 " +
                  newest
            : "SELECT m.id, 1, m.seen = 0, '' " + reference_selection() + newest;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    auto text = [&](int i, const std::optional<std::string>& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text. Several calls below pass strings that live
        // only until the call returns, such as the role's name, while the statement reads them
        // later in sqlite3_step.
        if (v) sqlite3_bind_text(st, i, v->c_str(), -1, SQLITE_TRANSIENT);
    };
    text(1, q.account_id);
    text(2, q.folder_id);
    if (q.role) text(3, std::string(mail_core::folders::role_name(*q.role)));
    // The cast relies on all, unread and flagged having the values 0, 1 and 2, which are the
    // numbers that ?4 is compared with.
    sqlite3_bind_int(st, 4, static_cast<int>(q.filter));
    if (!match.empty()) text(5, match);
    sqlite3_bind_int64(st, 6, std::min<std::uint32_t>(q.limit, 200));
    sqlite3_bind_int64(st, 7, q.offset);
    if (q.focus) text(8, std::string(q.focus == Focus::focused ? "focused" : "other"));
    std::vector<RefRow> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> members;
        std::string ids = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        // Splits at commas, which ids of hex digits cannot contain. For "a,b" the first comma is
        // at 1 and gives a; from 2 find reports none, min turns that into the length 3, b is taken
        // and start becomes 4, which ends the loop. An empty text is skipped altogether, or it
        // would yield one empty member.
        for (std::size_t start = 0; !ids.empty() && start <= ids.size();) {
            const auto comma = std::min(ids.find(',', start), ids.size());
            members.push_back(ids.substr(start, comma - start));
            start = comma + 1;
        }
        // group_concat promises no order here, so the members are sorted before they are compared;
        // as_rows sorts the store's ids in the same way.
        std::sort(members.begin(), members.end());
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2) != 0, std::move(members));
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<RefRow> as_rows(const std::vector<MessageListItem>& items) {
    std::vector<RefRow> out;
    for (const auto& i : items) {
        auto members = i.thread_ids;
        std::sort(members.begin(), members.end());
        out.emplace_back(i.id, i.thread_count, i.unread, std::move(members));
    }
    return out;
}

// Counts the whole selection regardless of page. A conversation is account and key together, and
// char(0) between them keeps different pairs apart: without it the pairs a, bc and ab, c would
// both read abc. The result is -1 if no row comes back, which no real count can be.
std::int64_t reference_count(RawDb& db, const ListQuery& q, const std::string& match, bool threads) {
    const std::string sql =
        (threads ? "SELECT count(DISTINCT m.account_id || char(0) || coalesce(m.thread_key, m.id)) "
                 : "SELECT count(*) ") +
        reference_selection();
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db.get());
    auto text = [&](int i, const std::optional<std::string>& v) {
        if (v) sqlite3_bind_text(st, i, v->c_str(), -1, SQLITE_TRANSIENT);
    };
    text(1, q.account_id);
    text(2, q.folder_id);
    if (q.role) text(3, std::string(mail_core::folders::role_name(*q.role)));
    sqlite3_bind_int(st, 4, static_cast<int>(q.filter));
    if (!match.empty()) text(5, match);
    if (q.focus) text(8, std::string(q.focus == Focus::focused ? "focused" : "other"));
    const std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// Both lists of one request, rows and totals, against the all-in-one statements.
void expect_as_reference(mail_store::Store& store, RawDb& db, const ListQuery& q, const std::string& match) {
    // The search goes in twice, as q.search for the store and as match for SQLite's full-text
    // index, so the caller has to pass a match expression that means the same. An empty match
    // stands for no search.
    const auto messages = must(store.list_messages(q));
    EXPECT_EQ(as_rows(messages.items), reference_rows(db, q, match, false)) << json::to_text(q.search);
    EXPECT_EQ(static_cast<std::int64_t>(messages.total), reference_count(db, q, match, false));
    const auto conversations = must(store.list_threads(q));
    EXPECT_EQ(as_rows(conversations.items), reference_rows(db, q, match, true)) << json::to_text(q.search);
    EXPECT_EQ(static_cast<std::int64_t>(conversations.total), reference_count(db, q, match, true));
}

TEST_F(MessageList, EveryShapeOfRequestListsWhatTheAllInOneStatementsList) {
    const auto junk = folder("Junk", FolderRole::junk);
    const std::string folders[] = {inbox_, sent_, archive_, trash_, junk, other_inbox_};
    const char* senders[] = {"friend@a.example", "noreply@b.example", "ann@example.com", "pal@c.example"};
    for (int i = 0; i < 90; ++i) {
        std::optional<std::int64_t> date = 1000 + (i % 7) * 10; // many equal dates
        if (i % 11 == 0) date.reset();
        auto s = mail(std::nullopt, i % 3 == 0 ? "kiwi report" : "plain note", person(senders[i % 4]), date);
        s.to = {person(senders[(i + 1) % 4])};
        s.bulk = i % 5 == 0;
        // Conversations of up to four messages that spread over the folders.
        s.message_id = "<m" + std::to_string(i) + "@x>";
        // Groups start at multiples of four: m4 is named by m5, m6 and m7. With folders taken by i
        // % 6, these land in Junk, the other account's Inbox, the Inbox and Sent, so role, folder
        // and account conditions each cut the group differently.
        if (i % 4 != 0) s.references = {"<m" + std::to_string(i - i % 4) + "@x>"};
        put(folders[i % 6], s, i % 2 == 0, i % 3 == 1);
    }
    db_.must("INSERT INTO focus_rules (sender, focus) VALUES ('pal@c.example', 'other'), ('@b.example', "
             "'focused')");

    std::size_t compared = 0;
    // The five bits switch the optional fields, giving 32 shapes; with three filters and two
    // halves that makes 192 requests. Without bit 16 the half is not set and both passes of the
    // innermost loop ask the same.
    for (std::size_t bits = 0; bits < 32; ++bits) {
        for (const auto filter : {ListFilter::all, ListFilter::unread, ListFilter::flagged}) {
            for (const auto focus : {Focus::focused, Focus::other}) {
                ListQuery q = query(filter, 7);
                q.offset = static_cast<std::uint32_t>(bits % 3);
                if (bits & 1U) q.account_id = account_;
                // The values depend on one another so that the fields can hold together: an
                // account goes with its own Inbox, and a folder with the role inbox. Without a
                // folder the role is trash, so a second role is tried too.
                if (bits & 2U) q.folder_id = bits & 1U ? inbox_ : other_inbox_;
                if (bits & 4U) q.role = bits & 2U ? FolderRole::inbox : FolderRole::trash;
                if (bits & 8U) q.search = "kiwi";
                if (bits & 16U) q.focus = focus;
                const std::string match = q.search ? "\"kiwi\"*" : "";
                SCOPED_TRACE(json::to_text(bits) + " " + json::to_text(filter));
                expect_as_reference(store_, db_, q, match);
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 192U);
}

// A search with more matches than are sorted in memory tests each row against the set of matches
// while the date indexes are walked; a small focus half is found through its senders. Both give what
// the all-in-one statements give.
TEST_F(MessageList, ManyMatchesAndASmallFocusHalfListWhatTheAllInOneStatementsList) {
    const char* senders[] = {"friend@a.example", "noreply@b.example", "pal@c.example", "Mixed@D.example"};
    std::vector<mail_store::messages::SyncedMessage> batch;
    for (std::uint32_t i = 0; i < 2100; ++i) { // 4,116 matches of "kiwi" in the two folders
        // One longer word of the same prefix keeps the search a prefix search.
        const char* subject = i == 7 ? "Kiwifruit report" : i % 50 == 0 ? "plain note" : "kiwi report";
        auto s = mail(std::nullopt, subject, person(senders[i % 4]), 1000 + (i % 97) * 10);
        s.message_id = "<n" + std::to_string(i) + "@x>";
        if (i % 3 != 0) s.references = {"<n" + std::to_string(i - i % 3) + "@x>"};
        s.bulk = i % 7 == 0;
        batch.push_back({i + 1, s, i % 2 == 0, i % 5 == 1, false, 5});
    }
    for (const auto& folder : {inbox_, archive_}) {
        // The batch is used twice and the addition accumulates: uids run from 10001 to 12100 in
        // the Inbox and from 20001 to 22100 in the archive. The Message-IDs stay the same, so a
        // group of three messages has six rows, spread over both folders.
        for (auto& m : batch) m.uid += 10000;
        for (const auto& r : must(store_.upsert_messages(folder, batch))) ASSERT_TRUE(r.has_value());
    }
    db_.must("INSERT INTO focus_rules (sender, focus) VALUES ('friend@a.example', 'other')");
    for (std::size_t bits = 0; bits < 16; ++bits) {
        // Filter, offset and half are derived from the same bits, which keeps the number of
        // requests at 16. Offsets are 0, 20, 40 and 60 with nine rows a page, and the deepest goes
        // with both the role and the folder set.
        ListQuery q = query(static_cast<ListFilter>(bits % 3), 9);
        q.offset = static_cast<std::uint32_t>(bits % 4) * 20;
        if (bits & 1U) q.role = FolderRole::inbox;
        if (bits & 2U) q.folder_id = inbox_;
        if (bits & 4U) q.search = "kiwi";
        if (bits & 8U) q.focus = bits % 3 == 0 ? Focus::focused : Focus::other;
        SCOPED_TRACE(std::to_string(bits));
        expect_as_reference(store_, db_, q, q.search ? "\"kiwi\"*" : "");
    }
}

// A small focus half is listed from its sender groups. A group without a sender, and a sender that
// is not valid UTF-8 (which the groups cannot be handed on in), give what the all-in-one statements
// give too.
TEST_F(MessageList, ASmallFocusHalfWithOddSenderGroupsListsWhatTheAllInOneStatementsList) {
    const char* senders[] = {"friend@a.example", "friend@a.example", "noreply@b.example", "odd@c.example"};
    std::vector<std::string> odd;
    for (int i = 0; i < 24; ++i) {
        auto s = mail("<o" + std::to_string(i) + "@x>", "note", person(senders[i % 4]), 1000 + i * 10);
        if (i % 3 != 0) s.references = {"<o" + std::to_string(i - i % 3) + "@x>"};
        // The messages 5, 13 and 21 lose their sender. A message without one is focused by
        // default, so they are marked bulk to bring the group without a sender into the Other
        // half.
        if (i % 8 == 5) s.from.reset();
        s.bulk = i % 8 == 5;
        const auto id = put(i % 5 == 0 ? other_inbox_ : inbox_, s, i % 2 == 0, false);
        if (i % 4 == 3) odd.push_back(id);
    }
    auto compare = [&](const char* when) {
        for (const auto focus : {Focus::focused, Focus::other}) {
            for (const bool one_folder : {false, true}) {
                ListQuery q = query(ListFilter::all, 5);
                q.role = FolderRole::inbox;
                if (one_folder) q.folder_id = inbox_;
                q.focus = focus;
                SCOPED_TRACE(std::string(when) + (focus == Focus::other ? " other" : " focused") +
                             (one_folder ? " one folder" : ""));
                expect_as_reference(store_, db_, q, "");
            }
        }
    };
    compare("sender groups");
    // An automated sender written with a byte that is not UTF-8: in the Other half.
    for (const auto& id : odd)
        db_.must("UPDATE messages SET from_address = CAST(X'6E6F7265706C79FF40632E6578616D706C65' AS TEXT) "
                 "WHERE id = '" +
                 id + "'");
    // The change went past the store, on the raw connection. The six messages of the fourth sender
    // were focused until now and have moved to the Other half, so the same four requests have to
    // give new answers.
    compare("a sender that is not UTF-8");
}

// The suggestions as the statement over every message gives them (equal scores and dates in address
// order).
std::vector<std::string> reference_suggestions(RawDb& db, const std::string& typed) {
    // People score 1 for each message received from them outside Sent, Drafts and Junk and 3 for
    // each time they stand in To or Cc of a Sent message: two received and one sent make 5. Letter
    // case is ignored in grouping, and min picks the spelling with the capital when both occur,
    // since capitals sort first. The typed text must match the start of the address, the start of
    // the name or a word after a space. It is pasted into the statement, so it has to be free of
    // quotes and LIKE wildcards.
    const std::string sql =
        "WITH people (name, address, weight, date) AS ("
        "SELECT m.from_name, m.from_address, 1, m.date FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.from_address IS NOT NULL AND f.role NOT IN ('sent', 'drafts', 'junk') UNION ALL "
        "SELECT json_extract(t.value, '$.name'), json_extract(t.value, '$.address'), 3, m.date "
        "FROM messages m JOIN folders f ON f.id = m.folder_id, json_each(m.to_json) AS t WHERE f.role = "
        "'sent' "
        "UNION ALL SELECT json_extract(t.value, '$.name'), json_extract(t.value, '$.address'), 3, m.date "
        "FROM messages m JOIN folders f ON f.id = m.folder_id, json_each(m.cc_json) AS t WHERE f.role = "
        "'sent') "
        "SELECT min(address) FROM people WHERE address LIKE '%@%' AND (lower(address) LIKE '" +
        typed + "%' OR lower(name) LIKE '" + typed + "%' OR lower(name) LIKE '% " + typed +
        "%') AND lower(address) NOT IN (SELECT lower(email) FROM accounts) AND lower(address) NOT LIKE "
        "'%noreply%' AND lower(address) NOT LIKE '%no-reply%' AND lower(address) NOT LIKE '%donotreply%' "
        "AND lower(address) NOT LIKE 'mailer-daemon@%' GROUP BY lower(address) "
        "ORDER BY sum(weight) DESC, max(date) DESC, min(address) LIMIT 8";
    return rows_of(db, sql);
}

// Random (seeded) sequences of the writes the synchronisation and the user make: after each stretch
// the summaries equal their definitions, and every shape of request lists and counts what the
// all-in-one statements give.
TEST_F(MessageList, AfterRandomWritesEveryShapeStillListsWhatTheStatementsList) {
    const auto junk = folder("Junk", FolderRole::junk);
    const auto box = folder("Box", FolderRole::other);
    const std::vector<std::string> folders{inbox_, sent_, archive_, trash_, junk, box, other_inbox_};
    const std::vector<std::string> mine{inbox_, sent_, archive_, trash_, junk, box};
    const char* senders[] = {"friend@a.example",
                             "noreply@b.example",
                             "ann@example.com",
                             "Pal@C.example",
                             "pal@c.example",
                             "news@d.example",
                             "x"};
    const char* names[] = {"Friend One", "Pal", "", "Ann Example"};
    // The seed is fixed, and pick reduces with % because the standard defines the engine's output
    // exactly but leaves the distributions to each library. pick(n) gives 0 to n - 1 and needs n
    // above zero.
    std::mt19937 rng(20261216);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    struct Stored {
        std::string id;
        std::string folder;
        std::uint32_t uid;
        MessageSummary summary;
    };
    std::vector<Stored> stored;
    // Six dates, 1000 to 1050, make ties common, and about one message in nine has none. The
    // Message-ID comes from i, which has to be new on each call; it is set on every summary, so
    // the reference below can read it from any stored one without a check.
    auto summary = [&](std::size_t i) {
        std::optional<std::int64_t> date = 1000 + static_cast<std::int64_t>(pick(6)) * 10;
        if (pick(9) == 0) date.reset();
        std::optional<Mailbox> from = person(senders[pick(std::size(senders))], std::string(names[pick(4)]));
        if (pick(12) == 0) from.reset();
        auto s =
            mail("<r" + std::to_string(i) + "@x>", pick(3) == 0 ? "kiwi report" : "plain note", from, date);
        s.to = {person(senders[pick(std::size(senders))], std::string(names[pick(4)]))};
        if (pick(3) == 0) s.cc = {person(senders[pick(std::size(senders))])};
        s.bulk = pick(5) == 0;
        if (!stored.empty() && pick(3) != 0) s.references = {*stored[pick(stored.size())].summary.message_id};
        return s;
    };
    auto some_ids = [&] {
        std::vector<std::string> out;
        for (std::size_t n = 1 + pick(3); n > 0 && !stored.empty(); --n)
            out.push_back(stored[pick(stored.size())].id);
        return out;
    };
    auto forget = [&](const std::vector<std::string>& gone) {
        std::erase_if(
            stored, [&](const Stored& s) { return std::find(gone.begin(), gone.end(), s.id) != gone.end(); });
    };

    std::size_t made = 0;
    for (int checkpoint = 0; checkpoint < 4; ++checkpoint) {
        for (int step = 0; step < 45; ++step) {
            // With fewer than 20 entries only new messages are made, so the other branches find
            // something in stored to pick from and pick is not called with zero.
            const auto op = stored.size() < 20 ? 0 : pick(10);
            if (op <= 2) { // a new message, or the server's newer view of a stored one
                const bool again = op == 2;
                const auto f = again ? stored[pick(stored.size())].folder : folders[pick(folders.size())];
                const auto s = summary(made++);
                const auto uid = again ? stored[pick(stored.size())].uid : ++next_uid_;
                const auto id = must(store_.upsert_message(f, uid, s, pick(2) == 0, pick(3) == 0, false, 10));
                // The upsert may return the id of a message already recorded; dropping the old
                // entry first keeps one entry per id.
                forget({id});
                stored.push_back({id, f, uid, s});
            } else if (op == 3) {
                must(store_.set_flags(some_ids(), pick(2) == 0,
                                      pick(2) == 0 ? std::optional<bool>(pick(2) == 0) : std::nullopt,
                                      std::nullopt));
            } else if (op == 4) {
                const auto to = mine[pick(mine.size())];
                const auto ids = some_ids();
                must(store_.move_local(ids, to));
                // The record follows the database, not the request: an entry changes its folder
                // only when the row is really found in the target, as the chosen ids may also
                // belong to the other account.
                for (auto& s : stored)
                    if (std::find(ids.begin(), ids.end(), s.id) != ids.end() &&
                        db_.count("messages WHERE id = ?1 AND folder_id = ?2", {s.id, to}) == 1)
                        s.folder = to;
            } else if (op == 5) {
                const auto ids = some_ids();
                must(store_.delete_messages(ids));
                forget(ids);
            } else if (op == 6) {
                const auto& victim = stored[pick(stored.size())];
                // uid and folder are copied first, because victim refers into stored and erase_if
                // moves or destroys the elements there.
                const std::vector<std::uint32_t> uids{victim.uid};
                const auto f = victim.folder;
                must(store_.delete_by_uids(f, uids));
                std::erase_if(stored, [&](const Stored& s) { return s.folder == f && s.uid == uids[0]; });
            } else if (op == 7) { // a batch, one of whose messages is refused
                std::vector<mail_store::messages::SyncedMessage> batch;
                for (int k = 0; k < 4; ++k)
                    batch.push_back({++next_uid_, summary(made++), pick(2) == 0, pick(2) == 0, false,
                                     k == 2 ? std::uint64_t{1} << 63 : 5});
                const auto f = folders[pick(folders.size())];
                auto results = must(store_.upsert_messages(f, batch));
                // The third message carries 2^63, one more than a signed 64-bit integer holds, and
                // is refused on its own without failing the call. The results stand in the order
                // of the batch, so index k links an id to its message, and only messages with an
                // id are recorded.
                ASSERT_EQ(results.size(), batch.size());
                EXPECT_FALSE(results[2].has_value());
                for (std::size_t k = 0; k < batch.size(); ++k)
                    if (results[k]) stored.push_back({*results[k], f, batch[k].uid, batch[k].summary});
            } else if (op == 8) {
                must(store_.set_body(stored[pick(stored.size())].id, "raw",
                                     std::string(pick(2) == 0 ? "kiwi body" : "other"),
                                     pick(2) == 0 ? "" : "kiwi preview"));
            } else {
                // The user's focus rules, and a folder that changes its role.
                const char* keys[] = {"pal@c.example", "@b.example", "friend@a.example"};
                must(store_.set_focus_rule(keys[pick(3)], pick(3) == 0   ? std::nullopt
                                                          : pick(2) == 0 ? std::optional(Focus::focused)
                                                                         : std::optional(Focus::other)));
                // Box changes role with its messages in it. As Sent it turns their recipients into
                // people written to, which can move senders in every Inbox to the focused half; as
                // Inbox its own mail is split; as Junk its senders leave the suggestions.
                const FolderRole roles[] = {FolderRole::other, FolderRole::sent, FolderRole::junk,
                                            FolderRole::inbox};
                must(store_.upsert_folder(account_,
                                          mail_store::folders::NewFolder{"Box", "Box", "/", roles[pick(4)]}));
            }
        }
        SCOPED_TRACE("checkpoint " + std::to_string(checkpoint));
        expect_summaries_current(db_);
        for (std::size_t bits = 0; bits < 32; ++bits) {
            // Adding the checkpoint turns the filter over: bits 8 asks for flagged, all, unread
            // and flagged again in the four rounds, so each shape meets all three filters. The
            // half below alternates in the same way and is focused when the sum is even.
            ListQuery q =
                query(static_cast<ListFilter>((bits + static_cast<std::size_t>(checkpoint)) % 3), 6);
            q.offset = static_cast<std::uint32_t>(bits % 4);
            if (bits & 1U) q.account_id = account_;
            if (bits & 2U) q.folder_id = bits & 1U ? inbox_ : box;
            if (bits & 4U) q.role = bits & 2U ? FolderRole::inbox : FolderRole::sent;
            if (bits & 8U) q.search = "kiwi";
            if (bits & 16U)
                q.focus =
                    (bits + static_cast<std::size_t>(checkpoint)) % 2 == 0 ? Focus::focused : Focus::other;
            SCOPED_TRACE(std::to_string(bits));
            expect_as_reference(store_, db_, q, q.search ? "\"kiwi\"*" : "");
        }
        // Each focus half of every Inbox folder (Box is one at times: two in one account), and of one
        // account's.
        for (std::size_t bits = 0; bits < 8; ++bits) {
            ListQuery q = query(ListFilter::all, 4);
            q.role = FolderRole::inbox;
            q.focus = bits & 1U ? Focus::focused : Focus::other;
            if (bits & 2U) q.account_id = account_;
            q.offset = bits & 4U ? 1 : 0;
            SCOPED_TRACE("all inboxes " + std::to_string(bits));
            expect_as_reference(store_, db_, q, "");
        }
        for (const char* typed : {"p", "pal", "f", "n"}) {
            std::vector<std::string> got;
            // Both the addresses and their order are compared, and the 8 matches the LIMIT of the
            // reference statement. The letter n begins a noreply and a news address, of which only
            // news may appear.
            for (const auto& m : must(store_.suggest_recipients(typed, 8))) got.push_back(m.address);
            EXPECT_EQ(got, reference_suggestions(db_, typed)) << typed;
        }
    }
}

// Text is accepted only as an object with filter, offset and limit present. The other fields may
// be missing or null, and an unknown key is ignored. Missing fields are reported in a fixed order,
// so an object with only a limit is told of filter, not offset. 4294967295 is the largest 32-bit
// value and is accepted, while one more, -1 and 1.5 are refused. Letter case counts in names, so
// Inbox is unknown, and a repeated key is an error.
TEST(ListQueryJson, TheObjectFormIsReadStrictly) {
    struct Case {
        std::string text;
        std::optional<ListQuery> query;
        std::string error;
    };
    ListQuery full;
    full.account_id = "a";
    full.folder_id = "f";
    full.role = FolderRole::inbox;
    full.filter = ListFilter::unread;
    full.search = "hi";
    full.offset = 4294967295U;
    full.limit = 50;
    full.focus = Focus::other;
    ListQuery bare;
    bare.filter = ListFilter::flagged;
    const Case cases[] = {
        {R"({"accountId":"a","folderId":"f","role":"inbox","filter":"unread","search":"hi","offset":4294967295,"limit":50,"focus":"other"})",
         full, ""},
        {R"({"filter":"flagged","offset":0,"limit":0,"accountId":null,"role":null,"extra":[1]})", bare, ""},
        {R"({"offset":0,"limit":0})", {}, "missing field `filter`"},
        {R"({"limit":0})", {}, "missing field `filter`"},
        {R"({"filter":"all"})", {}, "missing field `offset`"},
        {R"({"filter":"all","offset":0})", {}, "missing field `limit`"},
        {R"({"filter":"read","offset":0,"limit":1})",
         {},
         "unknown variant `read`, expected one of `all`, `unread`, `flagged`"},
        {R"({"filter":"all","offset":0,"limit":1,"role":"Inbox"})", {}, "unknown variant `Inbox`"},
        {R"({"filter":"all","offset":0,"limit":1,"focus":"focus"})",
         {},
         "unknown variant `focus`, expected one of `focused`, `other`"},
        {R"({"filter":"all","offset":-1,"limit":1})", {}, "u32"},
        {R"({"filter":"all","offset":0,"limit":4294967296})", {}, "u32"},
        {R"({"filter":"all","offset":0,"limit":1.5})", {}, "u32"},
        {R"({"filter":"all","offset":0,"limit":1,"limit":2})", {}, "duplicate field `limit`"},
        {R"(["a",null,null,"all",null,0,1,null])", {}, "struct ListQuery"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<ListQuery>(c.text);
        if (c.query) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text;
            EXPECT_EQ(*r, *c.query) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_NE(r.error().text.find(c.error), std::string::npos) << c.text << ": " << r.error().text;
        }
    }
}

// The split of the Inbox: every sender of one table goes through the list query and through
// mail_core::focus::classify, and both must give the expected half.
class FocusSplit : public MessageStore {
protected:
    // Written as the focus-rule command stores them.
    void rule(const std::string& key, Focus focus) {
        db_.must_run("INSERT INTO focus_rules (sender, focus) VALUES (?1, ?2)",
                     {key, std::string(focus == Focus::focused ? "focused" : "other")});
    }
};

TEST_F(FocusSplit, TheListQueryAgreesWithClassifyOnEverySender) {
    // Rules come first, the exact one ahead of the domain's, then having been written to, then
    // bulk or an automated address. So friend2 is other in spite of being written to, and the
    // noreply address at rules2 is focused in spite of bulk and a domain rule. Each row has a
    // domain of its own, because a rule or a Sent recipient acts on every message of that address
    // or domain. newsroom, alertness and mydigest show that a name merely like an automated one
    // stays focused.
    struct Sender {
        std::optional<std::string> address;
        bool bulk;
        std::optional<Focus> exact_rule;
        std::optional<Focus> domain_rule;
        bool written_to; // a To recipient of a message in a Sent folder
        bool copied_to;  // only a Cc recipient there
        Focus expected;
    } senders[] = {
        {"friend@example.org", false, {}, {}, false, false, Focus::focused},
        {"noreply@shop.example", false, {}, {}, false, false, Focus::other},
        {"No-Reply@Shop2.example", false, {}, {}, false, false, Focus::other},
        {"no_reply@a.example", false, {}, {}, false, false, Focus::other},
        {"donotreply@b.example", false, {}, {}, false, false, Focus::other},
        {"do-not-reply@c.example", false, {}, {}, false, false, Focus::other},
        {"do_not_reply@d.example", false, {}, {}, false, false, Focus::other},
        {"notifications@e.example", false, {}, {}, false, false, Focus::other},
        {"newsletter-weekly@f.example", false, {}, {}, false, false, Focus::other},
        {"MAILER-DAEMON@g.example", false, {}, {}, false, false, Focus::other},
        {"postmaster@h.example", false, {}, {}, false, false, Focus::other},
        {"bounces+123@i.example", false, {}, {}, false, false, Focus::other},
        {"marketing@j.example", false, {}, {}, false, false, Focus::other},
        {"news@k.example", false, {}, {}, false, false, Focus::other},
        {"newsroom@k2.example", false, {}, {}, false, false, Focus::focused},
        {"alerts@l.example", false, {}, {}, false, false, Focus::other},
        {"alert@m.example", false, {}, {}, false, false, Focus::other},
        {"alertness@m2.example", false, {}, {}, false, false, Focus::focused},
        {"updates@n.example", false, {}, {}, false, false, Focus::other},
        {"digest@o.example", false, {}, {}, false, false, Focus::other},
        {"mydigest@o2.example", false, {}, {}, false, false, Focus::focused},
        {"reply@p.example", false, {}, {}, false, false, Focus::focused},
        {"person@q.example", true, {}, {}, false, false, Focus::other},
        {"noreply@written.example", false, {}, {}, true, false, Focus::focused},
        {"noreply@copied.example", false, {}, {}, false, true, Focus::other},
        {"Boss@Written2.example", true, {}, {}, true, false, Focus::focused},
        {"friend2@rules.example", false, Focus::other, {}, true, false, Focus::other},
        {"noreply@rules2.example", true, Focus::focused, Focus::other, false, false, Focus::focused},
        {"someone@rules3.example", false, {}, Focus::other, true, false, Focus::other},
        {"noreply@rules4.example", false, {}, Focus::focused, false, false, Focus::focused},
        {std::nullopt, false, {}, {}, false, false, Focus::focused},
        {std::nullopt, true, {}, {}, false, false, Focus::other},
    };

    std::vector<std::pair<std::string, Focus>> stored;
    int n = 0;
    for (const auto& s : senders) {
        std::optional<Mailbox> from;
        if (s.address) from = person(*s.address);
        auto summary = mail(std::nullopt, "from " + s.address.value_or("nobody"), from, 1000 + n++);
        summary.bulk = s.bulk;
        stored.emplace_back(put(inbox_, summary), s.expected);
        if (s.address && (s.written_to || s.copied_to)) {
            // Having been written to is no flag of the sender but follows from a message in Sent;
            // the Cc variant must leave its sender in the other half.
            auto sent = mail(std::nullopt, "to " + *s.address, person("ann@example.com"), 1);
            (s.written_to ? sent.to : sent.cc).push_back(person(*s.address));
            put(sent_, sent);
        }
        if (s.exact_rule && s.address) rule(*mail_core::focus::rule_key(*s.address, false), *s.exact_rule);
        if (s.domain_rule && s.address) rule(*mail_core::focus::rule_key(*s.address, true), *s.domain_rule);

        // classify takes a single rule, so the choice between the two, exact before domain, is
        // made here, while the list query has to make it by itself.
        const auto rule = s.exact_rule ? s.exact_rule : s.domain_rule;
        EXPECT_EQ(mail_core::focus::classify(rule, s.written_to, s.bulk, s.address.value_or("")), s.expected)
            << s.address.value_or("(none)");
    }

    for (const auto half : {Focus::focused, Focus::other}) {
        // All 32 rows fit under the limit of 200, so each half arrives on one page and can be
        // compared whole. Without Message-IDs the number of conversations equals the number of
        // messages.
        auto q = query(ListFilter::all, 200);
        q.role = FolderRole::inbox;
        q.focus = half;
        const auto page = must(store_.list_messages(q));
        auto got = ids(page.items);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want;
        for (const auto& [id, focus] : stored)
            if (focus == half) want.push_back(id);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << json::to_text(half);
        EXPECT_EQ(page.total, want.size());
        EXPECT_EQ(must(store_.list_threads(q)).total, want.size());
    }
}

TEST_F(FocusSplit, OutsideTheInboxEitherHalfListsEverything) {
    const auto archived = put(archive_, mail(std::nullopt, "a", person("noreply@x.example")));
    const auto sent = put(sent_, mail(std::nullopt, "s", person("ann@example.com")));
    const auto inbox_other = put(inbox_, mail(std::nullopt, "i", person("noreply@x.example")));
    auto q = query();
    // No role is set, so Sent and the archive are in range. The half applies to Inbox messages
    // alone: the archived noreply message appears under focused, and under other both messages
    // outside the Inbox join the one inside it, which makes three.
    q.focus = Focus::focused;
    auto got = listed(q);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want{archived, sent};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    q.focus = Focus::other;
    EXPECT_EQ(listed(q).size(), 3U);
    (void)inbox_other;
}

} // namespace

} // namespace store_message_list_test
