// Discovery of calendars and address books against the scripted fake server over https, for what
// Radicale will not answer on cue: a well-known URI redirected to a DAV root, principals and home sets
// written oddly (several responses, empty hrefs, two home-set hrefs, unresolvable), on another host or
// over http, listings with absolute hrefs and foreign entries, and failures at each of the three
// requests. Each test checks the requests the server read and that nothing went elsewhere.
#include <gtest/gtest.h>

#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace dav_discovery_fake_peers_test {

namespace {

using mail_sync::dav::Url;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::multistatus;
using mail_sync_testing::request_lines;
using mail_sync_testing::Script;
namespace dav = mail_sync::dav;

using DavDiscoveryFake = mail_sync_testing::DavFakeTest;

std::string ms207(const std::vector<std::string>& responses) {
    return http_reply("207 Multi-Status", "", multistatus(responses));
}

// Both arguments go in as raw XML without escaping. The d prefix is not declared here, so the
// element can be read only inside a wrapper that declares it.
std::string response(std::string_view href, std::string_view props = "") {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop>{}</d:prop>"
                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
                       href, props);
}

// The response itself is for "/", whatever the principal's address. The tested href is the nested
// one, and it may be empty, relative or absolute.
std::string principal(std::string_view href) {
    return response(
        "/", fmt::format("<d:current-user-principal><d:href>{}</d:href></d:current-user-principal>", href));
}

// Takes finished href elements, not bare text, so a test can give two of them or one that is
// empty. The prefix is declared on the element itself, so it can stand next to an address book
// home set in one response.
std::string calendar_home(std::string_view hrefs) {
    return fmt::format("<cal:calendar-home-set xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">{}"
                       "</cal:calendar-home-set>",
                       hrefs);
}

std::string book_home(std::string_view href) {
    return fmt::format("<card:addressbook-home-set xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><d:href>{}"
                       "</d:href></card:addressbook-home-set>",
                       href);
}

// Each reply on a connection of its own, as discovery's requests are separate sends.
Script replies(const std::vector<std::string>& each) {
    // The script begins on a connection already accepted, so only the replies after the first need
    // an accept: three replies make two accepts. A client that reused its connection would not fit
    // this script.
    Script s;
    for (std::size_t i = 0; i < each.size(); ++i) {
        if (i > 0) s.accept();
        s.read_request().send(each[i]);
    }
    return s;
}

dav::Result<dav::Listing> discover(const dav::DavClient& client, const Url& start,
                                   const dav::DiscoveryService& service) {
    // Runs the coroutine to its end, so the tests can treat discovery as a plain call that returns
    // a listing or an error.
    return mail_sync_testing::run(client.home_collections(start, service));
}

TEST_F(DavDiscoveryFake, WholeChainOnTheImapHost) {
    // The IMAP host on port 443, reached through the test seam under the name its certificate carries.
    const std::string listing_body = multistatus({
        response("/dav/cal/ann/", "<d:resourcetype><d:collection/></d:resourcetype>"),
        response("https://MAIL.example.test/dav/cal/ann/work/",
                 "<d:resourcetype><d:collection/><C:calendar xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/>"
                 "</d:resourcetype><d:displayname>Work</d:displayname>"
                 "<x:calendar-color xmlns:x=\"http://apple.com/ns/ical/\">#00FF00</x:calendar-color>"
                 "<C:supported-calendar-component-set xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                 "<C:comp name=\"vevent\"/></C:supported-calendar-component-set>"),
        response("tasks/", "<d:resourcetype><C:calendar xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/>"
                           "</d:resourcetype><C:supported-calendar-component-set "
                           "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><C:comp name=\"VTODO\"/>"
                           "</C:supported-calendar-component-set>"),
        response("plain/", "<d:resourcetype><C:calendar xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/>"
                           "</d:resourcetype>"),
        response("https://other.test/dav/cal/ann/stolen/",
                 "<d:resourcetype><C:calendar xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/></d:resourcetype>"),
    });
    // There is no accept between the 301 and the next read because a redirect is followed on the
    // same connection. Each later step of discovery opens a new one. The relative principal
    // "principals/ann/" becomes /dav/principals/ann/ only if it is resolved against /dav/, not
    // against the well-known address.
    FakeServer server(
        Script()
            .read_request()
            .send(http_reply("301 Moved Permanently", "Location: /dav/\r\n"))
            .read_request()
            .send(ms207({response("/dav/"), principal("principals/ann/")}))
            .accept()
            .read_request()
            .send(ms207({response("/dav/principals/ann/", calendar_home("<d:href>/dav/cal/first/</d:href>"
                                                                        "<d:href>/dav/cal/ann/</d:href>") +
                                                              book_home("/dav/card/ann/"))}))
            .accept()
            .read_request()
            .send(http_reply("207 Multi-Status", "", listing_body)),
        tls());
    // Maps the public name and port to the fake server's real port, so the URLs under test carry
    // no port and look as they would in use.
    mail_sync_testing::connect_to(*client, "mail.example.test", 443, server.port());
    auto listing = discover(*client, *Url::parse("https://mail.example.test/"), dav::CALDAV_SERVICE);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(listing->first.text(), "https://mail.example.test/dav/cal/ann/");
    // The listing keeps all five responses, foreign host included; choosing among them is left to
    // calendar_collections. This has to be checked before the listing is moved from below.
    EXPECT_EQ(listing->second.size(), 5u);
    // Two of the five remain. The home itself is a plain collection, "tasks/" supports only VTODO,
    // and "stolen/" is on another host. "work/" stays although its host is in capitals and its
    // component name in lower case, and "plain/" stays because naming no components does not rule
    // out events.
    EXPECT_EQ(
        dav::calendar_collections(std::move(*listing)),
        (std::vector<dav::CalendarCollection>{
            {*Url::parse("https://mail.example.test/dav/cal/ann/work/"), "Work", "#00FF00"},
            {*Url::parse("https://mail.example.test/dav/cal/ann/plain/"), std::nullopt, std::nullopt}}));

    // The principal resolves against the redirect's target, the second home-set href is the one kept.
    EXPECT_EQ(request_lines(server),
              (std::vector<std::string>{"PROPFIND /.well-known/caldav HTTP/1.1", "PROPFIND /dav/ HTTP/1.1",
                                        "PROPFIND /dav/principals/ann/ HTTP/1.1",
                                        "PROPFIND /dav/cal/ann/ HTTP/1.1"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The principal body appears twice because the request is sent again in full, with the same
    // method and body, to the redirect's target.
    const std::string bodies[] = {std::string(dav::PRINCIPAL_BODY), std::string(dav::PRINCIPAL_BODY),
                                  std::string(dav::HOME_SETS_BODY),
                                  std::string(dav::COLLECTION_LISTING_BODY)};
    // Only the last request asks for children. The earlier ones want properties of the resource
    // itself, so they use depth 0.
    const char* depths[] = {"0", "0", "0", "1"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& req = requests[i];
        // The host is expected without a port, as 443 is the default for https.
        EXPECT_NE(req.find("\r\nHost: mail.example.test\r\n"), std::string::npos) << req;
        EXPECT_NE(req.find(fmt::format("\r\nDepth: {}\r\n", depths[i])), std::string::npos) << req;
        EXPECT_NE(req.find("\r\ncontent-type: application/xml; charset=utf-8\r\n"), std::string::npos) << req;
        // Matching the end together with the blank line shows that the body is exactly the
        // expected one, with nothing before or after it.
        EXPECT_TRUE(req.ends_with("\r\n\r\n" + bodies[i])) << req;
    }
}

TEST_F(DavDiscoveryFake, EmptyHrefsMeanTheUrlThatAnswered) {
    // Several responses, only the second with a principal, and that one empty; the home set empty too.
    FakeServer server(replies({ms207({response("/"), principal("")}),
                               ms207({response("/x", book_home("") + calendar_home("<d:href></d:href>"))}),
                               ms207({response("/.well-known/carddav")})}),
                      tls());
    // The start path "/start/" does not appear in the requests: discovery goes to the well-known
    // address at the root of the host.
    const auto listing = discover(*client, url(server, "/start/"), dav::CARDDAV_SERVICE);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    // An empty href resolves to the URL that was asked, not to the href of the response holding
    // it. The home set's response is for "/x", yet the listing request goes to the well-known
    // address again.
    EXPECT_EQ(listing->first, url(server, "/.well-known/carddav"));
    EXPECT_TRUE(dav::address_books(*listing).empty());
    EXPECT_EQ(request_lines(server), std::vector<std::string>(3, "PROPFIND /.well-known/carddav HTTP/1.1"));
}

TEST_F(DavDiscoveryFake, OnlyTheAskedHomeSetCounts) {
    // The same reply serves both halves of the test: it names a home for address books and none
    // for calendars.
    const auto book_only = ms207({response("/p/", book_home("/books/"))});
    const std::string listing = multistatus(
        {response("/books/", "<d:resourcetype><d:collection/></d:resourcetype>"),
         response("/books/main/",
                  "<d:resourcetype><card:addressbook xmlns:card=\"urn:ietf:params:xml:ns:carddav\"/>"
                  "</d:resourcetype><d:displayname>Main</d:displayname>")});
    {
        FakeServer server(replies({ms207({principal("/p/")}), book_only}), tls());
        const auto r = discover(*client, url(server, "/"), dav::CALDAV_SERVICE);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), SyncError::Config{"this server doesn't offer calendars (no home)"});
        // Two requests show that discovery stopped at the missing calendar home and did not list
        // the address book home instead.
        EXPECT_EQ(server.requests().size(), 2u);
    }
    FakeServer server(
        replies({ms207({principal("/p/")}), book_only, http_reply("207 Multi-Status", "", listing)}), tls());
    const auto r = discover(*client, url(server, "/"), dav::CARDDAV_SERVICE);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The home is listed as well, but as a plain collection, so only the child typed as an address
    // book is returned.
    EXPECT_EQ(dav::address_books(*r), (std::vector<dav::AddressBook>{{url(server, "/books/main/"), "Main"}}));
    EXPECT_EQ(request_lines(server).back(), "PROPFIND /books/ HTTP/1.1");
}

// The second server has to exist first, because its port is written into the first server's
// script.
TEST_F(DavDiscoveryFake, SameHostOnAnotherPortIsFollowed) {
    // The login belongs to the host, whatever its port.
    FakeServer homes(
        replies({ms207({response("/p/", calendar_home("<d:href>/c/</d:href>"))}), ms207({response("/c/")})}),
        tls());
    FakeServer start(replies({ms207({principal(fmt::format("https://127.0.0.1:{}/p/", homes.port()))})}),
                     tls());
    const auto r = discover(*client, url(start, "/"), dav::CALDAV_SERVICE);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The home set's "/c/" is relative and resolves against the server that sent it, so discovery
    // stays on the second port and does not return to the first.
    EXPECT_EQ(r->first, url(homes, "/c/"));
    EXPECT_EQ(request_lines(homes),
              (std::vector<std::string>{"PROPFIND /p/ HTTP/1.1", "PROPFIND /c/ HTTP/1.1"}));
}

TEST_F(DavDiscoveryFake, FailuresEndDiscovery) {
    FakeServer other(Script().read_request().send(ms207({})), tls());
    const auto elsewhere = fmt::format("https://localhost:{}/p/", other.port());
    const SyncError another_site = SyncError::Config{
        "the server sent Tovik Mail to another site (localhost); not following it with your password"};
    const auto unauthenticated =
        response("/", "<d:current-user-principal><d:unauthenticated/></d:current-user-principal>");
    const auto homes = [](std::string_view href) {
        return ms207({response("/p/", calendar_home(fmt::format("<d:href>{}</d:href>", href)))});
    };
    // Six redirects on one connection, leading to /b and /a in turn. The requests are the
    // well-known address, /b, /a, /b, /a and /b, so five redirects are followed and the sixth ends
    // in the error.
    Script loop;
    for (int i = 0; i < 6; ++i)
        loop.read_request().send(
            http_reply("302 Found", fmt::format("Location: /{}\r\n", i % 2 ? "a" : "b")));
    struct Case {
        std::string name;
        Script script;
        std::optional<SyncError> error; // none: an unreadable reply
        // How many requests the server should have read by the end. It shows at which step
        // discovery stopped, and that nothing more was sent after the failure.
        std::size_t requests;
    };
    // The cases cover a failure at each of the three steps, and the request count tells them
    // apart: 1 for the principal, 2 for the home set, 3 for the listing. The redirect loop is the
    // exception, with all its 6 requests spent on the first step. Addresses that are foreign,
    // insecure or unresolvable are refused without being contacted.
    const Case cases[] = {
        {"well-known 404", replies({http_reply("404 Not Found")}),
         SyncError::Protocol{"the server answered 404 Not Found to PROPFIND"}, 1},
        {"no principal", replies({ms207({response("/"), unauthenticated})}),
         SyncError::Config{"this server doesn't offer calendars (no principal)"}, 1},
        {"principal elsewhere", replies({ms207({principal(elsewhere)})}), another_site, 1},
        {"principal over http", replies({ms207({principal("http://127.0.0.1:1/p/")})}),
         SyncError::Config{"http://127.0.0.1:1/p/ isn't a secure (https) address, so Tovik Mail won't "
                           "send your password to it."},
         1},
        {"principal unresolvable", replies({ms207({principal("https://[::1/")})}),
         SyncError::Protocol{"invalid IPv6 address"}, 1},
        {"home elsewhere", replies({ms207({principal("/p/")}), homes(elsewhere)}), another_site, 2},
        {"home unresolvable", replies({ms207({principal("/p/")}), homes("//h:99999/")}),
         SyncError::Protocol{"invalid port number"}, 2},
        {"redirect loop", loop, SyncError::Protocol{"the server redirected too many times"}, 6},
        {"listing refused",
         replies({ms207({principal("/p/")}), homes("/c/"), http_reply("507 Insufficient Storage")}),
         SyncError::Protocol{"the server answered 507 Insufficient Storage to PROPFIND"}, 3},
        {"unreadable listing",
         replies({ms207({principal("/p/")}), homes("/c/"),
                  http_reply("207 Multi-Status", "", "<d:multistatus xmlns:d=\"DAV:\"><d:response>")}),
         std::nullopt, 3},
        {"login refused", replies({http_reply("401 Unauthorized", "WWW-Authenticate: Basic\r\n")}),
         SyncError::Auth{}, 1},
    };
    // Every case gets a fresh server, so neither a leftover script step nor a recorded request can
    // carry over into the next.
    for (const auto& c : cases) {
        FakeServer server(c.script, tls());
        const auto r = discover(*client, url(server, "/"), dav::CALDAV_SERVICE);
        ASSERT_FALSE(r.has_value()) << c.name;
        // Without an expected error only the beginning of the message is compared, as the detail
        // after it depends on how the XML reader describes the broken document.
        if (c.error)
            EXPECT_EQ(r.error(), *c.error) << c.name;
        else
            EXPECT_TRUE(r.error().message().starts_with(
                "the mail server reported an error: unreadable reply from the server: "))
                << r.error();
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    }
    // Checked after all the cases, since two of them point at this server. It asks about
    // connections and not requests, so even a bare connection attempt that sent no login would
    // fail the test.
    EXPECT_FALSE(other.connected());
}

TEST_F(DavDiscoveryFake, HugeReplyIsRefused) {
    // One byte over the cap. The body is only spaces, which is no valid XML either, so the exact
    // error below shows that the size was the reason for the refusal and not the parsing.
    const std::string huge = http_reply("207 Multi-Status", "", std::string(dav::MAX_REPLY_BODY + 1, ' '));
    FakeServer server(replies({huge}), tls());
    const auto r = discover(*client, url(server, "/"), dav::CARDDAV_SERVICE);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SyncError::Protocol{"the server's reply was too large"});
}

} // namespace

} // namespace dav_discovery_fake_peers_test
