// The store handle: which SQLite it runs on, opening files and memory databases, the lock across
// threads, the busy time-out, the change count and giving memory back.
#include "mail_store/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "store_message_support.hpp"
#include "store_support.hpp"

namespace store_test {

namespace {

using namespace store_testing;
using mail_store::Store;
namespace error = mail_store::error;

// The path of the mapped file that holds `address`, from /proc/self/maps.
std::string mapping_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    // The maps file lists addresses as hexadecimal numbers, so the pointer is compared as an
    // integer.
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        // The first field is a range such as 00400000-0045c000, giving lo 0x400000 and hi
        // 0x45c000.
        const auto dash = range.find('-');
        const auto lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end of a range is the first address past it, so hi itself does not belong to the
        // mapping. An anonymous mapping has no path and yields an empty string.
        if (target >= lo && target < hi) return path;
    }
    // No mapping holds the address; the empty result cannot equal the program's path, so the
    // comparison in the test fails as it should.
    return {};
}

TEST(Sqlite, LinkedLibraryIsTheAmalgamationWithFts5) {
    // SQLite encodes its version as major * 1000000 + minor * 1000 + patch, so 3043000 means
    // 3.43.0.
    EXPECT_GE(sqlite3_libversion_number(), 3043000) << sqlite3_libversion();
    // The library that runs is the one whose header the build used, compiled into this program.
    EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
    // The source id names the exact check-in, which tells apart two builds that carry the same
    // version number.
    EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
    EXPECT_EQ(sqlite3_compileoption_used("ENABLE_FTS5"), 1);
    // /proc/self/exe is a symbolic link, and it has to be resolved to compare with the real path
    // shown in the maps file.
    const auto exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(mapping_of(reinterpret_cast<const void*>(&sqlite3_libversion)), exe);
    std::ifstream maps("/proc/self/maps");
    // The whole map is searched as well, because another library could pull in a second SQLite
    // even when our own calls go to the built-in one.
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("libsqlite3"), std::string::npos) << "the system SQLite is loaded";
}

TEST(Open, NewFileGetsTheSchemaInWalModeAndKeepsDataAcrossOpenings) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    std::string id;
    {
        // The inner scope closes the store, so the later openings find only what reached the file.
        auto store = open_store(path);
        id = must(store.insert_account(sample_account("ann@example.com"))).id;
    }
    ASSERT_TRUE(fs::exists(path));
    {
        RawDb raw(path);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
        // WAL mode is recorded in the database file, so a separate connection sees it without
        // setting it.
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    }
    auto again = open_store(path);
    EXPECT_EQ(must(again.get_account(id)).email, "ann@example.com");
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), mail_store::schema::SCHEMA_VERSION);
}

TEST(Open, InMemoryStoresAreSeparateAndComplete) {
    auto a = must(Store::open_in_memory());
    auto b = must(Store::open_in_memory());
    // The id exists only in a, so using it on b below must break the foreign key there.
    const auto id = must(a.insert_account(sample_account("ann@example.com"))).id;
    EXPECT_EQ(must(a.list_accounts()).size(), 1U);
    EXPECT_TRUE(must(b.list_accounts()).empty());
    // Foreign keys are on: a folder needs a stored account.
    auto folder = b.upsert_folder(id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    ASSERT_FALSE(folder.has_value());
    ASSERT_TRUE(folder.error().is<error::Sqlite>());
    // This is the extended result code, which tells a foreign key failure from other constraint
    // failures.
    EXPECT_EQ(folder.error().get<error::Sqlite>()->code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST(Open, WhatSqliteCannotOpenIsADatabaseErrorAndTheFileStaysAsItWas) {
    TempDir dir;
    const auto garbage = dir.file("garbage.db");
    {
        // A valid database begins with a fixed header string, so 4096 bytes of x are a readable
        // file that is no database.
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    fs::create_directory(dir.file("a-directory"));
    // The first path has a NUL inside; the explicit length of 7 keeps it. As a C string it would
    // end there and name the file "mail" instead. Its code is 0 because this refusal carries no
    // SQLite result code.
    struct Case {
        fs::path path;
        int code;
    } cases[] = {
        {fs::path(std::string("mail\0.db", 7)), 0},
        {dir.file("a-directory"), SQLITE_CANTOPEN},
        {dir.file("missing-dir") / "mail.db", SQLITE_CANTOPEN},
        {garbage, SQLITE_NOTADB},
    };
    for (const auto& c : cases) {
        auto s = Store::open(c.path);
        ASSERT_FALSE(s.has_value()) << c.path;
        ASSERT_TRUE(s.error().is<error::Sqlite>()) << s.error();
        // The low byte of an extended code is the primary code, so the mask lets any variant of
        // SQLITE_CANTOPEN match.
        EXPECT_EQ(s.error().get<error::Sqlite>()->code & 0xff, c.code) << s.error();
        EXPECT_TRUE(s.error().message().starts_with("database error: ")) << s.error().message();
    }
    // The failed opening must not have written a header or a schema over the foreign file.
    EXPECT_EQ(file_bytes(garbage), std::string(4096, 'x'));
}

TEST(Lock, CallsFromManyThreadsRunOneAfterAnother) {
    TempDir dir;
    auto store = open_store(dir.file("mail.db"));
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    // Worker threads only count failures here, and the count must be atomic because all eight
    // share it.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The captures by reference hold because all threads are joined before the test ends.
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                auto a = store.insert_account(sample_account(fmt::format("u{}-{}@example.com", t, i)));
                // The order matters: a failed insert ends the expression before a->id is read.
                if (!a || !store.update_account_display_name(a->id, "renamed") || !store.list_accounts())
                    ++failures;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto all = must(store.list_accounts());
    // 8 threads with 25 accounts each give 200 rows, and every address is distinct, so a lost
    // insert shows in the count.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& a : all) EXPECT_EQ(a.display_name, "renamed");
}

TEST(Busy, AStatementWaitsForAnotherConnectionsWriteToEnd) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    auto store = open_store(path);
    RawDb other(path);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
    other.must("BEGIN IMMEDIATE");
    // The lock is let go after 300 ms, while the insert on the main thread is waiting for it.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.must("COMMIT");
    });
    auto a = store.insert_account(sample_account("ann@example.com"));
    // The join comes before the check because the thread uses other by reference, and destroying a
    // thread that is still joinable ends the program.
    release.join();
    EXPECT_TRUE(a.has_value()) << a.error();
}

// A transaction that has read cannot wait for another writer (SQLite refuses at once rather than risk a
// deadlock): the call fails as busy, and nothing of it stays.
TEST(Busy, ACallThatMeetsAnotherWriterFailsAndItsTransactionIsRolledBack) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    auto store = open_store(path);
    const auto account = must(store.insert_account(sample_account("ann@example.com"))).id;
    must(store.upsert_folder(account, {"A", "A", std::nullopt, mail_core::folders::FolderRole::other}));
    must(store.upsert_folder(account, {"B", "B", std::nullopt, mail_core::folders::FolderRole::other}));

    RawDb other(path);
    other.must("BEGIN IMMEDIATE");
    // An empty list keeps no folder, so the call has both folders to delete and cannot finish
    // without the write lock.
    const std::vector<std::string> keep;
    auto r = store.delete_folders_not_in(account, keep);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<error::Sqlite>()) << r.error();
    EXPECT_EQ(r.error().get<error::Sqlite>()->code & 0xff, SQLITE_BUSY) << r.error();
    other.must("ROLLBACK");

    // Both folders are still there, and the same call then succeeds once the lock is free, so the
    // failed one left no transaction open on the connection.
    EXPECT_EQ(must(store.list_folders(account)).size(), 2U);
    EXPECT_EQ(must(store.delete_folders_not_in(account, keep)), 2U);
}

} // namespace

// ---- the change count ----------------------------------------------------------------------------

using ChangeCount = store_testing::MessageStore;

// Every write moves the count and no read does: an answer read while it stood still is still the
// answer as long as it stands. A folder list stored again unchanged (every session does it) is no
// write.
TEST_F(ChangeCount, EveryWriteMovesItAndNoReadDoes) {
    const auto first = put(inbox_, mail("<a@x>", "first"));
    put(inbox_, reply(mail("<b@x>", "Re: first"), {"<a@x>"}));
    auto searched = query();
    searched.search = "first";
    auto inbox = query();
    inbox.role = FolderRole::inbox;
    // These reads run before each write below, so they are tried against every state the writes
    // leave behind. The last one stores the INBOX folder again with nothing changed.
    const auto reads = [&] {
        must(store_.list_accounts());
        must(store_.list_folders(account_));
        must(store_.list_messages(inbox));
        must(store_.list_threads(inbox));
        must(store_.list_threads(searched));
        must(store_.get_message(first));
        must(store_.get_thread(first));
        folder("INBOX", FolderRole::inbox);
    };
    const std::vector<std::string> ids{first};
    // The cases share one store and run in order. Setting the same flag again still has to move
    // the count: a moved count means a write took place, not that a value differs.
    struct Case {
        const char* write;
        std::function<void()> run;
    } cases[] = {
        {"a message stored", [&] { put(inbox_, mail("<c@x>", "third")); }},
        {"a flag set", [&] { must(store_.set_flags(ids, true, std::nullopt, std::nullopt)); }},
        {"the same flag set again", [&] { must(store_.set_flags(ids, true, std::nullopt, std::nullopt)); }},
        {"a folder stored again under a new name",
         [&] {
             must(store_.upsert_folder(account_, {"Archive", "Old mail", "/", FolderRole::archive}));
         }},
        {"a setting", [&] { must(store_.set_setting("k", "v")); }},
        {"a message moved", [&] { must(store_.move_local(ids, archive_)); }},
        {"an account removed with its rows", [&] { must(store_.delete_account(other_account_)); }},
    };
    for (const auto& c : cases) {
        // The count is taken before the reads, so one value serves both checks: equal after them,
        // and greater after the write.
        const auto before = store_.change_count();
        reads();
        EXPECT_EQ(store_.change_count(), before) << "reads before: " << c.write;
        c.run();
        EXPECT_GT(store_.change_count(), before) << c.write;
    }
}

// ---- giving memory back ---------------------------------------------------------------------------

using ReleaseMemory = store_testing::MessageStore;

// The page cache is only a copy of the file: dropping it between two calls changes no answer, and the
// connection goes on reading and writing as before.
TEST_F(ReleaseMemory, GivesBackTheCacheAndEveryAnswerStaysTheSame) {
    std::string first;
    // Every third message goes to the archive, 100 of 300, and the even ones are put with the seen
    // flag. That leaves 100 unread in the inbox: 150 odd numbers less the 50 that are multiples of
    // three.
    for (int i = 0; i < 300; ++i) {
        const auto id =
            put(i % 3 == 0 ? archive_ : inbox_,
                mail(fmt::format("<m{}@x>", i), fmt::format("Quarterly figures {}", i)), i % 2 == 0);
        if (i == 0) first = id;
    }
    auto searched = query(ListFilter::all, 200);
    searched.search = "figures";
    auto unread = query(ListFilter::unread);
    unread.role = FolderRole::inbox;
    // The defaulted comparison covers all three members, so any difference in a page, the message
    // or the folders makes the answers unequal.
    struct Answers {
        std::vector<mail_store::messages::MessagePage> pages;
        mail_store::messages::StoredMessage message;
        std::vector<mail_store::folders::Folder> folders;
        bool operator==(const Answers&) const = default;
    };
    const auto answers = [&] {
        Answers out{{}, must(store_.get_message(first)), must(store_.list_folders(account_))};
        // The pages come in a fixed order: messages and threads of the search, then messages and
        // threads of the unread inbox. The checks below rely on it, as pages[2] is the unread
        // message list.
        for (const auto* q : {&searched, &unread}) {
            out.pages.push_back(must(store_.list_messages(*q)));
            out.pages.push_back(must(store_.list_threads(*q)));
        }
        return out;
    };
    const auto before = answers();
    // These checks keep the comparison from passing on empty answers.
    ASSERT_EQ(before.pages[0].total, 300u) << "every message matches the search";
    ASSERT_FALSE(before.pages[2].items.empty());

    // Two layers are unwrapped: must takes off the error, and the optional left inside is empty
    // when the connection was in use and nothing could be released.
    const auto released = must(store_.release_memory());
    ASSERT_TRUE(released.has_value()) << "nothing else holds the connection";
    EXPECT_GT(*released, 0u) << "the reads above left pages in the cache";
    EXPECT_TRUE(answers() == before);

    // Still a working connection: a write after the release is read back.
    const auto later = put(inbox_, mail("<later@x>", "Quarterly figures, late"));
    EXPECT_EQ(listed(searched).front(), later);
    // The second release directly follows a write, so the new message must be found again without
    // relying on the cache.
    ASSERT_TRUE(must(store_.release_memory()).has_value());
    EXPECT_EQ(listed(searched).front(), later);
}

} // namespace store_test
