// KeyringStore against the real Secret Service (gnome-keyring on the peers' session bus), cross-checked
// with secret-tool; a first failure (no bus yet) is not remembered.
#include "mail_sync/secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support.hpp"

namespace secrets_peers_test {

namespace {

using mail_sync::error::SyncError;
using mail_sync::secrets::KeyringStore;

using mail_sync_testing::keyring_value;
using mail_sync_testing::shell;

TEST(KeyringPeers, StoreReadDeleteThroughTheSecretService) {
    const auto* p = mail_sync_testing::peers();
    ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
    KeyringStore store;

    // Before the keyring is reachable: a Keyring error, and the next call asks again.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus", 1);
    const auto early = store.get("k");
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().is<SyncError::Keyring>()) << early.error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", p->get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);

    const std::string key = "account-7:password";
    ASSERT_TRUE(store.remove(key)) << "a leftover is removed, or nothing was there";
    EXPECT_EQ(store.get(key).value(), std::nullopt);
    ASSERT_TRUE(store.set(key, "first pässword")) << store.set(key, "x").error();
    EXPECT_EQ(store.get(key).value(), "first pässword");
    EXPECT_EQ(keyring_value(key), "first pässword");
    ASSERT_TRUE(store.set(key, "second"));
    EXPECT_EQ(store.get(key).value(), "second");
    EXPECT_EQ(keyring_value(key), "second");

    EXPECT_EQ(mail_sync_testing::keyring_label(key), "Tovik Mail: account-7:password");
    // A label of the caller's names the entry; the entry is found by its key as before.
    ASSERT_TRUE(store.set_labelled(key, "third", "Tovik Mail: ann@example.test (password)"));
    EXPECT_EQ(store.get(key).value(), "third");
    EXPECT_EQ(mail_sync_testing::keyring_label(key), "Tovik Mail: ann@example.test (password)");
    ASSERT_TRUE(store.set_labelled(key, "fourth", "not text \xff"));
    EXPECT_EQ(mail_sync_testing::keyring_label(key), "Tovik Mail: account-7:password");
    EXPECT_EQ(keyring_value(key), "fourth");

    shell("printf %s from-secret-tool | secret-tool store --label=t service 'Tovik Mail' username other-key");
    EXPECT_EQ(store.get("other-key").value(), "from-secret-tool");

    ASSERT_TRUE(store.remove(key));
    EXPECT_EQ(store.get(key).value(), std::nullopt);
    EXPECT_EQ(keyring_value(key), "");
    EXPECT_TRUE(store.remove(key));
    EXPECT_TRUE(store.remove("other-key"));

    EXPECT_EQ(mail_sync::secrets::entry("bad\xff key").error().message(),
              "couldn't use the system keyring: the entry name is not valid text");

    // Once the store has answered it is not asked again (the session is kept).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus", 1);
    EXPECT_TRUE(mail_sync::secrets::entry("k"));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", p->get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
}

TEST(KeyringPeers, SeveralThreadsAtOnce) {
    const auto* p = mail_sync_testing::peers();
    ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", p->get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
    KeyringStore store;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, &good, t] {
            const auto key = "thread-" + std::to_string(t);
            for (int i = 0; i < 5; ++i) {
                const auto value = key + "-" + std::to_string(i);
                if (store.set(key, value) && store.get(key).value_or(std::nullopt) == value) ++good;
            }
            (void)store.remove(key);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
}

} // namespace

} // namespace secrets_peers_test
