// DNS discovery against dnsmasq with the records of tests/peers/start.
#include "mail_sync/discover.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace discover_peers_test {

namespace {

using namespace mail_sync::discover;
using mail_sync::config::AuthKind;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync::config::ServerSuggestion;
using mail_sync::config::suggest_servers;

TEST(DiscoverPeers, AgainstDnsmasq) {
    const auto* p = mail_sync_testing::peers();
    // peers() gives null when the peers are not available. The assertion then ends the test with
    // the reason from peers_problem(), before p is dereferenced on the next line.
    ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
    const Options options{.dns_server = p->get("DNS_SERVER")};
    const auto tls = [](std::string host, std::uint16_t port) {
        return ServerConfig{host, port, Security::Tls};
    };
    struct Case {
        const char* address;
        std::optional<ServerSuggestion> expected;
    };
    // The rows for example.test take their ports from p, so they follow whatever ports the peers
    // run on. The googlemx and outlookmx rows compute the expected value from a gmail.com or
    // hotmail.com address, so a change to that provider's settings needs no edit here. For
    // nothing.test the expected result is the plain guess for its own domain.
    const Case cases[] = {
        {"alice@example.test",
         ServerSuggestion{tls("mail.example.test", p->port("IMAPS_PORT")),
                          ServerConfig{"mail.example.test", p->port("SUBMISSION_PORT"), Security::StartTls},
                          AuthKind::Password}},
        // priority 5 beats 10, then weight 20 beats 10
        {"ann@srvpick.test",
         ServerSuggestion{tls("heavy.srvpick.test", 9993),
                          ServerConfig{"smtp.srvpick.test", 587, Security::StartTls}, AuthKind::Password}},
        {"ann@imapsonly.test", ServerSuggestion{tls("imap.imapsonly.test", 993),
                                                tls("imap.imapsonly.test", 465), AuthKind::Password}},
        // no SRV: the MX with the lower preference; an SRV target "." counts as none
        {"ann@MXonly.test",
         ServerSuggestion{tls("mx1.mxonly.test", 993), tls("mx1.mxonly.test", 465), AuthKind::Password}},
        {"ann@notoffered.test", ServerSuggestion{tls("mx.notoffered.test", 993),
                                                 tls("mx.notoffered.test", 465), AuthKind::Password}},
        {"ann@googlemx.test", suggest_servers("ann@gmail.com")},
        {"ann@outlookmx.test", suggest_servers("ann@hotmail.com")},
        {"ann@nothing.test", suggest_servers("ann@nothing.test")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail_sync_testing::run(discover_servers(c.address, options)), c.expected) << c.address;

    // These lookups use the resolver directly, with fully qualified names that end in a dot. srv
    // hands back all three records for srvpick.test without choosing one; only the count is
    // compared, because DNS does not promise an answer order. mx does choose, and gives the single
    // preferred host.
    auto resolver = Resolver::create(options.dns_server);
    ASSERT_TRUE(resolver) << resolver.error();
    const auto records = mail_sync_testing::run(srv(*resolver, "_imaps._tcp.srvpick.test."));
    EXPECT_EQ(records.size(), 3U);
    EXPECT_EQ(mail_sync_testing::run(mx(*resolver, "mxonly.test.")), "mx1.mxonly.test");
}

} // namespace

} // namespace discover_peers_test
