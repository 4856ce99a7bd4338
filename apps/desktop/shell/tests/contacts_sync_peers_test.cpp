// The address-book run against Radicale over https: push then pull both ways, the refusals that keep
// both sides' edits (changed on both sides, deleted there, deleted here but edited there, a resource
// name already taken), hrefs the server writes with percent escapes stable across runs, the cached
// book URL (cleared by a 404, kept when the server cannot be reached) and discovery choosing the
// "/personal" book. Fails, not skips, without Radicale.
#include "contacts_support.hpp"

namespace contacts_sync_peers_test {

namespace {

using namespace contacts_testing;

class ContactsSync : public RadicaleBook {
protected:
    // Another client renames the uploaded card.
    void edit_there(const mail_store::contacts::Contact& c, const std::string& name) {
        const auto href = *sync_row(c.id).href;
        ASSERT_EQ(put_raw(href.substr(href.rfind('/') + 1), card_text(c.card.uid, name, c.card.emails.at(0))),
                  201);
    }
};

TEST_F(ContactsSync, PushThenPullBothWays) {
    const auto ann = add("Ann Local", "ann@example.test");
    sync_ok();
    EXPECT_EQ(server_names(), std::vector<std::string>{"Ann Local"});
    const auto pushed = sync_row(ann.id);
    EXPECT_EQ(pushed.state, mail_store::contacts::ContactState::Synced);
    ASSERT_TRUE(pushed.href && pushed.etag);

    ASSERT_EQ(put_raw("bob.vcf", card_text("bob-1", "Bob Remote"), {{"If-None-Match", "*"}}), 201);
    sync_ok();
    EXPECT_EQ(local_names(), (std::vector<std::string>{"Ann Local", "Bob Remote"}));

    // Edited and then deleted elsewhere.
    ASSERT_EQ(put_raw("bob.vcf", card_text("bob-1", "Bob Renamed")), 201);
    sync_ok();
    EXPECT_EQ(local_names(), (std::vector<std::string>{"Ann Local", "Bob Renamed"}));
    ASSERT_EQ(send("DELETE", book_path + "bob.vcf"), 200);
    sync_ok();
    EXPECT_EQ(local_names(), std::vector<std::string>{"Ann Local"});

    // Deleted here.
    ASSERT_TRUE(h.state->store->delete_contact(ann.id));
    sync_ok();
    EXPECT_TRUE(server_cards().empty());
    EXPECT_TRUE(h.state->store->contacts_to_push(account.id).value().empty());
}

TEST_F(ContactsSync, AnEditOnBothSidesKeepsBoth) {
    const auto ann = add("Ann", "ann@example.test");
    sync_ok();
    ASSERT_NO_FATAL_FAILURE(edit_there(ann, "Ann Server Edit"));
    auto edit = ann.card;
    edit.name = "Ann Local Edit";
    ASSERT_TRUE(h.state->store->save_contact(ann.id, account.id, edit, 2));

    const auto statuses = sync();
    EXPECT_EQ(statuses.at(0).state, "synced") << statuses.at(0).message.value_or("");
    EXPECT_EQ(local_names(), (std::vector<std::string>{"Ann Local Edit", "Ann Server Edit"}));
    EXPECT_EQ(server_names(), (std::vector<std::string>{"Ann Local Edit", "Ann Server Edit"}));
    EXPECT_EQ(sync_row(ann.id).card.name, "Ann Server Edit");
    EXPECT_TRUE(h.state->store->contacts_to_push(account.id).value().empty());
    for (const auto& c : local())
        EXPECT_EQ(c.state, mail_store::contacts::ContactState::Synced) << c.card.name;
    sync_ok(); // and nothing moves any more
    EXPECT_EQ(local().size(), 2u);
    EXPECT_EQ(server_cards().size(), 2u);
}

TEST_F(ContactsSync, AnEditOfACardDeletedThereCreatesItAgain) {
    const auto ann = add("Ann", "ann@example.test");
    sync_ok();
    const auto href = *sync_row(ann.id).href;
    ASSERT_EQ(send("DELETE", href), 200);
    auto edit = ann.card;
    edit.name = "Ann Again";
    ASSERT_TRUE(h.state->store->save_contact(ann.id, account.id, edit, 2));
    sync_ok();
    EXPECT_EQ(server_names(), std::vector<std::string>{"Ann Again"});
    EXPECT_EQ(local_names(), std::vector<std::string>{"Ann Again"});
}

TEST_F(ContactsSync, ADeleteOfACardEditedThereBringsTheServersCardBack) {
    const auto ann = add("Ann", "ann@example.test");
    sync_ok();
    ASSERT_NO_FATAL_FAILURE(edit_there(ann, "Ann Kept There"));
    ASSERT_TRUE(h.state->store->delete_contact(ann.id));
    sync_ok();
    EXPECT_EQ(server_names(), std::vector<std::string>{"Ann Kept There"});
    EXPECT_EQ(local_names(), std::vector<std::string>{"Ann Kept There"});
}

TEST_F(ContactsSync, ATakenNameIsAdoptedWhenItHoldsOurCardElseAvoided) {
    const auto ours = add("Ours", "ours@example.test");
    const auto theirs = add("Theirs", "theirs@example.test");
    // An earlier upload of ours whose answer was lost; another client's card under the name of theirs.
    ASSERT_EQ(put_raw(dav::safe_name(ours.card.uid) + ".vcf",
                      card_text(ours.card.uid, "Ours", "ours@example.test")),
              201);
    ASSERT_EQ(put_raw(dav::safe_name(theirs.card.uid) + ".vcf", card_text("someone-else", "Someone Else")),
              201);
    sync_ok();
    EXPECT_EQ(server_names(), (std::vector<std::string>{"Ours", "Someone Else", "Theirs"}));
    EXPECT_EQ(local_names(), (std::vector<std::string>{"Ours", "Someone Else", "Theirs"}));
    const auto moved = *sync_row(theirs.id).href;
    EXPECT_NE(moved, book_path + dav::safe_name(theirs.card.uid) + ".vcf");
    EXPECT_TRUE(moved.starts_with(book_path + dav::safe_name(theirs.card.uid))) << moved;
}

TEST_F(ContactsSync, EscapedHrefsStayTheSameRows) {
    ASSERT_EQ(put_raw("with%20space%2Bplus.vcf", card_text("esc-1", "Escaped")), 201);
    sync_ok();
    const auto first = local();
    ASSERT_EQ(first.size(), 1u);
    sync_ok();
    sync_ok();
    EXPECT_EQ(local(), first);
    // An edit of it goes back to the same resource.
    auto edit = first[0].card;
    edit.name = "Escaped Edit";
    ASSERT_TRUE(h.state->store->save_contact(first[0].id, account.id, edit, 2));
    sync_ok();
    EXPECT_EQ(server_names(), std::vector<std::string>{"Escaped Edit"});
    ASSERT_EQ(local().size(), 1u);
    EXPECT_EQ(local()[0].id, first[0].id);
}

TEST_F(ContactsSync, TheCachedBookUrl) {
    const auto key = contacts::book_key(account.id);
    // Unreachable: an error, and the URL stays.
    const auto unreachable = "https://localhost:1/alice%40example.test/gone/";
    ASSERT_TRUE(h.state->store->set_setting(key, unreachable));
    auto statuses = sync();
    EXPECT_EQ(statuses.at(0).state, "error");
    EXPECT_EQ(h.state->store->get_setting(key).value(), std::optional<std::string>(unreachable));
    // No longer a book: an error, and the URL is cleared.
    ASSERT_TRUE(
        h.state->store->set_setting(key, url("/alice%40example.test/no-such-" + suffix + "/").text()));
    statuses = sync();
    EXPECT_EQ(statuses.at(0).state, "error");
    EXPECT_EQ(h.state->store->get_setting(key).value(), std::optional<std::string>(""));
}

TEST_F(ContactsSync, DiscoveryChoosesThePersonalBookAndCachesIt) {
    make_book("personal");
    const auto key = contacts::book_key(account.id);
    ASSERT_TRUE(h.state->store->set_setting(key, ""));
    const auto port = p->port("DAV_PORT");
    const contacts::ClientSetup to_radicale = [port](dav::DavClient& c) {
        mail_sync_testing::connect_to(c, "localhost", 443, port);
    };
    const auto statuses = sync(to_radicale);
    EXPECT_EQ(statuses.at(0).state, "synced") << statuses.at(0).message.value_or("");
    EXPECT_EQ(h.state->store->get_setting(key).value(),
              std::optional<std::string>("https://localhost/alice%40example.test/personal/"));
}

TEST_F(ContactsSync, APasswordTheServerRefusesIsAnError) {
    ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account.id), "wrong"));
    const auto statuses = sync();
    EXPECT_EQ(statuses.at(0).state, "error");
    EXPECT_EQ(h.state->store->get_setting(contacts::book_key(account.id)).value(),
              std::optional<std::string>(book.text()));
}

} // namespace

} // namespace contacts_sync_peers_test
