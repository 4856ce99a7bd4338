// The schema and its migration: what a new file holds, upgrades from every older version, refusal
// of newer and damaged versions, atomic failure, the thread-key and full-text triggers.
#include "mail_store/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "store_message_support.hpp"
#include "store_support.hpp"

namespace store_schema_test {

namespace {

using namespace store_testing;
using mail_store::Store;
namespace error = mail_store::error;

// Every table's columns (name, type, not null, default, key position), every index and trigger: the
// shape of the schema, whatever statements built it.
std::vector<std::string> schema_shape(RawDb& db) {
    std::vector<std::string> shape;
    sqlite3_stmt* objects = nullptr;
    // Leaves out SQLite's internal objects and the tables that the full-text index keeps for
    // itself. The fixed order lets two shapes be compared as plain vectors.
    sqlite3_prepare_v2(
        db.get(),
        "SELECT type, name, tbl_name FROM sqlite_master "
        "WHERE name NOT GLOB 'sqlite_*' AND NOT (type = 'table' AND name GLOB 'messages_fts_*') "
        "ORDER BY type, name",
        -1, &objects, nullptr);
    std::vector<std::string> tables;
    while (sqlite3_step(objects) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(objects, 0));
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(objects, 1));
        shape.push_back(type + " " + name + " on " +
                        reinterpret_cast<const char*>(sqlite3_column_text(objects, 2)));
        // The full-text table is listed as an object, but its columns are left out; its options
        // are checked from its SQL text instead.
        if (type == "table" && name != "messages_fts") tables.push_back(name);
    }
    sqlite3_finalize(objects);
    for (const auto& t : tables) {
        sqlite3_stmt* cols = nullptr;
        sqlite3_prepare_v2(db.get(), ("PRAGMA table_info(" + t + ")").c_str(), -1, &cols, nullptr);
        while (sqlite3_step(cols) == SQLITE_ROW) {
            std::string line = t + ".";
            // Column 0 is skipped: it is the position, which the order of the lines already gives.
            // Two tables with the same columns in another order therefore have different shapes.
            for (int i = 1; i <= 5; ++i) {
                // A column without a default gives a null pointer, which must not reach the
                // std::string constructor.
                const auto* v = sqlite3_column_text(cols, i);
                line += std::string(v != nullptr ? reinterpret_cast<const char*>(v) : "NULL") + " ";
            }
            shape.push_back(line);
        }
        sqlite3_finalize(cols);
    }
    return shape;
}

// Names come in the order of the table, so a column added later by ALTER TABLE stands at the end.
// An unknown table gives an empty list, not an error.
std::vector<std::string> columns(RawDb& db, const std::string& table) {
    std::vector<std::string> out;
    sqlite3_stmt* cols = nullptr;
    sqlite3_prepare_v2(db.get(), ("PRAGMA table_info(" + table + ")").c_str(), -1, &cols, nullptr);
    while (sqlite3_step(cols) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(cols, 1)));
    sqlite3_finalize(cols);
    return out;
}

// The Store only has to create the file. Its block closes it before the raw connection opens.
std::vector<std::string> fresh_shape() {
    TempDir dir;
    { open_store(dir.file("fresh.db")); }
    RawDb db(dir.file("fresh.db"));
    return schema_shape(db);
}

// The parent rows that the messages of most tests refer to as 'acc' and 'fol'. The accounts insert
// names no columns and so needs exactly 13 of them in every version it is used on; folders has
// gained columns, so its insert names the ones it fills.
void add_account_and_folder(RawDb& db) {
    db.must(
        "INSERT INTO accounts VALUES ('acc', 'a@example.com', 'A', 'password', '#fff', 'imap.example.com', "
        "993, 'tls', 'smtp.example.com', 465, 'tls', NULL, 1)");
    db.must("INSERT INTO folders (id, account_id, path, name, role) VALUES ('fol', 'acc', 'INBOX', 'Inbox', "
            "'inbox')");
}

// A new table, index or trigger has to be added to this list, in its sorted place.
TEST(Schema, ANewFileHoldsExactlyTheCurrentObjects) {
    TempDir dir;
    { open_store(dir.file("mail.db")); }
    RawDb db(dir.file("mail.db"));
    std::vector<std::string> objects;
    // Keeps the object lines and drops the column lines, which begin with the table's name and a
    // dot.
    for (const auto& line : schema_shape(db))
        if (line.starts_with("table ") || line.starts_with("index ") || line.starts_with("trigger "))
            objects.push_back(line);
    const std::vector<std::string> expected{
        "index calendar_events_time on calendar_events",
        "index contacts_href on contacts",
        "index contacts_sort on contacts",
        "index correspondent_mail_message on correspondent_mail",
        "index correspondent_mail_person on correspondent_mail",
        "index folder_threads_newest on folder_threads",
        "index message_sources_stored on message_sources",
        "index messages_account_date on messages",
        "index messages_date on messages",
        "index messages_folder_date on messages",
        "index messages_folder_sender on messages",
        "index messages_folder_unread on messages",
        "index messages_message_id on messages",
        "index messages_thread on messages",
        "index messages_unread on messages",
        "index messages_unthreaded on messages",
        "index outbox_account on outbox",
        "index pending_ops_account on pending_ops",
        "index threads_account_newest on threads",
        "index threads_newest on threads",
        "table accounts on accounts",
        "table calendar_events on calendar_events",
        "table calendars on calendars",
        "table contacts on contacts",
        "table correspondent_mail on correspondent_mail",
        "table correspondents on correspondents",
        "table focus_rules on focus_rules",
        "table folder_counts on folder_counts",
        "table folder_senders on folder_senders",
        "table folder_threads on folder_threads",
        "table folders on folders",
        "table message_sources on message_sources",
        "table messages on messages",
        "table messages_fts on messages_fts",
        "table outbox on outbox",
        "table pending_ops on pending_ops",
        "table settings on settings",
        "table threads on threads",
        "trigger correspondent_mail_delete on correspondent_mail",
        "trigger correspondent_mail_insert on correspondent_mail",
        "trigger folders_summary_role on folders",
        "trigger message_sources_fts_insert on message_sources",
        "trigger message_sources_fts_update on message_sources",
        "trigger messages_fts_delete on messages",
        "trigger messages_fts_insert on messages",
        "trigger messages_fts_update on messages",
        "trigger messages_sources_delete on messages",
        "trigger messages_summary_conversations on messages",
        "trigger messages_summary_counts on messages",
        "trigger messages_summary_delete on messages",
        "trigger messages_summary_insert on messages",
        "trigger messages_summary_insert_bare on messages",
        "trigger messages_summary_people on messages",
        "trigger messages_thread_key_insert on messages",
        "trigger messages_thread_key_update on messages",
        "trigger pending_ops_forget_modseq on pending_ops",
    };
    EXPECT_EQ(objects, expected);
    // Columns added by later batches follow the original ones; the cached source and body text have
    // their own table.
    const auto message_columns = columns(db, "messages");
    // The size is checked first because the lines below index up to 23. The position counts too:
    // ALTER TABLE can only append, so a new file must have its columns in the order that an
    // upgraded one gets.
    ASSERT_EQ(message_columns.size(), 24U);
    EXPECT_EQ(message_columns[21], "size");
    EXPECT_EQ(message_columns[22], "thread_key");
    EXPECT_EQ(message_columns[23], "bulk");
    EXPECT_EQ(columns(db, "message_sources"), (std::vector<std::string>{"seq", "raw", "body_text"}));
    const auto op_columns = columns(db, "pending_ops");
    // Guards the subtraction below, which would wrap round on a shorter list.
    ASSERT_GE(op_columns.size(), 2U);
    EXPECT_EQ(op_columns[op_columns.size() - 2], "refusals");
    EXPECT_EQ(op_columns.back(), "temporary_failures");
    EXPECT_EQ(columns(db, "folders").back(), "highest_modseq");
    EXPECT_EQ(columns(db, "contacts").back(), "unanswered");
    EXPECT_EQ(columns(db, "calendar_events").back(), "arrived_at");
    // The options of the full-text table show up only in its SQL. The empty content setting makes
    // it store no text, contentless_delete lets rows be deleted from it all the same, and the
    // tokenizer setting makes "cafe" find "Café".
    const auto fts = db.text("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'").value_or("");
    for (const char* option :
         {"content = ''", "contentless_delete = 1", "tokenize = 'unicode61 remove_diacritics 2'"})
        EXPECT_NE(fts.find(option), std::string::npos) << option;
}

// Starts from each version below the current one, so a new batch is covered here without a change
// to the test. The upgraded file must have the same shape as a new one, down to the order of the
// columns.
TEST(Migration, EveryOlderVersionIsBroughtToTheCurrentSchemaKeepingItsRows) {
    const auto fresh = fresh_shape();
    for (std::int64_t k = 0; k < mail_store::schema::SCHEMA_VERSION; ++k) {
        SCOPED_TRACE("from version " + std::to_string(k));
        TempDir dir;
        const auto path = dir.file("mail.db");
        build_file_at_version(path, k);
        // Version 0 gets no rows; from version 1 on the tables for them exist.
        if (k >= 1) {
            RawDb db(path);
            add_account_and_folder(db);
            // m1 has a reference, an empty In-Reply-To and an id of its own; m2 has no header that
            // could give a thread key.
            db.must("INSERT INTO messages (id, account_id, folder_id, uid, message_id_header, in_reply_to, "
                    "references_json) VALUES ('m1', 'acc', 'fol', 1, '<Own@Example>', '', '[\"<Root@X>\"]'),"
                    "('m2', 'acc', 'fol', 2, NULL, NULL, '[]')");
        }
        auto store = open_store(path);
        RawDb db(path);
        EXPECT_EQ(db.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
        EXPECT_EQ(schema_shape(db), fresh);
        if (k >= 1) {
            EXPECT_EQ(must(store.get_account("acc")).email, "a@example.com");
            // Both messages are counted, whichever version of the file they were inserted into.
            EXPECT_EQ(must(store.get_folder("fol")).total, 2U);
            // Rows that existed before the thread key got theirs when the column came.
            EXPECT_EQ(db.text("SELECT thread_key FROM messages WHERE id = 'm1'"), "root@x");
            // m1 takes its key from the reference, stripped of its brackets and in lower case,
            // ahead of its own id. m2 has nothing to take and falls back to the id of its row.
            EXPECT_EQ(db.text("SELECT thread_key FROM messages WHERE id = 'm2'"), "m2");
            // Rows older than the column count as not bulk.
            EXPECT_EQ(db.integer("SELECT bulk FROM messages WHERE id = 'm1'"), 0);
        }
    }
}

// At version 6 the source and body text are still columns of messages. The upgrade has to move
// them to message_sources and work out the summaries from rows that no summary trigger has seen.
TEST(Migration, AVersionSixFileKeepsItsSourcesAndGetsItsSummariesFromItsRows) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 6);
    {
        // The block closes the raw connection before the Store opens the file and upgrades it.
        RawDb db(path);
        add_account_and_folder(db);
        db.must(
            "INSERT INTO folders (id, account_id, path, name, role) VALUES ('sent', 'acc', 'Sent', 'Sent', "
            "'sent'), ('junk', 'acc', 'Junk', 'Junk', 'junk')");
        // Two conversations over two folders, an undated message, cached sources, people on both sides.
        db.must(
            "INSERT INTO messages (id, account_id, folder_id, uid, message_id_header, references_json, "
            "subject, from_name, from_address, to_json, cc_json, date, seen, flagged, bulk, raw, body_text) "
            "VALUES "
            "('m1', 'acc', 'fol', 1, '<a@x>', '[]', 'plan', 'Pat', 'Pat@X.example', '[]', '[]', 100, 0, 1, "
            "0, X'00FF', 'the aardvark body'),"
            "('m2', 'acc', 'sent', 2, '<b@x>', '[\"<a@x>\"]', 'Re: plan', 'Ann', 'a@example.com', "
            "'[{\"name\":\"Pat\",\"address\":\"pat@x.example\"}]', "
            "'[{\"name\":null,\"address\":\"cc@x.example\"}]', 200, 1, 0, 0, NULL, NULL),"
            "('m3', 'acc', 'fol', 3, NULL, '[]', 'news', NULL, 'noreply@y.example', '[]', '[]', NULL, 0, 0, "
            "1, CAST('raw only' AS BLOB), NULL),"
            "('m4', 'acc', 'junk', 4, '<c@x>', '[]', 'spam', 'S', 's@z.example', '[]', '[]', 50, 1, 0, 0, "
            "NULL, NULL)");
    }
    auto store = open_store(path);
    RawDb db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
    expect_summaries_current(db);
    // m1 and m2 share the key a@x but lie in two folders, which makes two rows; m3 and m4 add one
    // each.
    EXPECT_EQ(db.count("folder_threads"), 4);
    // Over all folders there are three conversations: m1 with m2, m3 alone and m4 alone.
    EXPECT_EQ(db.count("threads"), 3);
    // The source begins with a NUL byte, so the expected string needs its explicit length.
    EXPECT_EQ(must(store.get_raw("m1")), std::optional<std::string>(std::string("\0\xff", 2)));
    EXPECT_EQ(must(store.get_raw("m3")), std::optional<std::string>("raw only"));
    // A message without a source reads as no value, not as an empty string.
    EXPECT_EQ(must(store.get_raw("m2")), std::nullopt);
    // m3 had a source but no body text; that alone must be enough to carry it over.
    EXPECT_TRUE(must(store.get_message("m3")).has_raw);
    EXPECT_EQ(must(store.get_folder("fol")).total, 2U);
    // m1 and m3 are the unseen ones in this folder.
    EXPECT_EQ(must(store.get_folder("fol")).unread, 2U);

    // The body text stays searchable, and the summaries keep up with the writes after the upgrade.
    mail_store::messages::ListQuery q;
    q.filter = mail_store::messages::ListFilter::all;
    q.limit = 10;
    q.search = "aardvark";
    // The word stands only in the body of m1, which has just moved to another table.
    EXPECT_EQ(must(store.list_messages(q)).total, 1U);
    // Without this the list of conversations would still be narrowed to the search.
    q.search.reset();
    const auto conversations = must(store.list_threads(q));
    ASSERT_EQ(conversations.total, 3U);
    // The conversation is shown by its newest message, m2 at 200, and comes first for that date.
    // Its count of 2 takes in m1 from the other folder.
    EXPECT_EQ(conversations.items.at(0).id, "m2");
    EXPECT_EQ(conversations.items.at(0).thread_count, 2U);
    const auto suggested = must(store.suggest_recipients("pat", 8));
    // Pat wrote m1 and received m2 under an address that differs only in case. Both uses fall to
    // one person, shown with the spelling of m1.
    ASSERT_EQ(suggested.size(), 1U);
    EXPECT_EQ(suggested[0].address, "Pat@X.example");
    // One update and one deletion after the upgrade, so that the summaries have to follow both
    // kinds of write.
    must(store.set_flags(std::vector<std::string>{"m1"}, true, std::nullopt, std::nullopt));
    must(store.delete_messages(std::vector<std::string>{"m2"}));
    expect_summaries_current(db);
    // The sources of m1 and m3 remain. m2 had none, so its deletion takes nothing away here.
    EXPECT_EQ(db.count("message_sources"), 2);
}

// Version 7 already keeps sources and body text apart. The test looks at the split between focused
// and other mail, where a conversation can belong to both sides.
TEST(Migration, AVersionSevenFileGetsItsSenderIndexAndItsSummariesKeepUpAfterwards) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 7);
    {
        RawDb db(path);
        add_account_and_folder(db);
        // Two conversations: one with a person and an automated sender, one with an automated sender only.
        db.must("INSERT INTO messages (id, account_id, folder_id, uid, message_id_header, references_json, "
                "from_address, date, seen) VALUES "
                "('m1', 'acc', 'fol', 1, '<a@x>', '[]', 'Pat@X.example', 100, 0),"
                "('m2', 'acc', 'fol', 2, '<b@x>', '[\"<a@x>\"]', 'noreply@y.example', 200, 1),"
                "('m3', 'acc', 'fol', 3, '<c@x>', '[]', 'noreply@y.example', NULL, 0)");
    }
    auto store = open_store(path);
    RawDb db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
    expect_summaries_current(db);
    // INDEXED BY makes SQLite fail if the index is missing or unusable for this query, so the
    // count also proves that the index is there.
    EXPECT_EQ(db.count("messages INDEXED BY messages_folder_sender WHERE folder_id = 'fol'"), 3);

    using mail_core::focus::Focus;
    mail_store::messages::ListQuery q;
    q.role = mail_core::folders::FolderRole::inbox;
    q.filter = mail_store::messages::ListFilter::all;
    q.limit = 10;
    // Changes the focus of the shared query and returns the ids in the order of the page. The
    // total has to count the filtered conversations too; the limit of 10 is high enough for all of
    // them to fit on one page.
    auto conversations = [&](Focus focus) {
        q.focus = focus;
        const auto page = must(store.list_threads(q));
        std::vector<std::string> ids;
        for (const auto& item : page.items) ids.push_back(item.id);
        EXPECT_EQ(page.total, ids.size());
        return ids;
    };
    // The mixed conversation is shown here by m1, the message from the person, although m2 is
    // newer.
    EXPECT_EQ(conversations(Focus::focused), std::vector<std::string>{"m1"});
    // On this side the same conversation is shown by m2, its automated message. m3 has no date and
    // sorts last.
    EXPECT_EQ(conversations(Focus::other), (std::vector<std::string>{"m2", "m3"}));

    // A synchronised message comes with its thread key and is counted in; a bare row is recomputed.
    auto newest = mail("<d@x>", "Re: plan", person("noreply@y.example"), 300);
    newest.references = {"<c@x>"};
    must(store.upsert_message("fol", 4, newest, false, false, false, 10));
    db.must("INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('m5', 'acc', 'fol', 5)");
    expect_summaries_current(db);
    // m3 and the message just stored.
    EXPECT_EQ(db.integer("SELECT n FROM threads WHERE tk = 'c@x'"), 2);
    // m5 has no sender and no headers: it is a conversation of its own, counts as focused and,
    // being undated, comes after m1.
    EXPECT_EQ(conversations(Focus::focused), (std::vector<std::string>{"m1", "m5"}));
    // Still two: the new message joined a conversation that was already on this side.
    EXPECT_EQ(conversations(Focus::other).size(), 2U);
}

// Version 8 knows neither the unanswered column of contacts nor the arrival time of events, so the
// test checks what old rows show for both.
TEST(Migration, AVersionEightFileKeepsItsContactsToSendAndItsEventsCountAsLongKnown) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 8);
    {
        RawDb db(path);
        add_account_and_folder(db);
        // The state 'changed' is what puts the contact among those to push; the upgrade must not
        // lose it, or the user's edit would stay on this machine.
        db.must("INSERT INTO contacts (id, account_id, card, state, sort_name, search, updated_at) VALUES "
                "('c1', 'acc', '{\"uid\":\"u1\",\"name\":\"Ann\",\"emails\":[],\"phones\":[],"
                "\"organization\":\"\",\"title\":\"\",\"notes\":\"\"}', 'changed', 'Ann', 'ann', 1)");
        db.must(
            "INSERT INTO calendars (id, account_id, url, name) VALUES ('k1', 'acc', 'https://h/k1/', 'K')");
        db.must(
            "INSERT INTO calendar_events (id, calendar_id, href, ics) VALUES ('e1', 'k1', '/k1/e1.ics', '')");
    }
    auto store = open_store(path);
    RawDb db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
    const auto to_push = must(store.contacts_to_push("acc"));
    ASSERT_EQ(to_push.size(), 1U);
    EXPECT_EQ(to_push[0].card.name, "Ann");
    EXPECT_TRUE(to_push[0].unanswered.empty());
    // Asking from time 0 is the widest question there is, and the old event still does not appear.
    // An upgrade must not present a whole calendar as newly arrived.
    EXPECT_TRUE(must(store.calendar_events_arrived_since(0)).empty());
}

// Version 9 counts refusals but not temporary failures. The two counters must stay apart: the new
// one starts at 0 and gives 1, while the refusals go on from 2 to 3.
TEST(Migration, AVersionNineFileKeepsItsQueueAndItsRefusalsAndStartsCountingPassingFailures) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 9);
    {
        RawDb db(path);
        add_account_and_folder(db);
        db.must("INSERT INTO pending_ops (id, account_id, created_at, kind, payload, refusals) VALUES "
                "('p1', 'acc', 5, 'move', '{\"to\":\"Archive\"}', 2)");
    }
    auto store = open_store(path);
    const auto ops = must(store.list_ops("acc"));
    ASSERT_EQ(ops.size(), 1U);
    EXPECT_EQ(ops[0].id, "p1");
    EXPECT_EQ(must(store.record_op_temporary_failure("p1")), 1U);
    EXPECT_EQ(must(store.record_op_refusal("p1")), 3U);
}

// Follows one folder from the upgrade through a recorded value to a queued change. The value has
// to be forgotten as soon as a change is waiting, and cannot be recorded again until then.
TEST(Migration, AVersionTenFileKeepsItsFoldersWithoutAModSequenceAndAQueuedChangeClearsOne) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 10);
    {
        RawDb db(path);
        add_account_and_folder(db);
        // Sync state from before the upgrade, which has to come through unchanged.
        db.must("UPDATE folders SET uidvalidity = 7, highest_uid = 40 WHERE id = 'fol'");
    }
    auto store = open_store(path);
    const auto folder = must(store.get_folder("fol"));
    EXPECT_EQ(folder.uidvalidity, 7U);
    EXPECT_EQ(folder.highest_uid, 40U);
    // An old folder has no value at all, which is not the same as 0.
    EXPECT_EQ(must(store.highest_modseq("fol")), std::nullopt);
    // Above the 32-bit limit of 4294967295, so a narrower type anywhere on the way would show.
    EXPECT_TRUE(must(store.set_highest_modseq("fol", 9000000000ULL)));
    EXPECT_EQ(must(store.highest_modseq("fol")), 9000000000ULL);
    // The payload is an empty object and names no folder, yet the folder of this account loses its
    // value.
    must(store.enqueue_op("acc", mail_store::ops::OpKind::Move, mail_core::json::parse("{}").value(), 1));
    EXPECT_EQ(must(store.highest_modseq("fol")), std::nullopt);
    // Not recorded while the change waits.
    EXPECT_FALSE(must(store.set_highest_modseq("fol", 9000000001ULL)));
    EXPECT_EQ(must(store.highest_modseq("fol")), std::nullopt);
}

// Both files have a sound current schema and only a wrong version number, so the number alone has
// to stop the opening, each kind with its own error.
TEST(Migration, NewerAndNegativeVersionsAreRefusedAndTheFileIsLeftAlone) {
    constexpr auto current = mail_store::schema::SCHEMA_VERSION;
    struct Case {
        std::int64_t version;
        mail_store::StoreError expected;
        std::string text;
    } cases[] = {
        {current + 1, error::SchemaTooNew{current + 1, current},
         fmt::format("database schema version {} is newer than supported version {}", current + 1, current)},
        {-1, error::Corrupt{"user_version"}, "stored value is invalid: user_version"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.file("mail.db");
        build_file_at_version(path, current);
        {
            RawDb db(path);
            db.must("PRAGMA user_version = " + std::to_string(c.version));
        }
        // Taken once the raw connection has closed, so that its own change of the version is
        // already part of the bytes.
        const auto before = file_bytes(path);
        auto s = Store::open(path);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), c.expected);
        EXPECT_EQ(s.error().message(), c.text);
        EXPECT_EQ(file_bytes(path), before);
        // Refused again on the next try, not half-upgraded.
        EXPECT_EQ(error_of(Store::open(path)), c.expected);
    }
}

// At version 4 the first batch to run is the fifth. SQLite can roll back schema changes and the
// version number together, so a batch that fails half-way leaves no trace.
TEST(Migration, AFailingBatchLeavesTheFileAtItsOldVersionAndALaterOpeningRetries) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    build_file_at_version(path, 4);
    {
        RawDb db(path);
        add_account_and_folder(db);
        // Batch 5 adds a column, then fails to create its table over this name.
        db.must("CREATE INDEX focus_rules ON settings (value)");
    }
    auto s = Store::open(path);
    ASSERT_FALSE(s.has_value());
    ASSERT_TRUE(s.error().is<error::Sqlite>()) << s.error();
    // The error has to name the object in the way.
    EXPECT_NE(s.error().message().find("focus_rules"), std::string::npos) << s.error().message();
    {
        RawDb db(path);
        EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
        const auto cols = columns(db, "messages");
        // The column was added before the statement that failed, so its absence shows that the
        // whole batch was undone.
        EXPECT_EQ(std::find(cols.begin(), cols.end(), "bulk"), cols.end());
        // The filter on the type is needed because the blocking index bears one of these names
        // itself.
        EXPECT_EQ(db.count("sqlite_master WHERE type = 'table' AND name IN ('focus_rules', 'calendars')"), 0);
        // With the obstacle gone the next opening runs the same batch again and goes on to the
        // current version.
        db.must("DROP INDEX focus_rules");
    }
    auto store = open_store(path);
    RawDb db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
    EXPECT_EQ(must(store.get_account("acc")).id, "acc");
}

// The rows are written with plain SQL on a second connection, so what the tests see is the work of
// the triggers and constraints in the file, not of the Store's code.
class Triggers : public ::testing::Test {
protected:
    void SetUp() override {
        // The Store comes first because it creates the tables that the inserts below need. Both
        // members are optional as they can be built only here.
        store_.emplace(open_store(dir_.file("mail.db")));
        db_.emplace(dir_.file("mail.db"));
        add_account_and_folder(*db_);
        // A second folder, for moving a message and for using the same uid twice.
        db_->must("INSERT INTO folders (id, account_id, path, name, role) VALUES ('fol2', 'acc', 'Archive', "
                  "'Archive', 'archive')");
    }
    RawDb& db() { return *db_; }

    TempDir dir_;
    std::optional<Store> store_;
    std::optional<RawDb> db_;
};

// The order is references, then In-Reply-To, then Message-ID, then the id of the row. k2 has all
// three headers and takes the reference; in k3 the reference is an empty string, so the parent's
// id is next.
TEST_F(Triggers, ThreadKeyIsTheFirstPresentHeaderTrimmedAndLowerCased) {
    struct Case {
        const char* id;
        const char* references_json;
        std::optional<std::string> in_reply_to;
        std::optional<std::string> message_id;
        const char* key;
    } cases[] = {
        {"k1", "[]", "", "<AbC-12>", "abc-12"},
        {"k2", "[\"<XY-9>\"]", "<parent@x>", "<own@x>", "xy-9"},
        {"k3", "[\"\"]", "<Parent@X> ", "<own@x>", "parent@x"},
        {"k4", "[]", std::nullopt, std::nullopt, "k4"},
        {"k5", "[]", "", "", "k5"},
        // SQLite's lower() folds ASCII letters only.
        {"K6", "[]", std::nullopt, "  <ÉTÉ@X>", "ÉtÉ@x"},
    };
    for (const auto& c : cases) {
        // A missing header is bound as SQL NULL and an empty one as text. k4 and k5 show that both
        // are passed over in the same way.
        const Param irt = c.in_reply_to ? Param{*c.in_reply_to} : Param{nullptr};
        const Param mid = c.message_id ? Param{*c.message_id} : Param{nullptr};
        // The thread key is not among the columns, so the value read back comes from the trigger.
        db().must_run("INSERT INTO messages (id, account_id, folder_id, references_json, in_reply_to, "
                      "message_id_header) VALUES (?1, 'acc', 'fol', ?2, ?3, ?4)",
                      {std::string(c.id), std::string(c.references_json), irt, mid});
        EXPECT_EQ(db().text("SELECT thread_key FROM messages WHERE id = ?1", {std::string(c.id)}), c.key)
            << c.id;
    }
    // A row stored bare gets its final key when its headers are written.
    db().must("INSERT INTO messages (id, account_id, folder_id) VALUES ('bare', 'acc', 'fol')");
    EXPECT_EQ(db().text("SELECT thread_key FROM messages WHERE id = 'bare'"), "bare");
    db().must("UPDATE messages SET message_id_header = '<Late@X>' WHERE id = 'bare'");
    EXPECT_EQ(db().text("SELECT thread_key FROM messages WHERE id = 'bare'"), "late@x");
    // Other columns leave the key alone, even one set by hand.
    db().must("UPDATE messages SET thread_key = 'manual' WHERE id = 'bare'");
    // Had the trigger run for this update, the key would be back at late@x.
    db().must("UPDATE messages SET seen = 1, subject = 'x' WHERE id = 'bare'");
    EXPECT_EQ(db().text("SELECT thread_key FROM messages WHERE id = 'bare'"), "manual");
}

// Besides finding words, the test checks when the index is written: a needless rewrite on each
// change of a flag would not show in the search results alone.
TEST_F(Triggers, FullTextIndexFollowsTheIndexedColumnsOnly) {
    db().must(
        "INSERT INTO messages (id, account_id, folder_id, uid, subject, from_name, from_address, to_json, "
        "cc_json, preview) VALUES ('m', 'acc', 'fol', 1, 'Café crème', 'Zoë Sender', "
        "'zoe@sender.example', '[{\"name\":\"Rita Recipient\",\"address\":\"rita@to.example\"},"
        "{\"name\":null,\"address\":\"bob@to.example\"}]', "
        "'[{\"name\":\"Carl\",\"address\":\"carl@cc.example\"}]', "
        "'the preview')");
    // Accents and case are ignored, and a word can be tied to one column. The Cc list is not
    // indexed, so "carl" finds nothing, and the preview can be found but not as part of the body.
    struct Case {
        const char* query;
        std::int64_t hits;
    } cases[] = {
        {"cafe", 1},
        {"CREME", 1},
        {"zoe", 1},
        {"subject : cafe", 1},
        {"sender : zoe", 1},
        {"recipients : rita", 1},
        {"recipients : bob", 1},
        {"carl", 0},
        {"preview", 1},
        {"body : preview", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fts_hits(db(), c.query), c.hits) << c.query;
    // Contentless: the index keeps no copy of the text.
    EXPECT_EQ(db().text("SELECT subject FROM messages_fts"), std::nullopt);

    // Take the message out of the index by hand to see which updates put it back.
    db().must("DELETE FROM messages_fts WHERE rowid = (SELECT seq FROM messages WHERE id = 'm')");
    // From here a hit for "cafe" would mean that a trigger has put the message back.
    ASSERT_EQ(fts_hits(db(), "cafe"), 0);
    db().must("UPDATE messages SET seen = 1, folder_id = 'fol2', uid = 9, bulk = 1, size = 5 WHERE id = 'm'");
    EXPECT_EQ(fts_hits(db(), "cafe"), 0) << "an update of other columns touched the index";
    // The column is named in the update but its text stays the same, so the trigger has to compare
    // the old and new values.
    db().must("UPDATE messages SET subject = 'Café crème' WHERE id = 'm'");
    EXPECT_EQ(fts_hits(db(), "cafe"), 0) << "an update to the same text touched the index";
    db().must("UPDATE messages SET subject = 'Été' WHERE id = 'm'");
    // A real change writes the whole message into the index again, with the new subject in place
    // of the old.
    EXPECT_EQ(fts_hits(db(), "ete"), 1);
    EXPECT_EQ(fts_hits(db(), "cafe"), 0);
    // The body arrives later and in another table. Adding it must not cost the words of the
    // headers, hence the second check for "ete".
    db().must("INSERT INTO message_sources (seq, raw, body_text) SELECT seq, 'raw', 'now the body' "
              "FROM messages WHERE id = 'm'");
    EXPECT_EQ(fts_hits(db(), "body : body"), 1);
    EXPECT_EQ(fts_hits(db(), "ete"), 1);
    db().must("UPDATE message_sources SET raw = 'other raw'");
    EXPECT_EQ(fts_hits(db(), "body : body"), 1);
    // The old body has to leave the index, not just the new one enter it: the word "body" is gone
    // from that column afterwards.
    db().must("UPDATE message_sources SET body_text = 'a new text'");
    EXPECT_EQ(fts_hits(db(), "body : body"), 0);
    EXPECT_EQ(fts_hits(db(), "body : text AND ete"), 1);
    // A header change keeps the body in the index.
    db().must("UPDATE messages SET preview = 'another' WHERE id = 'm'");
    EXPECT_EQ(fts_hits(db(), "body : text AND another"), 1);

    // Deleting the message clears both things that hang on it, its words in the index and its row
    // in message_sources.
    db().must("DELETE FROM messages WHERE id = 'm'");
    EXPECT_EQ(fts_hits(db(), "ete OR text OR zoe"), 0);
    EXPECT_EQ(db().count("message_sources"), 0);
}

// The cases run in order on one database and build on each other: u2 is refused because u1 holds
// uid 7 in the same folder, c2 because c1 holds the same href.
TEST_F(Triggers, ConstraintsRefuseWhatTheTablesDoNotAllow) {
    struct Case {
        const char* sql;
        bool ok;
    } cases[] = {
        {"INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('n1', 'acc', 'fol', NULL)", true},
        {"INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('n2', 'acc', 'fol', NULL)", true},
        {"INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('u1', 'acc', 'fol', 7)", true},
        {"INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('u2', 'acc', 'fol', 7)", false},
        {"INSERT INTO messages (id, account_id, folder_id, uid) VALUES ('u3', 'acc', 'fol2', 7)", true},
        {"INSERT INTO folders (id, account_id, path, name, role) VALUES ('f3', 'acc', 'INBOX', 'x', 'inbox')",
         false},
        {"INSERT INTO accounts VALUES ('b', 'b@x', 'B', 'Password', '', 'h', 1, 'tls', 'h', 1, 'tls', NULL, "
         "1)",
         false},
        {"INSERT INTO accounts VALUES ('b', 'b@x', 'B', 'google', '', 'h', 1, 'ssl', 'h', 1, 'tls', NULL, 1)",
         false},
        {"INSERT INTO pending_ops (id, account_id, created_at, kind, payload) VALUES ('p', 'acc', 1, 'copy', "
         "'{}')",
         false},
        {"INSERT INTO focus_rules VALUES ('a@x', 'Focused')", false},
        {"INSERT INTO contacts (id, card, state, sort_name, search, updated_at) "
         "VALUES ('c', '{}', 'new', '', '', 1)",
         false},
        {"INSERT INTO contacts (id, account_id, href, card, state, sort_name, search, updated_at) "
         "VALUES ('c1', 'acc', '/a.vcf', '{}', 'synced', '', '', 1)",
         true},
        {"INSERT INTO contacts (id, account_id, href, card, state, sort_name, search, updated_at) "
         "VALUES ('c2', 'acc', '/a.vcf', '{}', 'synced', '', '', 1)",
         false},
        {"INSERT INTO contacts (id, account_id, href, card, state, sort_name, search, updated_at) "
         "VALUES ('c3', 'acc', NULL, '{}', 'synced', '', '', 1), ('c4', 'acc', NULL, '{}', 'synced', '', '', "
         "1)",
         true},
    };
    // The SQL and SQLite's own message are printed, since a case that fails for another reason
    // than the one meant would be hard to spot from true and false.
    for (const auto& c : cases) EXPECT_EQ(db().exec(c.sql), c.ok) << c.sql << ": " << db().last_error();
}

} // namespace

} // namespace store_schema_test
