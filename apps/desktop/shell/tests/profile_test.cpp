// The profile's folders and database files are the owner's alone: a new profile is made so, with the
// write-ahead log and its index that SQLite creates beside the database, and an older, readable
// profile is tightened at the next start. A usual umask (022) is in force, as on a desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "mail_store/store.hpp"
#include "state/profile.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovik_mail_desktop_lib;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct Profile : ::testing::Test {
    void SetUp() override {
        old_umask = ::umask(022);
        base = fs::temp_directory_path() / ("tovik-profile-" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override {
        fs::remove_all(base);
        ::umask(old_umask);
    }
    mode_t old_umask = 0;
    fs::path base;
};

TEST_F(Profile, ANewProfileIsTheOwnersOnly) {
    const fs::path config = base / "config" / "org.tovik.Mail";
    ASSERT_TRUE(state::make_private_dir(config));
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(config.parent_path()), 0700u) << "a missing parent is made private too";
    EXPECT_EQ(mode_of(base), 0755u) << "a folder that was there is left alone";

    const fs::path db = config / "mail.db";
    ASSERT_TRUE(state::make_private_database(db));
    {
        auto store = mail_store::Store::open(db);
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->set_setting("k", "v"));
        // The log and its index exist while the store is open.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto file = fs::path(db).concat(suffix);
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(mode_of(file), 0600u) << file;
        }
    }
    ASSERT_TRUE(state::make_private_database(db)) << "a second start";
    EXPECT_EQ(mode_of(db), 0600u);
}

TEST_F(Profile, AnOlderReadableProfileIsTightened) {
    const fs::path config = base / "org.tovik.Mail";
    fs::create_directories(config);
    fs::permissions(config, fs::perms(0755), fs::perm_options::replace);
    const fs::path db = config / "mail.db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::ofstream(fs::path(db).concat(suffix)) << "";
        fs::permissions(fs::path(db).concat(suffix), fs::perms(0644), fs::perm_options::replace);
    }
    ASSERT_TRUE(state::make_private_dir(config));
    ASSERT_TRUE(state::make_private_database(db));
    EXPECT_EQ(mode_of(config), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(mode_of(fs::path(db).concat(suffix)), 0600u) << suffix;
}

TEST_F(Profile, AFileInThePlaceOfTheFolderIsAnError) {
    const fs::path config = base / "org.tovik.Mail";
    std::ofstream(config) << "not a folder";
    const auto made = state::make_private_dir(config);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find(config.string()), std::string::npos) << made.error();
}

} // namespace
