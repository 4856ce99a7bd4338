// The store handle: which SQLite it runs on, opening files and memory databases, the lock across
// threads and the busy time-out.
#include "mail_store/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "store_support.hpp"

namespace store_test {

namespace {

using namespace store_testing;
using mail_store::Store;
namespace error = mail_store::error;

// The path of the mapped file that holds `address`, from /proc/self/maps.
std::string mapping_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        const auto dash = range.find('-');
        const auto lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (target >= lo && target < hi) return path;
    }
    return {};
}

TEST(Sqlite, LinkedLibraryIsTheAmalgamationWithFts5) {
    EXPECT_GE(sqlite3_libversion_number(), 3043000) << sqlite3_libversion();
    // The library that runs is the one whose header the build used, compiled into this program.
    EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
    EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
    EXPECT_EQ(sqlite3_compileoption_used("ENABLE_FTS5"), 1);
    const auto exe = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(mapping_of(reinterpret_cast<const void*>(&sqlite3_libversion)), exe);
    std::ifstream maps("/proc/self/maps");
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("libsqlite3"), std::string::npos) << "the system SQLite is loaded";
}

TEST(Open, NewFileGetsTheSchemaInWalModeAndKeepsDataAcrossOpenings) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    std::string id;
    {
        auto store = open_store(path);
        id = must(store.insert_account(sample_account("ann@example.com"))).id;
    }
    ASSERT_TRUE(fs::exists(path));
    {
        RawDb raw(path);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 8);
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    }
    auto again = open_store(path);
    EXPECT_EQ(must(again.get_account(id)).email, "ann@example.com");
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 8);
}

TEST(Open, InMemoryStoresAreSeparateAndComplete) {
    auto a = must(Store::open_in_memory());
    auto b = must(Store::open_in_memory());
    const auto id = must(a.insert_account(sample_account("ann@example.com"))).id;
    EXPECT_EQ(must(a.list_accounts()).size(), 1U);
    EXPECT_TRUE(must(b.list_accounts()).empty());
    // Foreign keys are on: a folder needs a stored account.
    auto folder = b.upsert_folder(id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    ASSERT_FALSE(folder.has_value());
    ASSERT_TRUE(folder.error().is<error::Sqlite>());
    EXPECT_EQ(folder.error().get<error::Sqlite>()->code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST(Open, WhatSqliteCannotOpenIsADatabaseErrorAndTheFileStaysAsItWas) {
    TempDir dir;
    const auto garbage = dir.file("garbage.db");
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    fs::create_directory(dir.file("a-directory"));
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
        EXPECT_EQ(s.error().get<error::Sqlite>()->code & 0xff, c.code) << s.error();
        EXPECT_TRUE(s.error().message().starts_with("database error: ")) << s.error().message();
    }
    EXPECT_EQ(file_bytes(garbage), std::string(4096, 'x'));
}

TEST(Lock, CallsFromManyThreadsRunOneAfterAnother) {
    TempDir dir;
    auto store = open_store(dir.file("mail.db"));
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                auto a = store.insert_account(sample_account(fmt::format("u{}-{}@example.com", t, i)));
                if (!a || !store.update_account_display_name(a->id, "renamed") || !store.list_accounts())
                    ++failures;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto all = must(store.list_accounts());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& a : all) EXPECT_EQ(a.display_name, "renamed");
}

TEST(Busy, AStatementWaitsForAnotherConnectionsWriteToEnd) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    auto store = open_store(path);
    RawDb other(path);
    other.must("BEGIN IMMEDIATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.must("COMMIT");
    });
    auto a = store.insert_account(sample_account("ann@example.com"));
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
    const std::vector<std::string> keep;
    auto r = store.delete_folders_not_in(account, keep);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<error::Sqlite>()) << r.error();
    EXPECT_EQ(r.error().get<error::Sqlite>()->code & 0xff, SQLITE_BUSY) << r.error();
    other.must("ROLLBACK");

    EXPECT_EQ(must(store.list_folders(account)).size(), 2U);
    EXPECT_EQ(must(store.delete_folders_not_in(account, keep)), 2U);
}

} // namespace

} // namespace store_test
