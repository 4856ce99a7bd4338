// One address-book run against a scripted server, for what Radicale never does: an upload answered
// without an entity tag (fetched again by the same run's pull), a card the vCard reader rejects
// (skipped), and 507 on one card only (the others still pushed, the pull still made, the run ending
// "error" with that refusal). Request by request, nothing more sent.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <dav_testing.hpp>
#include <fake_server.hpp>

#include "contacts/sync.hpp"
#include "credentials/credentials.hpp"
#include "mail_core/vcard.hpp"
#include "support.hpp"

namespace contacts_fake_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_sync_testing::FakeServer;
using mail_sync_testing::http_reply;
using mail_sync_testing::multistatus;
using mail_sync_testing::Script;
namespace dav = mail_sync::dav;

std::string member(const std::string& href, const std::string& etag) {
    return fmt::format(
        "<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
        "<d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
        href, etag);
}

std::string card(const std::string& href, const std::string& etag, const std::string& data) {
    return fmt::format(
        "<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
        "<card:address-data xmlns:card=\"urn:ietf:params:xml:ns:carddav\">{}</card:address-data>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
        href, etag, data);
}

Script replies(const std::vector<std::string>& each) {
    Script s;
    for (std::size_t i = 0; i < each.size(); ++i) {
        if (i > 0) s.accept();
        s.read_request().send(each[i]);
    }
    return s;
}

class ContactsFake : public mail_sync_testing::DavFakeTest {
protected:
    void SetUp() override {
        DavFakeTest::SetUp();
        mail_store::accounts::NewAccount a;
        a.email = mail_sync_testing::DAV_FAKE_USER;
        a.display_name = "Ann";
        a.color = "#2450C8";
        a.imap = {"127.0.0.1", 993, mail_store::accounts::Security::tls};
        a.smtp = {"127.0.0.1", 465, mail_store::accounts::Security::tls};
        account = h.state->store->insert_account(a).value().id;
        ASSERT_TRUE(
            h.state->secrets->set(credentials::password_key(account), mail_sync_testing::DAV_FAKE_PASSWORD));
    }

    mail_store::contacts::Contact add(std::string name) {
        mail_core::vcard::ContactCard c{"", std::move(name), {}, {"+1 555 0100"}, "", "", ""};
        return h.state->store->save_contact(std::nullopt, account, std::move(c), 1).value();
    }

    tovik_test::Harness h;
    std::string account;
};

TEST_F(ContactsFake, ARefusedCardHoldsBackOnlyItselfAndTaglessUploadsAreFetchedAgain) {
    const auto a = add("Ann");
    const auto b = add("Bea");
    const auto c = add("Cy");
    const auto href = [](const mail_store::contacts::Contact& x) {
        return "/book/" + dav::safe_name(x.card.uid) + ".vcf";
    };
    const std::string a_server = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + a.card.uid +
                                 "\r\nFN:Ann Server\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n";
    const std::string unreadable = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:x\r\nEND:VCARD\r\n";
    FakeServer server(
        replies({
            http_reply("201 Created"), // no ETag
            http_reply("507 Insufficient Storage", "", "quota"),
            http_reply("201 Created", "ETag: \"c1\"\r\n"),
            http_reply("207 Multi-Status", "",
                       multistatus({member("/book/", "\"col\""), member(href(a), "\"a1\""),
                                    member(href(c), "\"c1\""), member("/book/x.vcf", "\"x1\"")})),
            http_reply(
                "207 Multi-Status", "",
                multistatus({card(href(a), "\"a1\"", a_server), card("/book/x.vcf", "\"x1\"", unreadable)})),
        }),
        tls());
    ASSERT_TRUE(h.state->store->set_setting(contacts::book_key(account), base(server) + "/book/"));

    auto done = asio::co_spawn(h.runtime.executor(), contacts::sync_all(h.app, h.state), asio::use_future);
    const auto statuses = done.get();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, "error");
    EXPECT_EQ(
        statuses[0].message,
        std::optional<std::string>(
            "the mail server refused: the server didn't save the contact (507 Insufficient Storage): quota"));
    EXPECT_TRUE(server.wait_closed());
    EXPECT_TRUE(server.problems().empty());
    EXPECT_EQ(mail_sync_testing::request_lines(server),
              (std::vector<std::string>{"PUT " + href(a) + " HTTP/1.1", "PUT " + href(b) + " HTTP/1.1",
                                        "PUT " + href(c) + " HTTP/1.1", "PROPFIND /book/ HTTP/1.1",
                                        "REPORT /book/ HTTP/1.1"}));
    EXPECT_EQ(server.trailing(), "");

    const auto a_now = h.state->store->contact_sync(a.id).value();
    EXPECT_EQ(a_now.state, mail_store::contacts::ContactState::Synced);
    EXPECT_EQ(a_now.etag, std::optional<std::string>("\"a1\""));
    EXPECT_EQ(a_now.card.name, "Ann Server");
    EXPECT_EQ(h.state->store->contact_sync(b.id).value().state, mail_store::contacts::ContactState::Changed);
    EXPECT_EQ(h.state->store->contact_sync(c.id).value().etag, std::optional<std::string>("\"c1\""));
    EXPECT_EQ(h.state->store->list_contacts("", 100).value().size(), 3u); // the unreadable card skipped
}

TEST_F(ContactsFake, NoWellKnownEntryMeansNoAddressBookAndNothingStored) {
    FakeServer server(replies({http_reply("404 Not Found")}), tls());
    const auto port = server.port();
    const contacts::ClientSetup to_fake = [port](dav::DavClient& c) {
        mail_sync_testing::connect_to(c, "127.0.0.1", 443, port);
    };
    auto done = asio::co_spawn(h.runtime.executor(), contacts::sync_all_with(h.app, h.state, to_fake),
                               asio::use_future);
    const auto statuses = done.get();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0],
              contacts::AddressBookStatus::unavailable(account, std::string(contacts::NO_ADDRESS_BOOK)));
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(mail_sync_testing::request_lines(server),
              std::vector<std::string>{"PROPFIND /.well-known/carddav HTTP/1.1"});
    EXPECT_EQ(h.state->store->get_setting(contacts::book_key(account)).value(), std::nullopt);
}

} // namespace

} // namespace contacts_fake_peers_test
