// The CalDAV/CardDAV client against Radicale from tests/peers over https, logged in by e-mail address as
// the program does: PROPFIND for the principal, the home sets and the collections, collections made
// with MKCALENDAR and extended MKCOL through send, uploads, the member listing and multiget REPORTs of
// events and cards, and the refusals (401, 403) and 404 answers; discovery of calendars and address
// books from the IMAP host's root on port 443 (reached through the test seam); uploads and deletions
// under If-None-Match and If-Match, conflicts included. Fails, not skips, without Radicale.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "imap_testing.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace dav_peers_test {

namespace {

using mail_sync::dav::DavClient;
using mail_sync::dav::DavLogin;
using mail_sync::dav::Url;
using mail_sync::error::SyncError;
namespace dav = mail_sync::dav;

class DavPeers : public ::testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_NE(p->port("DAV_PORT"), 0) << "tests/peers/start did not start Radicale";
        trust.emplace(p->get("CA_FILE"));
        alice.emplace(client(p->get("DAV_USER1"), p->get("DAV_PASS1")));
        // Names no earlier run against the same servers has taken.
        suffix = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    static DavClient client(std::string user, std::string password) {
        auto c = DavClient::create(DavLogin{std::move(user), std::move(password)});
        EXPECT_TRUE(c.has_value());
        return std::move(*c);
    }

    Url url(std::string_view path) const {
        return *Url::parse(fmt::format("https://localhost:{}{}", p->port("DAV_PORT"), path));
    }

    dav::Result<dav::DavReply> send(const DavClient& c, std::string method, std::string_view path,
                                    dav::Headers headers = {},
                                    std::optional<std::string> body = std::nullopt) {
        return mail_sync_testing::run(
            c.send(std::move(method), url(path), std::move(headers), std::move(body)));
    }

    std::uint16_t status(std::string method, std::string_view path, dav::Headers headers, std::string body) {
        const auto r = send(*alice, std::move(method), path, std::move(headers), std::move(body));
        EXPECT_TRUE(r.has_value()) << path << ": " << r.error();
        return r ? r->status : 0;
    }

    // A new calendar or address book under alice's home; its path.
    std::string make_calendar(std::string_view name) {
        const auto path = fmt::format("/alice%40example.test/{}-{}/", name, suffix);
        EXPECT_EQ(status("MKCALENDAR", path, {}, ""), 201) << path;
        return path;
    }
    std::string make_address_book(std::string_view name) {
        const auto path = fmt::format("/alice%40example.test/{}-{}/", name, suffix);
        const std::string body = R"(<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" )"
                                 R"(xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>)"
                                 R"(<d:collection/><c:addressbook/></d:resourcetype><d:displayname>Friends)"
                                 R"(</d:displayname></d:prop></d:set></d:mkcol>)";
        EXPECT_EQ(status("MKCOL", path, {{"Content-Type", "application/xml; charset=utf-8"}}, body), 201)
            << path;
        return path;
    }

    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    std::optional<DavClient> alice;
    std::string suffix;
};

std::string event(int i) {
    return fmt::format(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovik Mail//EN\r\nBEGIN:VEVENT\r\n"
        "UID:e{}@example.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260102T10{:02}00Z\r\n"
        "DTEND:20260102T11{:02}00Z\r\nSUMMARY:Meeting {} & co\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        i, i, i, i);
}

TEST_F(DavPeers, PrincipalAndHomeSets) {
    const auto principal = mail_sync_testing::run(
        alice->xml_request("PROPFIND", url("/"), "0", std::string(dav::PRINCIPAL_BODY)));
    ASSERT_TRUE(principal.has_value()) << principal.error();
    ASSERT_EQ(principal->second.size(), 1u);
    EXPECT_EQ(principal->second[0].principal, "/alice%40example.test/");

    const auto homes = mail_sync_testing::run(
        alice->xml_request("PROPFIND", url("/alice%40example.test/"), "0", std::string(dav::HOME_SETS_BODY)));
    ASSERT_TRUE(homes.has_value()) << homes.error();
    ASSERT_EQ(homes->second.size(), 1u);
    EXPECT_EQ(homes->second[0].calendar_home, "/alice%40example.test/");
    EXPECT_EQ(homes->second[0].addressbook_home, "/alice%40example.test/");
}

TEST_F(DavPeers, CollectionsAreListedWithTheirKinds) {
    const auto calendar = make_calendar("work");
    const auto book = make_address_book("friends");
    const auto listing = mail_sync_testing::run(alice->xml_request(
        "PROPFIND", url("/alice%40example.test/"), "1", std::string(dav::COLLECTION_LISTING_BODY)));
    ASSERT_TRUE(listing.has_value()) << listing.error();
    const auto find = [&](const std::string& path) -> const dav::DavResponse* {
        for (const auto& r : listing->second)
            if (r.href == path) return &r;
        return nullptr;
    };
    const auto* cal = find(calendar);
    ASSERT_NE(cal, nullptr) << calendar;
    EXPECT_TRUE(cal->is_calendar);
    EXPECT_FALSE(cal->is_addressbook);
    EXPECT_NE(std::find(cal->components.begin(), cal->components.end(), "VEVENT"), cal->components.end());
    const auto* friends = find(book);
    ASSERT_NE(friends, nullptr) << book;
    EXPECT_TRUE(friends->is_addressbook);
    EXPECT_EQ(friends->display_name, "Friends");
}

TEST_F(DavPeers, ListAndMultigetEvents) {
    const auto calendar = make_calendar("events");
    std::map<std::string, std::string> etags; // canonical href -> the tag the upload returned
    for (int i = 0; i < 3; ++i) {
        const auto path = fmt::format("{}e{}.ics", calendar, i);
        const auto r =
            send(*alice, "PUT", path,
                 {{"Content-Type", "text/calendar; charset=utf-8"}, {"If-None-Match", "*"}}, event(i));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 201);
        ASSERT_TRUE(dav::header(r->headers, "ETag").has_value());
        etags[path] = std::string(*dav::header(r->headers, "etag"));
    }
    const auto collection = url(calendar);
    const auto members = mail_sync_testing::run(alice->list_resources(collection));
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 3u);
    std::vector<std::string> hrefs;
    for (const auto& [href, etag] : *members) {
        ASSERT_TRUE(etags.contains(href)) << href;
        EXPECT_EQ(etag, etags[href]) << href;
        hrefs.push_back(href);
    }
    hrefs.push_back(calendar + "missing.ics");
    const auto cards = mail_sync_testing::run(
        alice->multiget(collection, hrefs, dav::CALENDAR_MULTIGET_OPEN, dav::CALENDAR_MULTIGET_CLOSE));
    ASSERT_TRUE(cards.has_value()) << cards.error();
    ASSERT_EQ(cards->size(), 3u); // the missing one gives no card
    for (const auto& card : *cards) {
        ASSERT_TRUE(etags.contains(card.href)) << card.href;
        EXPECT_EQ(card.etag, etags[card.href]);
        EXPECT_TRUE(card.data.starts_with("BEGIN:VCALENDAR")) << card.data;
        EXPECT_NE(card.data.find("SUMMARY:Meeting "), std::string::npos) << card.data;
        EXPECT_NE(card.data.find(" & co"), std::string::npos) << card.data;
    }
}

TEST_F(DavPeers, MultigetCards) {
    const auto book = make_address_book("cards");
    const auto path = book + "ann.vcf";
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann\r\nFN:Ann <Example>\r\n"
                             "EMAIL:ann@example.test\r\nEND:VCARD\r\n";
    ASSERT_EQ(
        status("PUT", path, {{"Content-Type", "text/vcard; charset=utf-8"}, {"If-None-Match", "*"}}, card),
        201);
    const auto cards = mail_sync_testing::run(
        alice->multiget(url(book), {path}, dav::ADDRESSBOOK_MULTIGET_OPEN, dav::ADDRESSBOOK_MULTIGET_CLOSE));
    ASSERT_TRUE(cards.has_value()) << cards.error();
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_EQ(cards->at(0).href, path);
    EXPECT_TRUE(cards->at(0).etag.has_value());
    EXPECT_NE(cards->at(0).data.find("FN:Ann <Example>"), std::string::npos) << cards->at(0).data;
}

TEST_F(DavPeers, RefusalsAndMissingCollections) {
    // A wrong password: 401.
    const auto wrong = client(p->get("DAV_USER1"), "not-the-password");
    const auto r401 = mail_sync_testing::run(
        wrong.xml_request("PROPFIND", url("/alice%40example.test/"), "0", std::string(dav::PRINCIPAL_BODY)));
    ASSERT_FALSE(r401.has_value());
    EXPECT_EQ(r401.error(), SyncError::Auth{});
    EXPECT_EQ(r401.error().message().find("not-the-password"), std::string::npos);

    // Another user's collection: 403.
    const auto bob = client(p->get("DAV_USER2"), p->get("DAV_PASS2"));
    const auto r403 = mail_sync_testing::run(bob.list_resources(url("/alice%40example.test/")));
    ASSERT_FALSE(r403.has_value());
    EXPECT_EQ(r403.error(), SyncError::Auth{});

    // A collection that does not exist: the reply comes back from send, and xml_request names it.
    const auto gone = send(*alice, "PROPFIND", "/alice%40example.test/nothing-here/", {{"Depth", "0"}});
    ASSERT_TRUE(gone.has_value()) << gone.error();
    EXPECT_EQ(gone->status, 404);
    const auto listing =
        mail_sync_testing::run(alice->list_resources(url("/alice%40example.test/nothing-here/")));
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error(), SyncError::Protocol{"the server answered 404 Not Found to PROPFIND"});
}

std::string mkcalendar_body(std::string_view name, std::string_view color, std::string_view component) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" )"
        R"(xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:a="http://apple.com/ns/ical/"><d:set>)"
        R"(<d:prop><d:displayname>{}</d:displayname><a:calendar-color>{}</a:calendar-color>)"
        R"(<c:supported-calendar-component-set><c:comp name="{}"/>)"
        R"(</c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>)",
        name, color, component);
}

// Discovery logs in as bob, whose collections only these tests make, from "https://mail.example.test/"
// as the program starts it: port 443, sent to Radicale's port by the test seam.
TEST_F(DavPeers, DiscoveryFindsCalendarsAndAddressBooks) {
    auto bob = client(p->get("DAV_USER2"), p->get("DAV_PASS2"));
    mail_sync_testing::connect_to(bob, "mail.example.test", 443, p->port("DAV_PORT"));
    const auto home = "https://mail.example.test/bob%40example.test/";
    const auto make = [&](std::string method, std::string path, std::string body) {
        const auto r = mail_sync_testing::run(bob.send(std::move(method), *Url::parse(home + path),
                                                       {{"Content-Type", "application/xml; charset=utf-8"}},
                                                       std::move(body)));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->status, 201) << path;
    };
    const auto work = fmt::format("work-{}/", suffix);
    const auto tasks = fmt::format("tasks-{}/", suffix);
    const auto book = fmt::format("book-{}/", suffix);
    make("MKCALENDAR", work, mkcalendar_body("Work", "#FF8800", "VEVENT"));
    make("MKCALENDAR", tasks, mkcalendar_body("Tasks", "#0000FF", "VTODO"));
    make(
        "MKCOL", book,
        R"(<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
        R"(<d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>)"
        R"(<d:displayname>People</d:displayname></d:prop></d:set></d:mkcol>)");

    const auto start = *Url::parse("https://mail.example.test/");
    auto calendars = mail_sync_testing::run(bob.home_collections(start, dav::CALDAV_SERVICE));
    ASSERT_TRUE(calendars.has_value()) << calendars.error();
    EXPECT_EQ(calendars->first.text(), home);
    const auto mine = [&](auto list) {
        std::erase_if(list, [&](const auto& c) { return c.url.text().find(suffix) == std::string::npos; });
        return list;
    };
    EXPECT_EQ(mine(dav::calendar_collections(std::move(*calendars))),
              (std::vector<dav::CalendarCollection>{{*Url::parse(home + work), "Work", "#FF8800"}}));

    auto books = mail_sync_testing::run(bob.home_collections(start, dav::CARDDAV_SERVICE));
    ASSERT_TRUE(books.has_value()) << books.error();
    EXPECT_EQ(mine(dav::address_books(std::move(*books))),
              (std::vector<dav::AddressBook>{{*Url::parse(home + book), "People"}}));

    auto wrong = client(p->get("DAV_USER2"), "not-the-password");
    mail_sync_testing::connect_to(wrong, "mail.example.test", 443, p->port("DAV_PORT"));
    const auto refused = mail_sync_testing::run(wrong.home_collections(start, dav::CARDDAV_SERVICE));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SyncError::Auth{});
}

std::string event_with(std::string_view uid, std::string_view summary) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovik Mail//EN\r\nBEGIN:VEVENT\r\n"
                       "UID:{}\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260102T100000Z\r\n"
                       "DTEND:20260102T110000Z\r\nSUMMARY:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       uid, summary);
}

TEST_F(DavPeers, UploadsAndDeletionsUnderPreconditions) {
    const auto path = make_calendar("writes");
    const auto cal = url(path);
    const auto put = [&](std::optional<std::string> href, std::string uid, std::optional<std::string> etag,
                         std::string summary) {
        return mail_sync_testing::run(
            alice->put_event(cal, std::move(href), uid, std::move(etag), event_with(uid, summary)));
    };
    const auto refused = [](const dav::Result<dav::UploadResult>& r, std::string_view start) {
        ASSERT_FALSE(r.has_value());
        ASSERT_TRUE(r.error().is<SyncError::Refused>()) << r.error();
        EXPECT_TRUE(r.error().get_if<SyncError::Refused>()->text.starts_with(start)) << r.error();
    };

    const auto created = put(std::nullopt, "w1@example.test", "\"ignored\"", "one");
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->href, path + "w1example.test.ics");
    ASSERT_TRUE(created->etag.has_value());
    // The same name again: the resource exists, so the server refuses.
    refused(put(std::nullopt, "w1@example.test", std::nullopt, "again"),
            "the server didn't save the event (412 Precondition Failed): ");

    const auto edited = put(created->href, "w1@example.test", created->etag, "two");
    ASSERT_TRUE(edited.has_value()) << edited.error();
    EXPECT_EQ(edited->href, created->href);
    ASSERT_TRUE(edited->etag.has_value());
    EXPECT_NE(edited->etag, created->etag);
    refused(put(created->href, "w1@example.test", created->etag, "stale"),
            "the server didn't save the event (412 Precondition Failed): ");
    // An empty tag is no tag: the replacement is unconditional.
    const auto blind = put(created->href, "w1@example.test", "", "three");
    ASSERT_TRUE(blind.has_value()) << blind.error();
    // The same UID under another name.
    const auto clash = mail_sync_testing::run(alice->put_event(cal, std::nullopt, "other-name", std::nullopt,
                                                               event_with("w1@example.test", "clash")));
    refused(clash, "the server didn't save the event (409 Conflict): ");

    const auto stale = mail_sync_testing::run(alice->delete_event(cal, created->href, edited->etag));
    EXPECT_EQ(stale, (dav::Result<void>{std::unexpected(SyncError::Refused{
                         "the server didn't delete the event (412 Precondition Failed)"})}));
    const auto gone = mail_sync_testing::run(alice->delete_event(cal, created->href, blind->etag));
    EXPECT_TRUE(gone.has_value()) << gone.error();
    // Already gone (404) counts as deleted.
    const auto again = mail_sync_testing::run(alice->delete_event(cal, created->href, blind->etag));
    EXPECT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(mail_sync_testing::run(alice->list_resources(cal))->size(), 0u);
}

TEST_F(DavPeers, CardsAndAnsweredEvents) {
    const auto book = url(make_address_book("people"));
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:zoe\r\nFN:Zo\xC3\xAB\r\nEND:VCARD\r\n";
    const auto stored =
        mail_sync_testing::run(alice->put_card(book, std::nullopt, "zoe", std::nullopt, card));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(stored->href.ends_with("/zoe.vcf")) << stored->href;
    const auto back =
        mail_sync_testing::run(alice->read_back(book, stored->href, dav::ResourceKind::Contact));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->href, stored->href);
    EXPECT_EQ((*back)->etag, stored->etag);
    EXPECT_NE((*back)->data.find("FN:Zo\xC3\xAB"), std::string::npos) << (*back)->data;

    // Another user's address book: a refused login, as is a wrong password.
    const auto bob = client(p->get("DAV_USER2"), p->get("DAV_PASS2"));
    EXPECT_EQ(mail_sync_testing::run(bob.put_card(book, std::nullopt, "bob", std::nullopt, card)).error(),
              SyncError::Auth{});
    EXPECT_EQ(mail_sync_testing::run(bob.delete_card(book, stored->href, stored->etag)).error(),
              SyncError::Auth{});
    EXPECT_TRUE(mail_sync_testing::run(alice->delete_card(book, stored->href, stored->etag)).has_value());

    // Radicale takes the scheduling header and files the event like any other.
    const auto cal = url(make_calendar("answered"));
    const auto answered = mail_sync_testing::run(alice->put_answered_event(
        cal, std::nullopt, "inv@example.test", std::nullopt, event_with("inv@example.test", "Invitation")));
    ASSERT_TRUE(answered.has_value()) << answered.error();
    const auto replaced = mail_sync_testing::run(alice->put_answered_event(
        cal, answered->href, "inv@example.test", answered->etag, event_with("inv@example.test", "Accepted")));
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_TRUE(mail_sync_testing::run(alice->delete_answered_event(cal, replaced->href, replaced->etag))
                    .has_value());
}

} // namespace

} // namespace dav_peers_test
