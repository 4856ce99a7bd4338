// Test support for the address-book run against Radicale from tests/peers: a harness with one password
// account of the test user, a fresh address book per test (its URL cached as the account's book),
// runs of the whole synchronisation on the harness's runtime, and "another client" that edits the
// book straight over WebDAV.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <string>
#include <vector>

#include <dav_testing.hpp>

#include "contacts/sync.hpp"
#include "credentials/credentials.hpp"
#include "mail_core/vcard.hpp"
#include "mail_sync/dav.hpp"
#include "support.hpp"

namespace contacts_testing {

using namespace tovik_mail_desktop_lib;
namespace dav = mail_sync::dav;

// Runs a coroutine on the harness's runtime and blocks the calling thread until it ends. Call it
// from the test thread: a runtime thread waiting here could be the very one the task needs. An
// exception thrown in the task comes out of get().
template <class T>
T run_on(tovik_test::Harness& h, asio::awaitable<T> task) {
    auto done = asio::co_spawn(h.runtime.executor(), std::move(task), asio::use_future);
    return done.get();
}

// An empty email leaves the list empty instead of writing a blank address. The uid is written as
// given, so a test can reuse a local card's uid or bring in a foreign one.
inline std::string card_text(const std::string& uid, const std::string& name, const std::string& email = "") {
    mail_core::vcard::ContactCard card{uid, name, {}, {}, "", "", ""};
    if (!email.empty()) card.emails.push_back(email);
    return mail_core::vcard::write(card);
}

class RadicaleBook : public testing::Test {
protected:
    // The order matters: the peers are checked before anything reads from them, the test CA is
    // trusted before the first https request, and the account is stored before its id names the
    // password and the cached book.
    void SetUp() override {
        p = mail_sync_testing::peers();
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        ASSERT_NE(p->port("DAV_PORT"), 0) << "tests/peers/start did not start Radicale";
        trust.emplace(p->get("CA_FILE"));
        // The clock's tick count keeps book names apart, because the books outlive a test on the
        // shared server.
        suffix = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());

        mail_store::accounts::NewAccount a;
        a.email = p->get("DAV_USER1");
        a.display_name = "Alice";
        a.color = "#2450C8";
        a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
        a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
        account = h.state->store->insert_account(a).value();
        ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account.id), p->get("DAV_PASS1")));

        auto c = dav::DavClient::create(dav::DavLogin{p->get("DAV_USER1"), p->get("DAV_PASS1")});
        ASSERT_TRUE(c);
        other.emplace(std::move(*c));
        book_path = make_book("book-" + suffix);
        book = url(book_path);
        ASSERT_TRUE(h.state->store->set_setting(contacts::book_key(account.id), book.text()));
    }

    // The path is pasted in unchanged, so it must start with a slash and already carry its percent
    // escapes, as "/alice%40example.test/personal/" does.
    dav::Url url(std::string_view path) const {
        return *dav::Url::parse(fmt::format("https://localhost:{}{}", p->port("DAV_PORT"), path));
    }

    // A new address book under the user's home; its path. An existing one is used as it is.
    std::string make_book(const std::string& name) {
        // The home is fixed text, with %40 for the @ of the user name, so DAV_USER1 has to be that
        // same user.
        const auto path = fmt::format("/{}/{}/", "alice%40example.test", name);
        const std::string body =
            R"(<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" )"
            R"(xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>)"
            R"(<d:collection/><c:addressbook/></d:resourcetype></d:prop></d:set></d:mkcol>)";
        // 201 means created; 405 and 409 are accepted for a book that is already there. A fixed
        // name such as "personal" can meet one left by an earlier run.
        const auto status = send("MKCOL", path, {{"Content-Type", "application/xml; charset=utf-8"}}, body);
        EXPECT_TRUE(status == 201 || status == 405 || status == 409) << path << ": " << status;
        return path;
    }

    // One request of the other client; its status.
    std::uint16_t send(std::string method, std::string_view path, dav::Headers headers = {},
                       std::optional<std::string> body = std::nullopt) {
        auto r = mail_sync_testing::run(
            other->send(std::move(method), url(path), std::move(headers), std::move(body)));
        EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().message());
        // 0 is no HTTP status, so a request that got no answer also fails the caller's comparison
        // with 200 or 201.
        return r ? r->status : 0;
    }
    // The name is appended to book_path as it is, escapes included. Without a condition in the
    // headers the PUT replaces an existing card; pass If-None-Match: * to insist on a new one.
    std::uint16_t put_raw(const std::string& name, const std::string& text, dav::Headers headers = {}) {
        headers.emplace_back("Content-Type", "text/vcard; charset=utf-8");
        return send("PUT", book_path + name, std::move(headers), text);
    }

    // The cards the server holds now, as the other client reads them.
    std::vector<dav::RemoteCard> server_cards() {
        // Reading takes two requests: the listing gives hrefs and etags, then a multiget fetches
        // the cards for those hrefs. A failure of either is recorded and yields an empty list, so
        // the test continues.
        auto listed = mail_sync_testing::run(other->list_resources(book));
        EXPECT_TRUE(listed);
        std::vector<std::string> hrefs;
        for (const auto& [href, etag] : listed.value_or(std::vector<dav::Member>{})) hrefs.push_back(href);
        auto cards = mail_sync_testing::run(
            other->multiget(book, hrefs, dav::ADDRESSBOOK_MULTIGET_OPEN, dav::ADDRESSBOOK_MULTIGET_CLOSE));
        EXPECT_TRUE(cards);
        return cards.value_or(std::vector<dav::RemoteCard>{});
    }
    std::vector<std::string> server_names() {
        std::vector<std::string> out;
        // A card that does not parse counts as an empty name, so it still shows up in a comparison
        // instead of vanishing. Sorting makes the result independent of the server's order.
        for (const auto& c : server_cards())
            out.push_back(mail_core::vcard::parse(c.data).value_or(mail_core::vcard::ContactCard{}).name);
        std::ranges::sort(out);
        return out;
    }

    // The setup can adjust the client of the run; the discovery test uses it to send connections
    // for port 443 to Radicale's port.
    std::vector<contacts::AddressBookStatus> sync(contacts::ClientSetup setup = {}) {
        return run_on(h, contacts::sync_all_with(h.app, h.state, std::move(setup)));
    }
    // One run that must end synced.
    void sync_ok() {
        const auto statuses = sync();
        // Stops here unless there is exactly one status, for the one account, because the next
        // check indexes the list.
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], contacts::AddressBookStatus::synced(account.id))
            << statuses[0].message.value_or("");
    }

    std::vector<mail_store::contacts::Contact> local() {
        return h.state->store->list_contacts("", 2000).value();
    }
    std::vector<std::string> local_names() {
        std::vector<std::string> out;
        for (const auto& c : local()) out.push_back(c.card.name);
        std::ranges::sort(out);
        return out;
    }
    // The card goes in with an empty uid and no id, so take both from the returned contact when
    // building resource names or later edits.
    mail_store::contacts::Contact add(std::string name, std::string email = "") {
        mail_core::vcard::ContactCard card{"", std::move(name), {}, {}, "", "", ""};
        if (!email.empty()) card.emails.push_back(std::move(email));
        return h.state->store->save_contact(std::nullopt, account.id, std::move(card), 1).value();
    }
    mail_store::contacts::ContactSync sync_row(const std::string& id) {
        return h.state->store->contact_sync(id).value();
    }

    // Declared first and so destroyed last, after the other client and the trusted CA.
    tovik_test::Harness h;
    const mail_sync_testing::Peers* p = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust;
    std::optional<dav::DavClient> other;
    mail_store::accounts::Account account;
    std::string suffix;
    std::string book_path;
    dav::Url book = *dav::Url::parse("https://localhost/");
};

} // namespace contacts_testing
