// Secret stores without a Secret Service: the in-memory store, and KeyringStore on a session bus that
// does not exist (every operation fails with the same Keyring text, and no secret reaches an error
// text or standard error).
#include "mail_sync/secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"

namespace secrets_test {

namespace {

using mail_sync::error::SyncError;
using mail_sync::secrets::KeyringStore;
using mail_sync::secrets::MemoryStore;

constexpr const char* SECRET = "hunter2-Tr0ub4dor&3";

TEST(MemoryStore, SetGetReplaceRemove) {
    MemoryStore store;
    EXPECT_EQ(store.get("account-1").value(), std::nullopt);
    EXPECT_TRUE(store.remove("account-1"));
    EXPECT_TRUE(store.set("account-1", "first"));
    EXPECT_EQ(store.get("account-1").value(), "first");
    EXPECT_TRUE(store.set("account-1", std::string("sec\0ond", 7)));
    EXPECT_EQ(store.get("account-1").value(), std::string("sec\0ond", 7));
    EXPECT_TRUE(store.remove("account-1"));
    EXPECT_EQ(store.get("account-1").value(), std::nullopt);
}

TEST(KeyringStore, UnavailableStoreFailsEveryOperationAlike) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus", 1);
    KeyringStore store;
    std::vector<SyncError> errors;
    const auto err = mail_sync_testing::stderr_of([&] {
        errors.push_back(store.set("account-1:password", SECRET).error());
        errors.push_back(store.get("account-1:password").error());
        errors.push_back(store.remove("account-1:password").error());
        errors.push_back(mail_sync::secrets::entry("account-1:password").error());
        errors.push_back(store.set("account-1:password", SECRET).error());
    });
    for (const auto& e : errors) {
        EXPECT_TRUE(e.is<SyncError::Keyring>()) << e;
        EXPECT_EQ(e, errors.front());
        EXPECT_TRUE(e.message().starts_with("couldn't use the system keyring: ")) << e;
        EXPECT_EQ(e.message().find(SECRET), std::string::npos);
    }
    EXPECT_EQ(err.find(SECRET), std::string::npos) << err;
}

} // namespace

} // namespace secrets_test
