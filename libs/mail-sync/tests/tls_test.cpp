// TLS set-up without a server: which hosts are server names, and the refusal that comes before any
// byte is sent.
#include "mail_sync/tls.hpp"

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "mail_sync/net.hpp"
#include "support.hpp"

namespace tls_test {

namespace {

using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;

TEST(IsServerName, Table) {
    for (const char* good :
         {"localhost", "mail.example.com", "mail.example.com.", "MAIL.Example.COM", "127.0.0.1", "::1",
          "2001:db8::1", "_imaps.example.com", "a-b.c", "xn--bcher-kva.de"})
        EXPECT_TRUE(mail_sync::tls::is_server_name(good)) << good;
    const std::string long_label = std::string(64, 'a') + ".com";
    for (const std::string& bad :
         {std::string(), std::string("."), std::string("mail..example.com"), std::string(".example.com"),
          std::string("-mail.example.com"), std::string("mail-.example.com"), std::string("mail example.com"),
          std::string("mäil.example.com"), std::string("1.2.3"), std::string("[::1]"), std::string("a:b"),
          std::string("mail.example.com.."), long_label})
        EXPECT_FALSE(mail_sync::tls::is_server_name(bad)) << bad;
    EXPECT_TRUE(mail_sync::tls::is_server_name(std::string(63, 'a') + ".com"));
}

TEST(Connector, BuildsAFreshConfigurationEachTime) {
    const auto a = mail_sync::tls::connector("h");
    const auto b = mail_sync::tls::connector("h");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(a->get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(a->get()), SSL_VERIFY_PEER);
}

asio::awaitable<std::expected<void, SyncError>> wrap_with(std::uint16_t port, std::string host) {
    auto socket = co_await mail_sync::net::connect("127.0.0.1", port);
    if (!socket) co_return std::unexpected(SyncError::Dropped{});
    auto tls = co_await mail_sync::tls::wrap(std::move(*socket), std::move(host));
    if (!tls) co_return std::unexpected(tls.error());
    co_return std::expected<void, SyncError>{};
}

TEST(Wrap, UnusableNameSendsNothingAndCloses) {
    FakeServer server(Script{});
    const auto r = mail_sync_testing::run(wrap_with(server.port(), "mail_server!"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SyncError(SyncError::Config{"\"mail_server!\" is not a valid server name."}));
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(server.trailing(), "");
}

} // namespace

} // namespace tls_test
