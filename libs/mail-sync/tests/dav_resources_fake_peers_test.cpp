// Uploads and deletions against the scripted fake server over https, byte for byte: the headers of
// each kind and precondition (Content-Type, If-Match, If-None-Match, Schedule-Reply), the names of new
// resources, replies without a usable entity tag, refusals with the server's text quoted, a redirected
// upload, hrefs on another origin refused before sending, and the read-back of a stored resource.
#include <gtest/gtest.h>

#include "dav_testing.hpp"
#include "fake_server.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace dav_resources_fake_peers_test {

namespace {

using mail_sync::dav::UploadResult;
using mail_sync::dav::Url;
using mail_sync::error::SyncError;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::request_lines;
using mail_sync_testing::Script;
namespace dav = mail_sync::dav;

using DavResourcesFake = mail_sync_testing::DavFakeTest;

const std::string EVENT = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The header lines of a request, without its request line and the ones every request carries.
std::vector<std::string> own_headers(const std::string& request) {
    const auto common = [](std::string_view line) {
        for (const auto* name : {"Host:", "Authorization:", "User-Agent:", "Accept:", "Content-Length:"})
            if (line.starts_with(name)) return true;
        return false;
    };
    std::vector<std::string> out;
    const auto head = std::string_view(request).substr(0, request.find("\r\n\r\n"));
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
        const auto next = head.find("\r\n", at + 2);
        const auto line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
        at = next;
        if (!common(line)) out.emplace_back(line);
    }
    return out;
}

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

enum class Put { card, event, answered };

TEST_F(DavResourcesFake, UploadRequests) {
    const std::string allowed150(150, 'u');
    struct Case {
        std::string name;
        Put wrapper;
        std::string collection; // path
        std::optional<std::string> href;
        std::string uid;
        std::optional<std::string> etag;
        std::string target;               // request target
        std::vector<std::string> headers; // in order
    };
    const std::string ics = "Content-Type: text/calendar; charset=utf-8";
    const std::string vcf = "Content-Type: text/vcard; charset=utf-8";
    const Case cases[] = {
        {"new event",
         Put::event,
         "/cal/",
         std::nullopt,
         "ab/c d@e9",
         "\"ignored\"",
         "/cal/abcde9.ics",
         {ics, "If-None-Match: *"}},
        {"new card, no usable uid",
         Put::card,
         "/book/",
         std::nullopt,
         "@@ //",
         std::nullopt,
         "/book/contact.vcf",
         {vcf, "If-None-Match: *"}},
        {"new event, non-ASCII letters",
         Put::event,
         "/cal/",
         std::nullopt,
         "\xD0\xB6\xE6\x97\xA5",
         std::nullopt,
         "/cal/contact.ics",
         {ics, "If-None-Match: *"}},
        {"long uid",
         Put::event,
         "/cal/",
         std::nullopt,
         allowed150,
         std::nullopt,
         "/cal/" + std::string(100, 'u') + ".ics",
         {ics, "If-None-Match: *"}},
        {"no trailing slash",
         Put::event,
         "/cal/work",
         std::nullopt,
         "e1",
         std::nullopt,
         "/cal/work/e1.ics",
         {ics, "If-None-Match: *"}},
        {"new answered event",
         Put::answered,
         "/cal/",
         std::nullopt,
         "e1",
         std::nullopt,
         "/cal/e1.ics",
         {ics, "Schedule-Reply: F", "If-None-Match: *"}},
        {"quoted tag",
         Put::event,
         "/cal/",
         "e.ics",
         "ignored",
         "\"1\"",
         "/cal/e.ics",
         {ics, "If-Match: \"1\""}},
        {"weak tag",
         Put::card,
         "/book/",
         "/book/c.vcf",
         "x",
         "W/\"2\"",
         "/book/c.vcf",
         {vcf, "If-Match: W/\"2\""}},
        {"answered, existing",
         Put::answered,
         "/cal/",
         "https://127.0.0.1:{port}/cal/a.ics",
         "x",
         "\"3\"",
         "/cal/a.ics",
         {ics, "Schedule-Reply: F", "If-Match: \"3\""}},
        {"no tag", Put::event, "/cal/", "e.ics", "x", std::nullopt, "/cal/e.ics", {ics}},
        {"empty tag", Put::event, "/cal/", "e.ics", "x", "", "/cal/e.ics", {ics}},
        {"tag that is no header value",
         Put::event,
         "/cal/",
         "e.ics",
         "x",
         "\"a\"\r\nX-Evil: 1",
         "/cal/e.ics",
         {ics}},
        {"escaped href",
         Put::event,
         "/cal/",
         "a%40b.ics?v=1",
         "x",
         std::nullopt,
         "/cal/a%40b.ics?v=1",
         {ics}},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().read_request().send(http_reply("201 Created", "ETag: \"new\"\r\n")),
                          tls());
        const auto collection = url(server, c.collection);
        std::optional<std::string> href = c.href;
        if (href) href = fmt::format(fmt::runtime(*href), fmt::arg("port", server.port()));
        auto task = c.wrapper == Put::card ? client->put_card(collection, href, c.uid, c.etag, EVENT)
                    : c.wrapper == Put::event
                        ? client->put_event(collection, href, c.uid, c.etag, EVENT)
                        : client->put_answered_event(collection, href, c.uid, c.etag, EVENT);
        const auto r = mail_sync_testing::run(std::move(task));
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, (UploadResult{c.target, "\"new\""})) << c.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(request_lines(server)[0], fmt::format("PUT {} HTTP/1.1", c.target)) << c.name;
        EXPECT_EQ(own_headers(requests[0]), c.headers) << c.name;
        EXPECT_NE(requests[0].find(fmt::format("\r\nContent-Length: {}\r\n", EVENT.size())),
                  std::string::npos);
        EXPECT_EQ(body_of(requests[0]), EVENT) << c.name;
    }
}

TEST_F(DavResourcesFake, UploadReplies) {
    // 300 characters, two bytes each, with line ends and a tab among them.
    std::string long_body;
    for (int i = 0; i < 100; ++i) long_body += "\xC3\xA9\r\n";
    struct Case {
        std::string name;
        std::string reply;
        dav::Result<UploadResult> result;
    };
    const Case cases[] = {
        {"no tag", http_reply("201 Created"), UploadResult{"/cal/e.ics", std::nullopt}},
        {"tag not ASCII", http_reply("204 No Content", "ETag: \"\xC3\xA9\"\r\n"),
         UploadResult{"/cal/e.ics", std::nullopt}},
        {"empty tag", http_reply("200 OK", "ETag:\r\n"), UploadResult{"/cal/e.ics", std::nullopt}},
        {"kept tag", http_reply("204 No Content", "ETag: W/\"7\"\r\n"),
         UploadResult{"/cal/e.ics", "W/\"7\""}},
        {"conflict", http_reply("412 Precondition Failed", "", long_body),
         std::unexpected(SyncError::Refused{"the server didn't save the event (412 Precondition Failed): " +
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 67; ++i) s += "\xC3\xA9";
                                                return s;
                                            }()})},
        {"full", http_reply("507 Insufficient Storage", "", "quota\x01\x7F reached"),
         std::unexpected(SyncError::Refused{
             "the server didn't save the event (507 Insufficient Storage): quota reached"})},
        {"unknown status", http_reply("299 Whatever"), UploadResult{"/cal/e.ics", std::nullopt}},
        {"refused login", http_reply("403 Forbidden"), std::unexpected(SyncError::Auth{})},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().read_request().send(c.reply), tls());
        const auto r =
            mail_sync_testing::run(client->put_event(url(server, "/cal/"), "e.ics", "x", "\"1\"", EVENT));
        EXPECT_EQ(r, c.result) << c.name;
    }
}

TEST_F(DavResourcesFake, RedirectedUploadKeepsItsHref) {
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("307 Temporary Redirect", "Location: /moved/x.ics\r\n"))
                          .read_request()
                          .send(http_reply("201 Created", "ETag: \"m\"\r\n")),
                      tls());
    const auto r = mail_sync_testing::run(
        client->put_event(url(server, "/cal/"), std::nullopt, "x", std::nullopt, EVENT));
    EXPECT_EQ(r, (dav::Result<UploadResult>{UploadResult{"/cal/x.ics", "\"m\""}}));
    EXPECT_EQ(request_lines(server),
              (std::vector<std::string>{"PUT /cal/x.ics HTTP/1.1", "PUT /moved/x.ics HTTP/1.1"}));
    for (const auto& req : server.requests()) {
        EXPECT_NE(req.find("\r\nIf-None-Match: *\r\n"), std::string::npos);
        EXPECT_EQ(body_of(req), EVENT);
    }
}

TEST_F(DavResourcesFake, OtherOriginsAreRefusedBeforeSending) {
    FakeServer server(Script().read_request().send(http_reply("201 Created")), tls());
    const auto collection = url(server, "/cal/");
    const auto foreign = [&](std::string href) {
        return SyncError::Invalid{
            fmt::format("{} isn't on the server of the collection {}", href, collection.text())};
    };
    const std::string hrefs[] = {"https://localhost:" + std::to_string(server.port()) + "/cal/e.ics",
                                 "https://127.0.0.1:1/cal/e.ics",
                                 "http://127.0.0.1:" + std::to_string(server.port()) + "/e.ics"};
    for (const auto& href : hrefs) {
        EXPECT_EQ(
            mail_sync_testing::run(client->put_card(collection, href, "x", std::nullopt, EVENT)).error(),
            foreign(href));
        EXPECT_EQ(mail_sync_testing::run(client->delete_card(collection, href, std::nullopt)).error(),
                  foreign(href));
    }
    EXPECT_EQ(mail_sync_testing::run(client->put_event(collection, "https://[::1/", "x", std::nullopt, EVENT))
                  .error(),
              SyncError::Invalid{"invalid IPv6 address"});
    EXPECT_EQ(mail_sync_testing::run(client->delete_event(collection, "//h:99999/", std::nullopt)).error(),
              SyncError::Invalid{"invalid port number"});
    EXPECT_FALSE(server.connected());
}

TEST_F(DavResourcesFake, Deletions) {
    enum class Del { card, event, answered };
    struct Case {
        Del wrapper;
        std::optional<std::string> etag;
        std::string status;
        std::vector<std::string> headers;
        std::optional<std::string> error; // Refused text
    };
    const Case cases[] = {
        {Del::event, "\"1\"", "204 No Content", {"If-Match: \"1\""}, std::nullopt},
        {Del::event, std::nullopt, "200 OK", {}, std::nullopt},
        {Del::card, "", "404 Not Found", {}, std::nullopt},
        {Del::answered, "\"2\"", "204 No Content", {"If-Match: \"2\"", "Schedule-Reply: F"}, std::nullopt},
        {Del::event,
         "\"old\"",
         "412 Precondition Failed",
         {"If-Match: \"old\""},
         "the server didn't delete the event (412 Precondition Failed)"},
        {Del::answered,
         std::nullopt,
         "409 Conflict",
         {"Schedule-Reply: F"},
         "the server didn't delete the event (409 Conflict)"},
        {Del::card,
         "W/\"3\"",
         "500 Internal Server Error",
         {"If-Match: W/\"3\""},
         "the server didn't delete the contact (500 Internal Server Error)"},
    };
    for (const auto& c : cases) {
        FakeServer server(Script().read_request().send(http_reply(c.status, "", "not quoted")), tls());
        const auto collection = url(server, "/c/");
        auto task = c.wrapper == Del::card    ? client->delete_card(collection, "x.ics", c.etag)
                    : c.wrapper == Del::event ? client->delete_event(collection, "x.ics", c.etag)
                                              : client->delete_answered_event(collection, "x.ics", c.etag);
        const auto r = mail_sync_testing::run(std::move(task));
        if (c.error)
            EXPECT_EQ(r, (dav::Result<void>{std::unexpected(SyncError::Refused{*c.error})})) << c.status;
        else
            EXPECT_TRUE(r.has_value()) << c.status << ": " << r.error();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(request_lines(server)[0], "DELETE /c/x.ics HTTP/1.1");
        EXPECT_EQ(own_headers(requests[0]), c.headers) << c.status;
        EXPECT_EQ(body_of(requests[0]), "");
        EXPECT_EQ(requests[0].find("Content-Length"), std::string::npos);
    }
}

TEST_F(DavResourcesFake, ReadBack) {
    const std::string reply = mail_sync_testing::multistatus(
        {"<d:response><d:href>/book/c.vcf</d:href><d:propstat><d:prop><d:getetag>\"s\"</d:getetag>"
         "<card:address-data xmlns:card=\"urn:ietf:params:xml:ns:carddav\">BEGIN:VCARD</card:address-data>"
         "</d:prop></d:propstat></d:response>"});
    FakeServer server(Script()
                          .read_request()
                          .send(http_reply("207 Multi-Status", "", reply))
                          .accept()
                          .read_request()
                          .send(http_reply("207 Multi-Status", "", mail_sync_testing::multistatus({}))),
                      tls());
    const auto collection = url(server, "/book/");
    const auto card =
        mail_sync_testing::run(client->read_back(collection, "/book/c.vcf", dav::ResourceKind::Contact));
    ASSERT_TRUE(card.has_value()) << card.error();
    EXPECT_EQ(*card, (dav::RemoteCard{"/book/c.vcf", "\"s\"", "BEGIN:VCARD"}));
    const auto none =
        mail_sync_testing::run(client->read_back(collection, "/book/d.ics", dav::ResourceKind::Event));
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("REPORT /book/ HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find(std::string(dav::ADDRESSBOOK_MULTIGET_OPEN) + "<d:href>/book/c.vcf</d:href>"),
              std::string::npos);
    EXPECT_NE(requests[1].find(std::string(dav::CALENDAR_MULTIGET_OPEN)), std::string::npos);
}

} // namespace

} // namespace dav_resources_fake_peers_test
