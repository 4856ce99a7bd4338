// The pass rules as tables: folder choice and order, the UID windows and sets, bulk marks, display
// names, and storing a downloaded source.
#include <gtest/gtest.h>

#include <numeric>

#include "support.hpp"
#include "sync/rules.hpp"

namespace sync_rules_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_core::folders::FolderRole;
using mail_store::folders::Folder;
using Uids = std::vector<std::uint32_t>;

// Feeds fixed inputs to the rules of a synchronisation pass and compares the results exactly,
// order included. All but the last test need neither a store nor a server: the helpers here build
// folders and inclusive UID ranges, so that the tables stay readable. The last test takes one
// stored message through cache_body three times, with a readable source, an empty one and an
// unknown id. Its steps build on each other, since the second expects the preview the first one
// wrote.
Folder folder(std::string path, FolderRole role) {
    Folder f;
    // Copied before the next line moves `path` away; the other way round the id would be taken
    // from a moved-from string.
    f.id = path;
    f.path = std::move(path);
    f.role = role;
    return f;
}

std::vector<std::string> paths(const std::vector<const Folder*>& folders) {
    std::vector<std::string> out;
    for (const auto* f : folders) out.push_back(f->path);
    return out;
}

// Both ends are included. `last` must stay below 4294967295, or `++uid` would wrap to 0 and the
// loop would not end.
sync::UidSet range_set(std::uint32_t first, std::uint32_t last) {
    sync::UidSet out;
    for (auto uid = first; uid <= last; ++uid) out.insert(uid);
    return out;
}

// Both ends are included, hence the + 1: range(501, 1500) has 1500 - 501 + 1 = 1000 entries.
Uids range(std::uint32_t first, std::uint32_t last) {
    Uids out(last - first + 1);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(SyncRules, FoldersToSync) {
    const std::vector<Folder> folders{
        folder("Lists", FolderRole::other),     folder("INBOX", FolderRole::inbox),
        folder("All", FolderRole::all),         folder("Sent", FolderRole::sent),
        folder("Starred", FolderRole::flagged), folder("Old", FolderRole::other)};
    using Paths = std::vector<std::string>;
    // The inbox moves to the front from second place; the others keep the order of the list. The
    // folders with the roles all and flagged are left out.
    EXPECT_EQ(paths(sync::folders_to_sync(folders, false)), (Paths{"INBOX", "Lists", "Sent", "Old"}));
    EXPECT_EQ(paths(sync::folders_to_sync(folders, true)), (Paths{"INBOX"}));
    const std::vector<Folder> no_inbox{folder("Lists", FolderRole::other), folder("Sent", FolderRole::sent)};
    // With the flag set there is no fallback to another folder when the inbox is missing.
    EXPECT_TRUE(sync::folders_to_sync(no_inbox, true).empty());
    EXPECT_EQ(paths(sync::folders_to_sync(no_inbox, false)), (Paths{"Lists", "Sent"}));
    // The references point into the given list.
    EXPECT_EQ(sync::folders_to_sync(folders, true).front(), &folders[1]);
}

TEST(SyncRules, UidsToFetch) {
    struct Case {
        std::string name;
        sync::UidSet server;
        sync::UidSet stored;
        std::uint32_t highest;
        // Decides what counts as new: without it only UIDs above `highest`, with it whatever
        // `stored` lacks. So 7 is fetched although it lies below the highest known 9.
        bool backfill;
        Uids expected;
    };
    // The window is the newest 1000 UIDs of the server: of 1 to 1500 it keeps 501 to 1500, and of
    // 1 to 1001 a backfill leaves out 1 although it isn't stored. The last row has UIDs that would
    // be negative as signed 32-bit numbers and so would fall below the highest known.
    const std::vector<Case> cases{
        {"only the newest 1000", range_set(1, 1500), {}, 0, false, range(501, 1500)},
        {"1000 exactly are all kept", range_set(1, 1000), {}, 0, false, range(1, 1000)},
        {"above the highest known", {3, 7, 9, 12}, {}, 9, false, {12}},
        {"backfill fills gaps", {3, 7, 9, 12}, {3, 9}, 9, true, {7, 12}},
        {"backfill stays inside the window", range_set(1, 1001), {}, 1001, true, range(2, 1001)},
        {"empty server", {}, {1, 2}, 0, true, {}},
        {"compared unsigned", {4294967295u, 2147483648u}, {}, 2147483647u, false, {2147483648u, 4294967295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sync::uids_to_fetch(c.server, c.stored, c.highest, c.backfill), c.expected);
    }
}

TEST(SyncRules, VanishedAndResynced) {
    EXPECT_EQ(sync::vanished_uids({4, 5, 6}, {5}), (Uids{4, 6}));
    // The result keeps the order of the first list rather than sorting it, and an empty second set
    // leaves the whole list.
    EXPECT_EQ(sync::vanished_uids({9, 2, 7}, {}), (Uids{9, 2, 7}));
    EXPECT_TRUE(sync::vanished_uids({}, {1}).empty());

    // 5 is missing from the second set and 10 lies above the bound; the bound itself counts, so 6
    // stays.
    EXPECT_EQ(sync::uids_to_resync({4, 5, 6, 10}, {4, 6, 10}, 6), (Uids{4, 6}));
    // A folder synchronised for the first time re-reads none.
    EXPECT_TRUE(sync::uids_to_resync({1, 2}, {1, 2}, 0).empty());
    EXPECT_EQ(sync::uids_to_resync({3000000000u, 5}, {3000000000u, 5}, 4294967295u), (Uids{3000000000u, 5}));
}

TEST(SyncRules, BulkMarks) {
    mail_sync::imap::Fetched no_uid;
    no_uid.header = "List-Id: <news.example.org>\r\n\r\n";
    mail_sync::imap::Fetched no_header;
    no_header.uid = 4;
    mail_sync::imap::Fetched list;
    list.uid = 7;
    list.header = "From: a@example.org\r\nList-Unsubscribe: <mailto:u@example.org>\r\nSubject: x\r\n\r\n";
    mail_sync::imap::Fetched personal;
    personal.uid = 9;
    personal.header = "From: a@example.org\r\nSubject: hello\r\n\r\n";
    mail_sync::imap::Fetched bulk_precedence;
    bulk_precedence.uid = 11;
    bulk_precedence.header = "From: a@example.org\r\nPrecedence: bulk\r\n\r\n";
    // The answer without a UID gets no mark, as there is nothing to file it under, even though it
    // has a List-Id. One without a header still gets its entry, as not bulk.
    const std::vector<std::pair<std::uint32_t, bool>> expected{{4, false}, {7, true}, {9, false}, {11, true}};
    EXPECT_EQ(sync::bulk_marks({no_uid, no_header, list, personal, bulk_precedence}), expected);
}

TEST(SyncRules, LeafName) {
    struct Case {
        std::string path;
        std::optional<std::string_view> delimiter;
        std::string expected;
    };
    // A missing or empty delimiter means the path has no levels, so it is returned whole, while a
    // path ending in its delimiter has an empty leaf. The delimiter may be longer than one
    // character. The leaf is decoded from IMAP's modified UTF-7, where &APw- stands for ü.
    const std::vector<Case> cases{
        {"INBOX/Projects/2024", "/", "2024"},
        {"INBOX/Projects/2024", std::nullopt, "INBOX/Projects/2024"},
        {"Work", ".", "Work"},
        {"Work/", "/", ""},
        {"A.B", "", "A.B"},
        {"Lists::Rust", "::", "Rust"},
        {"INBOX/Entw&APw-rfe", "/", "Entwürfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sync::leaf_name(c.path, c.delimiter), c.expected);
    }
}

TEST(SyncRules, CacheBodyStoresTextAndKeepsThePreviewOfUnreadableHeaders) {
    tovik_test::Harness h;
    auto& store = *h.state->store;
    auto account = store
                       .insert_account({"ann@example.org",
                                        "Ann",
                                        mail_store::accounts::AuthKind::password,
                                        "#2450C8",
                                        {"imap.example.org", 993, mail_store::accounts::Security::tls},
                                        {"smtp.example.org", 465, mail_store::accounts::Security::tls},
                                        std::nullopt,
                                        0})
                       .value();
    const auto inbox = store.upsert_folder(account.id, {"INBOX", "Inbox", "/", FolderRole::inbox}).value();
    mail_core::message::MessageSummary summary;
    summary.preview = "kept preview";
    const auto id = store.upsert_message(inbox, 1, summary, false, false, false, 10).value();

    const std::string plain = "From: a@example.org\r\nSubject: hi\r\n\r\nHello there, Ann.\r\n";
    ASSERT_TRUE(sync::cache_body(*h.state, id, plain));
    // The source is kept byte for byte, headers and line ends included.
    EXPECT_EQ(store.get_raw(id).value(), plain);
    // The text of the body has replaced the preview given when the message was inserted, without
    // its final line break.
    EXPECT_EQ(store.get_message(id)->item.preview, "Hello there, Ann.");

    // A source the reader refuses (here: empty) is still stored; the preview stays.
    ASSERT_TRUE(sync::cache_body(*h.state, id, ""));
    EXPECT_EQ(store.get_message(id)->item.preview, "Hello there, Ann.");
    // An empty source that was stored is a value of its own, distinct from having no source.
    EXPECT_EQ(store.get_raw(id).value(), std::optional<std::string>(""));

    // The source is the readable one from above, so only the id can be the cause of the error.
    const auto gone = sync::cache_body(*h.state, "no-such-id", plain);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), AppError(error::Kind::not_found, "That message no longer exists."));
}

} // namespace

} // namespace sync_rules_test
