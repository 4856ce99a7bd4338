// DNS discovery: the record rules as plain functions, and the whole lookup against the fake DNS
// server for what a real one will not produce (answer order, capitals and final dots, the root target,
// port 0, the null MX, a server that never answers).
#include "mail_sync/discover.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "fake_dns.hpp"
#include "support.hpp"

namespace discover_test {

namespace {

using namespace std::chrono_literals;
using namespace mail_sync::discover;
using mail_sync::config::AuthKind;
using mail_sync::config::Security;
using mail_sync::config::ServerConfig;
using mail_sync::config::ServerSuggestion;
using mail_sync_testing::FakeDns;
using mail_sync_testing::FakeRecord;
using T = FakeRecord::Type;

// Expected value whenever one host serves for both directions: IMAP on 993 and SMTP on 465, both
// with TLS from the first byte. The tests use it for a host taken from an MX record as well as for
// the guessed "mail." host.
ServerSuggestion both(std::string host) {
    return ServerSuggestion{ServerConfig{host, 993, Security::Tls}, ServerConfig{host, 465, Security::Tls},
                            AuthKind::Password};
}

TEST(DiscoverRules, CleanHostAndProvider) {
    // Both final dots go, not just one, and capitals are folded. The root name "." therefore
    // becomes an empty string, which best_srv below treats as no target.
    EXPECT_EQ(clean_host("Mail.Example.COM.."), "mail.example.com");
    EXPECT_EQ(clean_host("."), "");
    struct Case {
        const char* host;
        MxProvider provider;
    };
    // A provider matches only on a whole label boundary below its domain. The bare google.com and
    // outlook.com stay Other, and notgoogle.com catches a match that compares the ending without
    // the dot before it.
    const Case cases[] = {
        {"aspmx.l.google.com.", MxProvider::Google},
        {"ALT1.ASPMX.L.GOOGLE.COM", MxProvider::Google},
        {"mx.googlemail.com", MxProvider::Google},
        {"example-com.mail.protection.outlook.com", MxProvider::Microsoft},
        {"mx.office365.com", MxProvider::Microsoft},
        {"google.com", MxProvider::Other},
        {"outlook.com", MxProvider::Other},
        {"notgoogle.com", MxProvider::Other},
        {"mx.example.com", MxProvider::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_from_mx(c.host), c.provider) << c.host;
}

TEST(DiscoverRules, BestSrv) {
    // The fields are target, priority, weight and port. b beats a because priority 5 is lower than
    // 10; c beats b at equal priority because weight 20 is higher than 1.
    const SrvRecord a{"a", 10, 1, 993}, b{"b", 5, 1, 993}, c{"c", 5, 20, 993}, d{"d", 5, 20, 994};
    EXPECT_EQ(best_srv({a, b}), b);
    EXPECT_EQ(best_srv({b, c}), c);
    EXPECT_EQ(best_srv({c, d}), c); // a full tie keeps the earlier record
    // A root target, an empty target and port 0 each make a record unusable, so nothing is left to
    // pick.
    EXPECT_EQ(best_srv({SrvRecord{".", 0, 0, 993}, SrvRecord{"", 0, 0, 993}, SrvRecord{"x", 0, 0, 0}}),
              std::nullopt);
    // x has priority 0 and would beat a's 10 on rank, so unusable records must be dropped before
    // the ranking, not after it.
    EXPECT_EQ(best_srv({SrvRecord{"x", 0, 0, 0}, a}), a);
    EXPECT_EQ(best_srv({}), std::nullopt);
}

TEST(DiscoverRules, FromRecords) {
    const std::vector<SrvRecord> none;
    const std::vector<SrvRecord> imaps{{"imap.example.com", 0, 1, 993}};
    const std::vector<SrvRecord> tls{{"smtp.example.com", 0, 1, 465}};
    const std::vector<SrvRecord> starttls{{"submit.example.com", 0, 1, 587}};
    // With an IMAPS record present the MX host is ignored, and the TLS submission record on 465 is
    // taken ahead of the STARTTLS one on 587.
    EXPECT_EQ(from_records(imaps, tls, starttls, "mx.other.com"),
              (ServerSuggestion{ServerConfig{"imap.example.com", 993, Security::Tls},
                                ServerConfig{"smtp.example.com", 465, Security::Tls}, AuthKind::Password}));
    EXPECT_EQ(from_records(imaps, none, starttls, std::nullopt)->smtp,
              (ServerConfig{"submit.example.com", 587, Security::StartTls}));
    // Without any submission record the IMAP host is reused for SMTP on port 465.
    EXPECT_EQ(from_records(imaps, none, none, std::nullopt)->smtp,
              (ServerConfig{"imap.example.com", 465, Security::Tls}));
    // Submission records alone do not count: without an IMAPS record the MX host is used for both
    // directions, in its cleaned form.
    EXPECT_EQ(from_records(none, tls, starttls, "MX.Company.Example."), both("mx.company.example"));
    EXPECT_EQ(from_records(none, none, none, "aspmx.l.google.com"),
              mail_sync::config::suggest_servers("a@gmail.com"));
    EXPECT_EQ(from_records(none, none, none, "x.mail.protection.outlook.com")->auth, AuthKind::Microsoft);
    // Neither IMAPS nor MX leaves no result here; the guess is made by discover_servers, not by
    // this function.
    EXPECT_EQ(from_records(none, tls, starttls, std::nullopt), std::nullopt);
}

TEST(Discover, AnswerOrderAndCleaning) {
    // The two records at 5/20 tie, so the one answered first must win. The portless record has
    // priority 1 and would beat both if port 0 were not ruled out, and the MX must not matter once
    // an SRV is found.
    FakeDns dns({
        {"_imaps._tcp.corp.test", T::srv, 5, 20, 993, "First.Corp.TEST."},
        {"_imaps._tcp.corp.test", T::srv, 5, 20, 993, "second.corp.test"},
        {"_imaps._tcp.corp.test", T::srv, 1, 0, 0, "portless.corp.test"},
        {"_submission._tcp.corp.test", T::srv, 0, 1, 587, "Submit.Corp.Test."},
        {"corp.test", T::mx, 10, 0, 0, "mx.corp.test"},
    });
    const auto s = mail_sync_testing::run(discover_servers("ann@Corp.Test", {.dns_server = dns.address()}));
    EXPECT_EQ(
        s, (ServerSuggestion{ServerConfig{"first.corp.test", 993, Security::Tls},
                             ServerConfig{"submit.corp.test", 587, Security::StartTls}, AuthKind::Password}));
}

TEST(Discover, SrvAndMxOnTheirOwn) {
    FakeDns dns({
        {"_imaps._tcp.corp.test", T::srv, 0, 1, 993, "."},
        {"_imaps._tcp.corp.test", T::srv, 3, 4, 995, "Imap.Corp.Test."},
        {"corp.test", T::mx, 20, 0, 0, "b.corp.test"},
        {"corp.test", T::mx, 10, 0, 0, "z.corp.test"},
        {"corp.test", T::mx, 10, 0, 0, "y.corp.test"},
        {"corp.test", T::mx, 0, 0, 0, "."},
        {"null.test", T::mx, 0, 0, 0, "."},
    });
    auto resolver = Resolver::create(dns.address());
    ASSERT_TRUE(resolver) << resolver.error();
    // srv cleans the names but filters nothing: the root target comes back as an empty string, and
    // leaving it out is the job of best_srv.
    EXPECT_EQ(mail_sync_testing::run(srv(*resolver, "_imaps._tcp.corp.test.")),
              (std::vector<SrvRecord>{{"", 0, 1, 993}, {"imap.corp.test", 3, 4, 995}}));
    EXPECT_EQ(mail_sync_testing::run(srv(*resolver, "_imaps._tcp.unknown.test.")), std::vector<SrvRecord>{});
    // The "." entry has the lowest preference, 0, yet must not win. Between the two at 10, y is
    // expected although z is listed first, so a tie is not settled by answer order as it is in
    // best_srv.
    EXPECT_EQ(mail_sync_testing::run(mx(*resolver, "corp.test.")), "y.corp.test");
    EXPECT_EQ(mail_sync_testing::run(mx(*resolver, "null.test.")), std::nullopt);
}

TEST(Discover, FallsBackToTheGuess) {
    // The first record has a nonzero port, so its root target alone must rule it out.
    FakeDns dns({
        {"_imaps._tcp.dot.test", T::srv, 0, 0, 1, "."}, // not offered: the MX decides
        {"dot.test", T::mx, 10, 0, 0, "mx.dot.test"},
        {"null.test", T::mx, 0, 0, 0, "."},
        {"_imaps._tcp.bad.test", T::srv, 0, 1, 993, "under_score.bad.test"}, // fails the setting check
    });
    const auto at = [&](const char* address) {
        return mail_sync_testing::run(discover_servers(address, {.dns_server = dns.address()}));
    };
    EXPECT_EQ(at("ann@dot.test"), both("mx.dot.test"));
    EXPECT_EQ(at("ann@null.test"), both("mail.null.test"));
    // The host name is rejected after it was found, and with no MX to turn to the result is the
    // guess, not an error or an empty value.
    EXPECT_EQ(at("ann@bad.test"), both("mail.bad.test"));
    EXPECT_EQ(at("ann@nothing.test"), both("mail.nothing.test"));
    // Without a usable address there is no domain to guess from, so this is the one case here that
    // yields nothing.
    EXPECT_EQ(at("not an address"), std::nullopt);
}

TEST(Discover, KnownProviderAsksNothing) {
    FakeDns dns({});
    // The options still point at the fake server, so a needless lookup would show up in its
    // question count.
    const auto s = mail_sync_testing::run(discover_servers("ann@gmail.com", {.dns_server = dns.address()}));
    EXPECT_EQ(s, mail_sync::config::suggest_servers("ann@gmail.com"));
    EXPECT_EQ(dns.questions(), 0);
}

TEST(Discover, SilentServerGivesTheGuessInTime) {
    // c-ares alone gives a silent server three tries of 1.5 s and more before it gives up; the limit is
    // shorter than one try, and the bound lies between the two, so a busy machine still tells them apart.
    constexpr auto LIMIT = 1s;
    FakeDns dns({}, /*silent=*/true);
    const auto start = std::chrono::steady_clock::now();
    const auto s = mail_sync_testing::run(
        discover_servers("ann@quiet.test", {.dns_server = dns.address(), .limit = LIMIT}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s, both("mail.quiet.test"));
    // Returning sooner than the limit would mean the lookup failed early instead of waiting for
    // answers, and the guess alone would not reveal that.
    EXPECT_GE(took, LIMIT);
    EXPECT_LT(took, 4s);
    // All four were asked together, within the limit; the fake's thread may count the last a little later.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         dns.questions() < 4 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // Four matches the inputs of from_records: three SRV lists and the MX. It is a lower bound, so
    // a repeated query does not fail the test, and the wait above ends after ten seconds even if
    // the count is never reached.
    EXPECT_GE(dns.questions(), 4);
}

} // namespace

} // namespace discover_test
