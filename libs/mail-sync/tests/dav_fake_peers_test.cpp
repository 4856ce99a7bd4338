// The CalDAV/CardDAV transport and XML requests against the scripted fake server over https (with the
// test servers' throwaway CA), for what a real server will not do on cue: redirect chains, 303 to a
// REPORT, another host, http targets, 3xx without Location, 401/403/404/412/500/507, bodies at and
// past the 32 MiB cap, invalid UTF-8, a stall past the time limit, an untrusted certificate, and
// multiget batches. Each test checks the requests the server read.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "imap_testing.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace dav_fake_peers_test {

namespace {

using namespace std::chrono_literals;
using mail_sync::dav::DavClient;
using mail_sync::dav::DavLogin;
using mail_sync::dav::DavReply;
using mail_sync::dav::Headers;
using mail_sync::dav::Url;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Script;
using mail_sync_testing::ServerTls;
namespace dav = mail_sync::dav;

constexpr const char* PASSWORD = mail_sync_testing::DAV_FAKE_PASSWORD;
// "Basic " + Base64("ann@example.test:s3cret-pass")
constexpr const char* AUTHORIZATION = "Authorization: Basic YW5uQGV4YW1wbGUudGVzdDpzM2NyZXQtcGFzcw==\r\n";

std::string http(std::string_view status, std::string_view headers = "", std::string_view body = "") {
    return mail_sync_testing::http_reply(status, headers, body);
}

std::string redirect(std::string_view status, std::string_view location) {
    return http(status, fmt::format("Location: {}\r\n", location));
}

const std::string MULTISTATUS = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href>"
                                "</d:response></d:multistatus>";

class DavFake : public mail_sync_testing::DavFakeTest {
protected:
    dav::Result<DavReply> send(std::string method, std::string url, Headers headers = {},
                               std::optional<std::string> body = std::nullopt) {
        auto parsed = Url::parse(url);
        EXPECT_TRUE(parsed.has_value()) << url;
        return mail_sync_testing::run(
            client->send(std::move(method), std::move(*parsed), std::move(headers), std::move(body)));
    }
};

using mail_sync_testing::request_lines;

TEST_F(DavFake, RequestAsSent) {
    FakeServer server(Script().read_request().send(http("207 Multi-Status", "X-Thing: a\r\n", MULTISTATUS)),
                      tls());
    const auto r = mail_sync_testing::run(
        client->xml_request("PROPFIND", *Url::parse(base(server) + "/dav/"), "1", "<x/>"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->first.text(), base(server) + "/dav/");
    ASSERT_EQ(r->second.size(), 1u);
    EXPECT_EQ(r->second[0].href, "/a");
    client.reset(); // its idle handle keeps the connection open
    ASSERT_TRUE(server.wait_closed());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_TRUE(req.starts_with("PROPFIND /dav/ HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find(AUTHORIZATION), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nUser-Agent: Tovik Mail\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nDepth: 1\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\ncontent-type: application/xml; charset=utf-8\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nContent-Length: 4\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("Expect"), std::string::npos) << req;
    EXPECT_TRUE(req.ends_with("\r\n\r\n<x/>")) << req;
    EXPECT_EQ(server.problems(), std::vector<std::string>{});
}

TEST_F(DavFake, RedirectsRepeatTheRequest) {
    // 301 to a path, 303 to a REPORT, 307 with an empty Location (the same URL again), then the answer;
    // each hop carries the method, headers, body and login of the first.
    FakeServer server(Script()
                          .read_request()
                          .send(redirect("301 Moved Permanently", "/moved/"))
                          .read_request()
                          .send(redirect("303 See Other", "again?x=1"))
                          .read_request()
                          .send(http("307 Temporary Redirect", "Location:\r\n"))
                          .read_request()
                          .send(http("207 Multi-Status", "", MULTISTATUS)),
                      tls());
    const auto r =
        send("REPORT", base(server) + "/start", {{"Depth", "1"}, {"Content-Type", "text/xml"}}, "<q/>");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 207);
    EXPECT_EQ(r->url.text(), base(server) + "/moved/again?x=1");
    EXPECT_EQ(r->body, MULTISTATUS);
    client.reset(); // its idle handle keeps the connection open
    ASSERT_TRUE(server.wait_closed());
    EXPECT_EQ(
        request_lines(server),
        (std::vector<std::string>{"REPORT /start HTTP/1.1", "REPORT /moved/ HTTP/1.1",
                                  "REPORT /moved/again?x=1 HTTP/1.1", "REPORT /moved/again?x=1 HTTP/1.1"}));
    for (const auto& req : server.requests()) {
        EXPECT_NE(req.find(AUTHORIZATION), std::string::npos);
        EXPECT_NE(req.find("\r\nDepth: 1\r\n"), std::string::npos);
        EXPECT_NE(req.find("\r\nContent-Type: text/xml\r\n"), std::string::npos);
        EXPECT_TRUE(req.ends_with("\r\n\r\n<q/>"));
    }
}

TEST_F(DavFake, RedirectToAnotherPortAndUpperCaseHost) {
    FakeServer second(Script().read_request().send(http("200 OK", "", "done")), tls());
    FakeServer first(Script().read_request().send(
                         redirect("302 Found", fmt::format("https://LOCALHOST:{}/there", second.port()))),
                     tls());
    const auto r = send("PROPFIND", base(first, "localhost") + "/here");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->url.text(), base(second, "localhost") + "/there");
    EXPECT_EQ(r->body, "done");
    EXPECT_EQ(request_lines(second), std::vector<std::string>{"PROPFIND /there HTTP/1.1"});
    EXPECT_NE(second.requests().at(0).find(AUTHORIZATION), std::string::npos);
}

TEST_F(DavFake, RedirectRefusals) {
    struct Case {
        std::string reply;
        std::string error; // with {other} for the second server's port
        bool other_gets_nothing;
    };
    FakeServer other(Script().read_request().send(http("200 OK")), tls());
    const auto port = other.port();
    const std::vector<Case> cases = {
        {redirect("301 Moved Permanently", fmt::format("https://localhost:{}/", port)),
         "the server sent Tovik Mail to another site (localhost); not following it with your password", true},
        {redirect("308 Permanent Redirect", fmt::format("http://127.0.0.1:{}/plain", port)),
         fmt::format(
             "http://127.0.0.1:{}/plain isn't a secure (https) address, so Tovik Mail won't send your "
             "password to it.",
             port),
         true},
        {http("304 Not Modified"), "the mail server reported an error: the server redirected nowhere", true},
        {http("302 Found", "Location: /caf\xC3\xA9\r\n"),
         "the mail server reported an error: the server redirected nowhere", true},
        {redirect("302 Found", "https://[::1/"),
         "the mail server reported an error: the server redirected nowhere", true},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().read_request().send(c.reply), tls());
        const auto r = send("PROPFIND", base(server) + "/");
        ASSERT_FALSE(r.has_value()) << c.reply;
        EXPECT_EQ(r.error().message(), c.error) << c.reply;
        EXPECT_EQ(server.requests().size(), 1u) << c.reply;
    }
    EXPECT_FALSE(other.connected());
}

TEST_F(DavFake, FiveRedirectsAreFollowedNotSix) {
    Script five, six;
    for (int i = 0; i < 5; ++i) five.read_request().send(redirect("302 Found", fmt::format("/r{}", i)));
    five.read_request().send(http("207 Multi-Status", "", MULTISTATUS));
    for (int i = 0; i < 6; ++i) six.read_request().send(redirect("302 Found", fmt::format("/r{}", i)));
    FakeServer ok(five, tls());
    const auto r = send("PROPFIND", base(ok) + "/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->url.path(), "/r4");
    EXPECT_EQ(ok.requests().size(), 6u);

    FakeServer loop(six, tls());
    const auto again = send("PROPFIND", base(loop) + "/");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), SyncError::Protocol{"the server redirected too many times"});
    client.reset();
    ASSERT_TRUE(loop.wait_closed());
    EXPECT_EQ(loop.requests().size(), 6u);
    EXPECT_EQ(loop.trailing(), "");
}

TEST_F(DavFake, RedirectBodyIsNotRead) {
    // The 3xx body is left unread, so the connection is given up and the next hop opens another.
    FakeServer server(Script()
                          .read_request()
                          .send(http("301 Moved Permanently", "Location: /b\r\n", std::string(2000, 'x')))
                          .accept()
                          .read_request()
                          .send(http("404 Not Found", "", "gone")),
                      tls());
    const auto r = send("DELETE", base(server) + "/a");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "gone");
    EXPECT_EQ(request_lines(server), (std::vector<std::string>{"DELETE /a HTTP/1.1", "DELETE /b HTTP/1.1"}));
}

TEST_F(DavFake, StatusesComeBackOrRefuseTheLogin) {
    for (const auto* status : {"401 Unauthorized", "403 Forbidden"}) {
        FakeServer server(Script().read_request().send(http(status, "WWW-Authenticate: Basic\r\n", "no")),
                          tls());
        std::optional<dav::Result<DavReply>> got;
        // Nothing is written to standard error, the password least of all.
        EXPECT_EQ(mail_sync_testing::stderr_of([&] { got = send("PROPFIND", base(server) + "/"); }), "");
        const auto& r = *got;
        ASSERT_FALSE(r.has_value()) << status;
        EXPECT_EQ(r.error(), SyncError::Auth{}) << status;
        EXPECT_EQ(server.requests().size(), 1u); // no other credentials are tried
    }
    for (const auto* status : {"404 Not Found", "412 Precondition Failed", "500 Internal Server Error",
                               "507 Insufficient Storage"}) {
        FakeServer server(Script().read_request().send(http(status, "ETag: \"x\"\r\n", "why")), tls());
        const auto r = send("PUT", base(server) + "/a.ics", {{"If-Match", "\"x\""}}, "BEGIN:VCALENDAR");
        ASSERT_TRUE(r.has_value()) << status << r.error();
        EXPECT_EQ(std::to_string(r->status), std::string(status).substr(0, 3));
        EXPECT_EQ(dav::header(r->headers, "etag"), "\"x\"");
        EXPECT_EQ(r->body, "why");
        // xml_request names the status and the method.
        FakeServer again(Script().read_request().send(http(status)), tls());
        const auto x = mail_sync_testing::run(
            client->xml_request("PROPFIND", *Url::parse(base(again) + "/"), "0", "<x/>"));
        ASSERT_FALSE(x.has_value());
        EXPECT_EQ(x.error(), SyncError::Protocol{fmt::format("the server answered {} to PROPFIND", status)});
    }
    FakeServer ok(Script().read_request().send(http("200 OK", "", MULTISTATUS)), tls());
    const auto x =
        mail_sync_testing::run(client->xml_request("PROPFIND", *Url::parse(base(ok) + "/"), "0", "<x/>"));
    EXPECT_EQ(x.error(), SyncError::Protocol{"the server answered 200 OK to PROPFIND"});
    EXPECT_EQ(dav::status_text(599), "599 <unknown status code>");
}

TEST_F(DavFake, BodyCap) {
    const auto chunked = [](std::size_t n) {
        std::string out = "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk(1 << 20, 'c');
        for (std::size_t left = n; left > 0;) {
            const auto size = std::min(left, chunk.size());
            out += fmt::format("{:x}\r\n{}\r\n", size, std::string_view(chunk).substr(0, size));
            left -= size;
        }
        return out + "0\r\n\r\n";
    };
    const std::string exact(dav::MAX_REPLY_BODY, 'b');
    {
        FakeServer server(Script().read_request().send(http("207 Multi-Status", "", exact)), tls());
        const auto r = send("REPORT", base(server) + "/");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->body.size(), dav::MAX_REPLY_BODY);
    }
    for (const auto& reply : {http("207 Multi-Status", "", exact + "b"), chunked(dav::MAX_REPLY_BODY + 1)}) {
        FakeServer server(Script().read_request().send(reply), tls());
        const auto r = send("REPORT", base(server) + "/");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), SyncError::Protocol{"the server's reply was too large"});
    }
}

TEST_F(DavFake, InvalidUtf8IsReplaced) {
    FakeServer server(Script().read_request().send(http("200 OK", "", "a\xFF\xC3(b\xE2\x82")), tls());
    const auto r = send("OPTIONS", base(server) + "/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->body, "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

TEST_F(DavFake, StallRunsOutOfTime) {
    // The stall is far longer than the limit, and the bound between them, so that a busy machine
    // still tells the limit's end from the server's.
    constexpr auto STALL = 30s;
    mail_sync_testing::shorten_timeout(*client, 1s);
    // Headers and half the body, then nothing: the limit covers the body too.
    FakeServer server(Script()
                          .read_request()
                          .send("HTTP/1.1 207 Multi-Status\r\nContent-Length: 10\r\n\r\nhalf")
                          .pause(STALL),
                      tls());
    const auto started = std::chrono::steady_clock::now();
    const auto r = send("PROPFIND", base(server) + "/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SyncError::Timeout{"127.0.0.1"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, STALL / 2);
}

TEST_F(DavFake, ConnectionFailures) {
    // A port that nothing listens on.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto closed = probe.local_endpoint().port();
    probe.close();
    const auto refused = send("PROPFIND", fmt::format("https://127.0.0.1:{}/", closed));
    ASSERT_FALSE(refused.has_value());
    const auto* c = refused.error().get_if<SyncError::Connect>();
    ASSERT_NE(c, nullptr) << refused.error();
    EXPECT_EQ(c->host, "127.0.0.1");
    EXPECT_EQ(c->port, closed);
    EXPECT_EQ(c->reason,
              "the server refused the connection. The port may be wrong, or a firewall is blocking it");
    const auto no_port = send("PROPFIND", "https://127.0.0.1/");
    ASSERT_FALSE(no_port.has_value());
    ASSERT_TRUE(no_port.error().is<SyncError::Connect>()) << no_port.error();
    EXPECT_EQ(no_port.error().get_if<SyncError::Connect>()->port, 443);

    // An untrusted certificate is a failure to connect, not a protocol error.
    FakeServer untrusted(Script().read_request(), tls("untrusted"));
    const auto r = send("PROPFIND", base(untrusted) + "/");
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<SyncError::Connect>()) << r.error();
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_EQ(r.error().message().find(PASSWORD), std::string::npos);

    // http is refused before anything is sent.
    const auto plain = send("PROPFIND", "http://127.0.0.1:1/x");
    EXPECT_EQ(plain.error(),
              SyncError::Config{"http://127.0.0.1:1/x isn't a secure (https) address, so Tovik "
                                "Mail won't send your password to it."});
    // Upper case in the scheme is still https.
    EXPECT_TRUE(dav::check_scheme(*Url::parse("HTTPS://h.test/")).has_value());
}

TEST_F(DavFake, InvalidRequestsAreRefusedBeforeSending) {
    const auto url = *Url::parse("https://127.0.0.1:1/");
    const auto bad_method = mail_sync_testing::run(client->xml_request("PROP FIND", url, "1", ""));
    EXPECT_EQ(bad_method.error(), SyncError::Invalid{"invalid HTTP method"});
    const auto bad_depth = mail_sync_testing::run(client->xml_request("PROPFIND", url, "1\r\nX: y", ""));
    EXPECT_EQ(bad_depth.error(), SyncError::Invalid{"invalid HTTP header value"});
    const auto bad_name = send("PUT", url.text(), {{"If Match", "x"}});
    EXPECT_EQ(bad_name.error(), SyncError::Invalid{"invalid HTTP header name"});
}

TEST_F(DavFake, LoginPrintsWithoutThePassword) {
    const DavLogin login{"ann@example.test", PASSWORD};
    std::ostringstream out;
    out << login;
    EXPECT_EQ(out.str(), "DavLogin { username: \"ann@example.test\", .. }");
    EXPECT_EQ(fmt::format("{}", login), out.str());
}

std::string member(std::string_view href, std::string_view rest = "") {
    return fmt::format("<d:response><d:href>{}</d:href>{}</d:response>", href, rest);
}

TEST_F(DavFake, ListingGivesCanonicalMembers) {
    const std::string body =
        "<d:multistatus xmlns:d=\"DAV:\">" + member("/dav/books/main") + member("/dav/books/main/") +
        member("/dav/books/main/old/") +
        member("/dav/books/main/a.vcf", "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                                        "</d:prop></d:propstat>") +
        member("c%40x.vcf") + member("https://other.test/dav/books/main/d.vcf") +
        member("/dav/books/main/e.vcf", "<d:status>HTTP/1.1 404 Not Found</d:status>") +
        member("/dav/books/main/f/", "") + "</d:multistatus>";
    FakeServer listing(Script().read_request().send(http("207 Multi-Status", "", body)), tls());
    const auto collection = *Url::parse(base(listing) + "/dav/books/main/");
    const auto r = mail_sync_testing::run(client->list_resources(collection));
    ASSERT_TRUE(r.has_value()) << r.error();
    // "c%40x.vcf" resolves against the collection, its escape kept; other origins are left out.
    EXPECT_EQ(*r, (std::vector<dav::Member>{{"/dav/books/main/a.vcf", "\"1\""},
                                            {"/dav/books/main/c%40x.vcf", std::nullopt}}));
    const auto req = listing.requests().at(0);
    EXPECT_TRUE(req.starts_with("PROPFIND /dav/books/main/ HTTP/1.1\r\n"));
    EXPECT_NE(req.find("\r\nDepth: 1\r\n"), std::string::npos);
    EXPECT_TRUE(req.ends_with(std::string(dav::MEMBER_LISTING_BODY)));
}

TEST_F(DavFake, MultigetBatchesAndMatchesHrefs) {
    std::vector<std::string> hrefs;
    for (int i = 0; i < 120; ++i) hrefs.push_back(fmt::format("/cal/e{}&<.ics", i));
    const auto answer = [&](int from, int to) {
        std::string body = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
        for (int i = from; i < to; ++i)
            body += member(fmt::format("/cal/e{}&amp;&lt;.ics", i),
                           fmt::format("<d:propstat><d:prop><d:getetag>\"{}\"</d:getetag><c:calendar-data>D{}"
                                       "</c:calendar-data></d:prop></d:propstat>",
                                       i, i));
        // Not asked for, and answered without data: neither gives a card.
        body += member("/cal/unasked.ics", "<c:calendar-data>x</c:calendar-data>");
        body += member("/cal/e0&amp;&lt;.ics", "<d:status>HTTP/1.1 404 Not Found</d:status>");
        return http("207 Multi-Status", "", body + "</d:multistatus>");
    };
    FakeServer server(Script()
                          .read_request()
                          .send(answer(0, 50))
                          .accept()
                          .read_request()
                          .send(answer(50, 100))
                          .accept()
                          .read_request()
                          .send(answer(100, 120)),
                      tls());
    const auto collection = *Url::parse(base(server) + "/cal/");
    const auto r = mail_sync_testing::run(
        client->multiget(collection, hrefs, dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 120u);
    // The card carries the canonical href, where a raw "<" is escaped.
    EXPECT_EQ(r->at(7), (dav::RemoteCard{"/cal/e7&%3C.ics", "\"7\"", "D7"}));
    EXPECT_EQ(r->at(119).href, "/cal/e119&%3C.ics");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto count = [](const std::string& s) {
        std::size_t n = 0;
        for (auto at = s.find("<d:href>"); at != std::string::npos; at = s.find("<d:href>", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(requests[0]), 50u);
    EXPECT_EQ(count(requests[1]), 50u);
    EXPECT_EQ(count(requests[2]), 20u);
    EXPECT_NE(requests[0].find("<d:href>/cal/e0&amp;&lt;.ics</d:href>"), std::string::npos);
    EXPECT_TRUE(requests[2].starts_with("REPORT /cal/ HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[2].ends_with(std::string(dav::CALENDAR_MULTIGET_CLOSE)));
    EXPECT_EQ(mail_sync_testing::run(
                  client->multiget(collection, {}, dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE))
                  ->size(),
              0u);
}

TEST_F(DavFake, MultigetFailsWholeOnAFailingBatch) {
    std::vector<std::string> hrefs(60, "/cal/a.ics");
    FakeServer server(Script()
                          .read_request()
                          .send(http("207 Multi-Status", "", MULTISTATUS))
                          .accept()
                          .read_request()
                          .send(http("507 Insufficient Storage")),
                      tls());
    const auto r = mail_sync_testing::run(client->multiget(*Url::parse(base(server) + "/cal/"), hrefs,
                                                           dav::ADDRESSBOOK_MULTIGET_OPEN,
                                                           dav::ADDRESSBOOK_MULTIGET_CLOSE));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SyncError::Protocol{"the server answered 507 Insufficient Storage to REPORT"});
}

} // namespace

} // namespace dav_fake_peers_test
