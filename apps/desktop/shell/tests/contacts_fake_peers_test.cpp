// One address-book run against a scripted server, for what Radicale never does: an upload answered
// without an entity tag (fetched again by the same run's pull), a card the vCard reader rejects
// (skipped), 507 on one card only (the others still pushed, the pull still made, the run ending
// "error" with that refusal; the card given up until it is edited again, a passing 503 not), and an
// upload whose answer never came followed by a second edit (the server's copy known for our own, no
// second card). Request by request, nothing more sent.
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

// One entry of a PROPFIND answer: an address and its entity tag, without card data. The tag is
// passed with its quotes. The prefix d has to be declared by the element that multistatus() puts
// around the entries.
std::string member(const std::string& href, const std::string& etag) {
    return fmt::format(
        "<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
        "<d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
        href, etag);
}

// One entry of a REPORT answer, with the vCard text inside. The text goes in unescaped, so a
// test's card must not contain "<" or "&". The prefix card is declared on the element itself, so
// it doesn't depend on the wrapper.
std::string card(const std::string& href, const std::string& etag, const std::string& data) {
    return fmt::format(
        "<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
        "<card:address-data xmlns:card=\"urn:ietf:params:xml:ns:carddav\">{}</card:address-data>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
        href, etag, data);
}

// Answers are handed out by position, not by what was asked, so their order in the list has to be
// the order of the run's requests. After the first one, each request is awaited on a newly
// accepted connection.
Script replies(const std::vector<std::string>& each) {
    Script s;
    for (std::size_t i = 0; i < each.size(); ++i) {
        if (i > 0) s.accept();
        s.read_request().send(each[i]);
    }
    return s;
}

// Gives each test a store with one password account whose login the scripted server knows. The
// tests then point the account's book at their own server, run the synchronisation and compare the
// requests and the store.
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
        // Without a stored password the run would end with an error before its first request, and
        // the script would wait in vain.
        ASSERT_TRUE(
            h.state->secrets->set(credentials::password_key(account), mail_sync_testing::DAV_FAKE_PASSWORD));
    }

    // No id and an account given: a new contact that waits to be uploaded. The store assigns the
    // uid, which is why the tests build the card's address from the returned contact.
    mail_store::contacts::Contact add(std::string name) {
        mail_core::vcard::ContactCard c{"", std::move(name), {}, {"+1 555 0100"}, "", "", ""};
        return h.state->store->save_contact(std::nullopt, account, std::move(c), 1).value();
    }

    tovik_test::Harness h;
    std::string account;
};

// Three uploads meet three different answers in one run. Ann's has no tag, Bea's is refused and
// Cy's is complete; the pull that follows has to repair the first, leave the second waiting and
// not touch the third.
TEST_F(ContactsFake, ARefusedCardHoldsBackOnlyItselfAndTaglessUploadsAreFetchedAgain) {
    const auto a = add("Ann");
    const auto b = add("Bea");
    const auto c = add("Cy");
    const auto href = [](const mail_store::contacts::Contact& x) {
        return "/book/" + dav::safe_name(x.card.uid) + ".vcf";
    };
    // The server's copy has another name than the uploaded one, so the check for "Ann Server"
    // below shows that the card was really fetched again.
    const std::string a_server = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + a.card.uid +
                                 "\r\nFN:Ann Server\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n";
    // There is no FN line, which vCard 3.0 requires, so the reader rejects the card.
    const std::string unreadable = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:x\r\nEND:VCARD\r\n";
    // The first three answers belong to Ann, Bea and Cy. The listing then shows "a1", "c1" and
    // "x1". Cy's tag equals the one from her upload, so she needs no fetch; Ann has no stored tag
    // and x.vcf is unknown, so the REPORT answer holds just these two.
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
    // A stored book address lets the run skip the search for the book. It can be set only now,
    // because the address contains the port of the server just started.
    ASSERT_TRUE(h.state->store->set_setting(contacts::book_key(account), base(server) + "/book/"));

    // The run works on the harness's executor while get() blocks the test thread, so the checks
    // that follow see a finished run.
    auto done = asio::co_spawn(h.runtime.executor(), contacts::sync_all(h.app, h.state), asio::use_future);
    const auto statuses = done.get();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, "error");
    EXPECT_EQ(
        statuses[0].message,
        std::optional<std::string>(
            "the mail server refused: the server didn't save the contact (507 Insufficient Storage): quota"));
    // The server's record is read only after it has closed, when no request can still be on its
    // way.
    EXPECT_TRUE(server.wait_closed());
    EXPECT_TRUE(server.problems().empty());
    EXPECT_EQ(mail_sync_testing::request_lines(server),
              (std::vector<std::string>{"PUT " + href(a) + " HTTP/1.1", "PUT " + href(b) + " HTTP/1.1",
                                        "PUT " + href(c) + " HTTP/1.1", "PROPFIND /book/ HTTP/1.1",
                                        "REPORT /book/ HTTP/1.1"}));
    // Nothing may have been sent beyond the requests the script read.
    EXPECT_EQ(server.trailing(), "");

    const auto a_now = h.state->store->contact_sync(a.id).value();
    EXPECT_EQ(a_now.state, mail_store::contacts::ContactState::Synced);
    // The upload brought no tag, so this one can only have come from the pull.
    EXPECT_EQ(a_now.etag, std::optional<std::string>("\"a1\""));
    EXPECT_EQ(a_now.card.name, "Ann Server");
    // Bea is missing from the server's listing, but a contact still waiting for its upload must
    // not be taken for one deleted there.
    EXPECT_EQ(h.state->store->contact_sync(b.id).value().state, mail_store::contacts::ContactState::Changed);
    EXPECT_EQ(h.state->store->contact_sync(c.id).value().etag, std::optional<std::string>("\"c1\""));
    EXPECT_EQ(h.state->store->list_contacts("", 100).value().size(), 3u); // the unreadable card skipped
}

// Three runs over the same store. The first gets 507 for Full and 503 for Busy, the second must
// send only Busy, and the third must send Full again because it was edited in between.
TEST_F(ContactsFake, ALastingRefusalGivesTheCardUpUntilItIsEditedAndAPassingOneDoesNot) {
    const auto full = add("Full");
    const auto busy = add("Busy");
    const auto href = [](const mail_store::contacts::Contact& x) {
        return "/book/" + dav::safe_name(x.card.uid) + ".vcf";
    };
    // The book's listing, with the cards uploaded so far.
    std::vector<std::string> members{member("/book/", "\"col\"")};
    // Adds to the shared list, so an uploaded card stays in the later listings too: the third one
    // names both Busy and Full. Called without arguments, it returns the list as it stands.
    const auto listing = [&](const std::string& uploaded = {}, const std::string& etag = {}) {
        if (!uploaded.empty()) members.push_back(member(uploaded, etag));
        return http_reply("207 Multi-Status", "", multistatus(members));
    };
    const auto run = [&](const std::vector<std::string>& answers) {
        FakeServer server(replies(answers), tls());
        // Each run gets a new server with its own port, so the stored book address has to be
        // written again each time.
        EXPECT_TRUE(h.state->store->set_setting(contacts::book_key(account), base(server) + "/book/"));
        auto done =
            asio::co_spawn(h.runtime.executor(), contacts::sync_all(h.app, h.state), asio::use_future);
        const auto statuses = done.get();
        EXPECT_TRUE(server.wait_closed());
        EXPECT_TRUE(server.problems().empty());
        EXPECT_EQ(server.trailing(), "");
        return std::pair{statuses.at(0), mail_sync_testing::request_lines(server)};
    };

    // Both uploads are refused and the listing is still asked for. The status carries the text of
    // the 507, not that of the 503 that came after it.
    const auto [first, first_requests] = run({http_reply("507 Insufficient Storage", "", "quota"),
                                              http_reply("503 Service Unavailable", "", "later"), listing()});
    EXPECT_EQ(first.state, "error");
    EXPECT_EQ(first.message, std::optional<std::string>("the mail server refused: the server didn't save the "
                                                        "contact (507 Insufficient Storage): quota"));
    EXPECT_EQ(first_requests,
              (std::vector<std::string>{"PUT " + href(full) + " HTTP/1.1", "PUT " + href(busy) + " HTTP/1.1",
                                        "PROPFIND /book/ HTTP/1.1"}));

    // The next run asks again only for the card the server may take later.
    const auto [second, second_requests] =
        run({http_reply("201 Created", "ETag: \"b1\"\r\n"), listing(href(busy), "\"b1\"")});
    // The run counts as synced although Full is still waiting as Changed: a card given up earlier
    // doesn't turn later runs into errors.
    EXPECT_EQ(second, contacts::AddressBookStatus::synced(account)) << second.message.value_or("");
    EXPECT_EQ(second_requests,
              (std::vector<std::string>{"PUT " + href(busy) + " HTTP/1.1", "PROPFIND /book/ HTTP/1.1"}));
    EXPECT_EQ(h.state->store->contact_sync(full.id).value().state,
              mail_store::contacts::ContactState::Changed);

    // An edit is a new card to send.
    auto edited = full.card;
    edited.name = "Full edited";
    // Saving under the same id keeps the uid, so the third run's PUT goes to the same address as
    // the refused one.
    ASSERT_TRUE(h.state->store->save_contact(full.id, account, edited, 2));
    const auto [third, third_requests] =
        run({http_reply("201 Created", "ETag: \"f1\"\r\n"), listing(href(full), "\"f1\"")});
    EXPECT_EQ(third, contacts::AddressBookStatus::synced(account)) << third.message.value_or("");
    EXPECT_EQ(third_requests,
              (std::vector<std::string>{"PUT " + href(full) + " HTTP/1.1", "PROPFIND /book/ HTTP/1.1"}));
    EXPECT_EQ(h.state->store->contact_sync(full.id).value().state,
              mail_store::contacts::ContactState::Synced);
}

TEST_F(ContactsFake, AnUploadWhoseAnswerWasLostIsKnownAgainAfterASecondEdit) {
    const std::string href = "/book/ann.vcf";
    // The TYPE=CELL label is something the other program wrote. It is there so that the last
    // upload can be checked for keeping it.
    const std::string original = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nFN:Ann\r\n"
                                 "TEL;TYPE=CELL:+1 555 0100\r\nEND:VCARD\r\n";
    // The contact begins as a synced copy with the tag "e1" and the server's full text, which
    // later uploads have to build on.
    ASSERT_TRUE(h.state->store->apply_server_contact(account, href, "\"e1\"", original,
                                                     *mail_core::vcard::parse(original), 1));
    const auto stored = h.state->store->list_contacts("", 10).value().at(0);
    // Both edits start from the card as it was before either of them, so they differ in the name
    // alone.
    auto edit = [&](const std::string& name) {
        auto card = stored.card;
        card.name = name;
        ASSERT_TRUE(h.state->store->save_contact(stored.id, account, card, 2));
    };

    // The first edit goes out, and the connection drops before the answer: the server has it.
    edit("Ann first");
    std::string sent;
    {
        // The script reads the upload and closes without an answer. The run can't tell whether the
        // card was stored, so it ends in an error and the contact keeps its old tag "e1".
        FakeServer server(Script().read_request().close(), tls());
        ASSERT_TRUE(h.state->store->set_setting(contacts::book_key(account), base(server) + "/book/"));
        auto done =
            asio::co_spawn(h.runtime.executor(), contacts::sync_all(h.app, h.state), asio::use_future);
        EXPECT_EQ(done.get().at(0).state, "error");
        EXPECT_TRUE(server.wait_closed());
        ASSERT_EQ(mail_sync_testing::request_lines(server),
                  std::vector<std::string>{"PUT " + href + " HTTP/1.1"});
        const auto request = server.requests().at(0);
        // The body starts after the blank line that ends the headers, four characters past the
        // start of "\r\n\r\n". It is played back below as the server's copy.
        sent = request.substr(request.find("\r\n\r\n") + 4);
    }
    ASSERT_NE(sent.find("FN:Ann first"), std::string::npos) << sent;

    // A second edit: the server's copy, with its new tag, is the first edit, which nobody else made.
    edit("Ann second");
    // The PUT still names "e1", but the server holds the first edit under "e2", hence the 412. The
    // run fetches that card, sees its own earlier upload in it and sends the second edit against
    // "e2". The answer gives "e3", and the listing shows the same tag, so nothing is fetched
    // again.
    FakeServer server(
        replies({http_reply("412 Precondition Failed"),
                 http_reply("207 Multi-Status", "", multistatus({card(href, "\"e2\"", sent)})),
                 http_reply("204 No Content", "ETag: \"e3\"\r\n"),
                 http_reply("207 Multi-Status", "",
                            multistatus({member("/book/", "\"col\""), member(href, "\"e3\"")}))}),
        tls());
    ASSERT_TRUE(h.state->store->set_setting(contacts::book_key(account), base(server) + "/book/"));
    auto done = asio::co_spawn(h.runtime.executor(), contacts::sync_all(h.app, h.state), asio::use_future);
    const auto statuses = done.get();
    EXPECT_EQ(statuses.at(0), contacts::AddressBookStatus::synced(account))
        << statuses[0].message.value_or("");
    EXPECT_TRUE(server.wait_closed());
    EXPECT_TRUE(server.problems().empty());
    EXPECT_EQ(mail_sync_testing::request_lines(server),
              (std::vector<std::string>{"PUT " + href + " HTTP/1.1", "REPORT /book/ HTTP/1.1",
                                        "PUT " + href + " HTTP/1.1", "PROPFIND /book/ HTTP/1.1"}));
    const auto requests = server.requests();
    // Requests 0 and 2 are the two uploads; request 1 is the REPORT between them.
    EXPECT_NE(requests.at(0).find("If-Match: \"e1\""), std::string::npos) << requests[0];
    EXPECT_NE(requests.at(2).find("If-Match: \"e2\""), std::string::npos) << requests[2];
    EXPECT_NE(requests.at(2).find("FN:Ann second"), std::string::npos) << requests[2];
    // The number keeps the label the other program gave it.
    EXPECT_NE(requests.at(2).find("TEL;TYPE=CELL:+1 555 0100"), std::string::npos) << requests[2];
    const auto local = h.state->store->list_contacts("", 10).value();
    // A foreign change would have to be kept beside our own. One contact shows that the fetched
    // card was not taken for one.
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].card.name, "Ann second");
    EXPECT_EQ(local[0].state, mail_store::contacts::ContactState::Synced);
    EXPECT_EQ(h.state->store->contact_sync(local[0].id).value().etag, std::optional<std::string>("\"e3\""));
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
    // A 404 on the well-known address means there is no address book, which is reported as
    // unavailable and not as an error.
    EXPECT_EQ(statuses[0],
              contacts::AddressBookStatus::unavailable(account, std::string(contacts::NO_ADDRESS_BOOK)));
    EXPECT_TRUE(server.wait_closed());
    EXPECT_EQ(mail_sync_testing::request_lines(server),
              std::vector<std::string>{"PROPFIND /.well-known/carddav HTTP/1.1"});
    EXPECT_EQ(h.state->store->get_setting(contacts::book_key(account)).value(), std::nullopt);
}

} // namespace

} // namespace contacts_fake_peers_test
