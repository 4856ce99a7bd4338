// Contacts: new and edited cards (UIDs, address books, time limit), the sync states and every move
// between them, the upload finishing while the user edits or deletes, searching and ordering, the
// derived texts, and rows the program cannot have written.
#include "mail_store/contacts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store_support.hpp"

namespace store_contacts_test {

namespace {

using namespace store_testing;
using namespace mail_store::contacts;
using mail_store::Store;
namespace error = mail_store::error;
namespace json = mail_core::json;

// 2^63 - 1, the largest integer an SQLite column can hold. MAX_I64 + 1 still fits std::uint64_t,
// so the tests can pass the store a time that has no stored form.
constexpr std::uint64_t MAX_I64 = 9223372036854775807ULL;

// The uid comes last here although it is the first field of ContactCard, so tests that don't care
// about it can leave it out. Phones, organization, title and notes stay empty.
ContactCard card(std::string name, std::vector<std::string> emails = {}, std::string uid = "") {
    return ContactCard{std::move(uid), std::move(name), std::move(emails), {}, "", "", ""};
}

// Fixture with one account. Tests act through store_ and check or damage the same file through
// db_, which sees columns and rows that the store hides, such as deleted contacts. GoogleTest
// builds a new fixture for each test, so no contact carries over from one test to the next.
class Contacts : public ::testing::Test {
protected:
    Contacts() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
    }

    // A contact with no account. It is Synced from the start because no server has to hear of it.
    // The fixed time 10 is lower than the times most later edits use.
    Contact add_local(std::string name, std::vector<std::string> emails = {}) {
        return must(
            store_.save_contact(std::nullopt, std::nullopt, card(std::move(name), std::move(emails)), 10));
    }
    // A contact of account_ that was never uploaded: it starts as Changed and has no href.
    Contact add_to_account(std::string name) {
        return must(store_.save_contact(std::nullopt, account_, card(std::move(name)), 10));
    }
    // A contact as fetched from the server: Synced, with href and tag.
    std::string from_server(const std::string& href, std::string name = "Server Card") {
        // The href identifies the row within the account, so a test needs a different href for
        // each card it wants. The uid is the same for every card made here.
        must(store_.apply_server_contact(account_, href, "\"t1\"", "BEGIN:VCARD\r\nEND:VCARD\r\n",
                                         card(std::move(name), {}, "srv-uid"), 20));
        // The id is looked up by href in the table; value() throws if the row was not stored.
        return db_.text("SELECT id FROM contacts WHERE href = ?1", {href}).value();
    }
    // A column name can't be bound as an SQL parameter, so it is joined into the text; pass
    // literals only. The result is nullopt both when the row is missing and when the column is
    // NULL, and the tests use both meanings.
    std::optional<std::string> column(const std::string& col, const std::string& id) {
        return db_.text("SELECT " + col + " FROM contacts WHERE id = ?1", {id});
    }
    // Names come back as the cards hold them, untrimmed and in list order. The default limit is
    // the largest one list_contacts honours.
    std::vector<std::string> listed_names(std::string_view query, std::size_t limit = 2000) {
        std::vector<std::string> out;
        for (const auto& c : must(store_.list_contacts(query, limit))) out.push_back(c.card.name);
        return out;
    }

    // Declaration order matters: path_ is built from dir_, and store_ and db_ are opened on path_.
    // Destruction runs the other way, so both connections close before dir_ goes.
    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
    std::string account_;
};

TEST_F(Contacts, ANewContactGetsAUidOnlyWhenItHasNone) {
    // A uid of nothing but whitespace counts as missing, just like an empty one.
    for (const char* blank : {"", " \t "}) {
        const auto c = must(store_.save_contact(std::nullopt, std::nullopt, card("A", {}, blank), 1));
        // The generated uid is derived from the row's own id, so two new contacts can't get the
        // same one.
        EXPECT_EQ(c.card.uid, c.id + "-tovik");
    }
    // Only the test for blankness ignores whitespace. A uid with other characters is stored
    // exactly as given, spaces included.
    const auto kept = must(store_.save_contact(std::nullopt, std::nullopt, card("B", {}, " given "), 1));
    EXPECT_EQ(kept.card.uid, " given ");
    // Compares the whole Contact, so what save_contact returns must equal what a later read builds
    // from the row.
    EXPECT_EQ(must(store_.get_contact(kept.id)), kept);
}

TEST_F(Contacts, TheAddressBookDecidesTheFirstState) {
    const auto local = add_local("Local");
    const auto remote = add_to_account("Remote");
    // Without an account there is nothing to upload, so the contact is already settled.
    EXPECT_EQ(local.state, ContactState::Synced);
    EXPECT_EQ(local.account_id, std::nullopt);
    EXPECT_EQ(remote.state, ContactState::Changed);
    EXPECT_EQ(remote.account_id, account_);
    const auto push = must(store_.contacts_to_push(account_));
    ASSERT_EQ(push.size(), 1U);
    EXPECT_EQ(push[0].id, remote.id);
    // A missing href tells the uploader that the server has no copy of this card yet.
    EXPECT_EQ(push[0].href, std::nullopt);

    EXPECT_EQ(error_of(store_.save_contact(std::nullopt, std::string_view("nobody"), card("X"), 1)),
              mail_store::StoreError(error::NotFound{"account"}));
    // The save for an unknown account must leave no row behind: only the two contacts from above
    // remain.
    EXPECT_EQ(db_.count("contacts"), 2);
}

TEST_F(Contacts, AnEditKeepsTheStoredUidAndAddressBook) {
    const auto local = add_local("Ann");
    // The uid passed with an edit is ignored. The stored one stays, so the contact keeps its
    // identity whatever the caller sends.
    auto edited = card("Ann B", {"ann@example.org"}, "attacker-chosen");
    const auto saved = must(store_.save_contact(local.id, std::nullopt, edited, 30));
    EXPECT_EQ(saved.card.uid, local.card.uid);
    EXPECT_EQ(saved.card.name, "Ann B");
    // An edit moves only account contacts to Changed; a local one stays Synced, with a new card
    // and time.
    EXPECT_EQ(saved.state, ContactState::Synced);
    EXPECT_EQ(db_.integer("SELECT updated_at FROM contacts WHERE id = ?1", {local.id}), 30);

    const auto other = must(store_.insert_account(sample_account("bob@example.com"))).id;
    const auto remote = add_to_account("Remote");
    struct Case {
        std::string id;
        std::optional<std::string> account;
    };
    // The three possible moves: local to account, account to local, and one account to another.
    for (const auto& c : {Case{local.id, account_}, Case{remote.id, std::nullopt}, Case{remote.id, other}}) {
        // Joining the three columns into one string lets a single comparison show that the refused
        // move touched none of them.
        const auto before =
            db_.text("SELECT card || state || updated_at FROM contacts WHERE id = ?1", {c.id});
        // The view points into c.account, which outlives the call below.
        const std::optional<std::string_view> account =
            c.account ? std::optional<std::string_view>(*c.account) : std::nullopt;
        const auto r = store_.save_contact(c.id, account, card("Moved"), 40);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "invalid input: a contact can't move between address books");
        EXPECT_EQ(db_.text("SELECT card || state || updated_at FROM contacts WHERE id = ?1", {c.id}), before);
    }
}

TEST_F(Contacts, TimesAboveTheSigned64BitRangeAreRefused) {
    const mail_store::StoreError time{error::Invalid{"time"}};
    EXPECT_EQ(error_of(store_.save_contact(std::nullopt, std::nullopt, card("A"), MAX_I64 + 1)), time);
    // The server path has the same limit as the local one, and neither may leave a row, as the
    // count below shows.
    EXPECT_EQ(
        error_of(store_.apply_server_contact(account_, "/1.vcf", std::nullopt, "", card("A"), MAX_I64 + 1)),
        time);
    EXPECT_EQ(db_.count("contacts"), 0);
    // The bound itself is accepted: 2^63 - 1 is stored, 2^63 is refused.
    EXPECT_EQ(must(store_.save_contact(std::nullopt, std::nullopt, card("A"), MAX_I64)).state,
              ContactState::Synced);
}

// Every move of the state table, from each starting point, as the store's rows show it afterwards.
TEST_F(Contacts, StateTransitions) {
    using Setup = std::function<std::string()>;
    using Event = std::function<void(const std::string& id)>;
    // Each Setup creates one contact in a starting state and returns its id, which is then handed
    // to the Event. This one is Changed without an href, while changed_with_href below is Changed
    // with one; deleting tells the two apart.
    const Setup new_of_account = [&] { return add_to_account("New").id; };
    const Setup local = [&] { return add_local("Local").id; };
    const Setup synced = [&] { return from_server("/s.vcf"); };
    const Setup changed_with_href = [&] {
        const auto id = from_server("/c.vcf");
        must(store_.save_contact(id, account_, card("Edited"), 30));
        return id;
    };
    // Deleting a contact the server knows keeps the row as Deleted, so the deletion can still be
    // sent.
    const Setup deleted = [&] {
        const auto id = from_server("/d.vcf");
        must(store_.delete_contact(id));
        return id;
    };
    // The edit has to name the address book the row is already in, since save_contact refuses any
    // other. For a local contact the column is NULL and becomes nullopt.
    const Event edit = [&](const std::string& id) {
        const auto account = column("account_id", id);
        const std::optional<std::string_view> a =
            account ? std::optional<std::string_view>(*account) : std::nullopt;
        must(store_.save_contact(id, a, card("Edit"), 40));
    };
    const Event remove = [&](const std::string& id) { must(store_.delete_contact(id)); };
    // contact_pushed takes the snapshot that contacts_to_push returned and compares it with the
    // row. Nothing changes between the two calls here, so it reports true and the contact becomes
    // Synced.
    const Event pushed = [&](const std::string& id) {
        const auto push = must(store_.contacts_to_push(account_));
        const auto it =
            std::find_if(push.begin(), push.end(), [&](const ContactSync& s) { return s.id == id; });
        // A failed ASSERT leaves only this lambda, not the test. It still prevents the dereference
        // of an end iterator below.
        ASSERT_NE(it, push.end());
        EXPECT_TRUE(must(store_.contact_pushed(*it, "/new.vcf", "\"t2\"", "BEGIN:VCARD\r\nEND:VCARD\r\n")));
    };
    const Event forget = [&](const std::string& id) { must(store_.forget_contact(id)); };
    // Uses the row's own href so that the call meets the existing contact. value() throws for a
    // contact without one, so this event fits only setups that start from a server card.
    const Event server_update = [&](const std::string& id) {
        must(store_.apply_server_contact(account_, column("href", id).value(), "\"t9\"", "v9",
                                         card("From Server"), 50));
    };
    // An empty list says the server has no cards at all, so every Synced contact of the account
    // that has an href is dropped.
    const Event vanished = [&](const std::string&) {
        must(store_.forget_contacts_not_on_server(account_, {}));
    };

    // setup and event are references to the std::function objects declared above, which live until
    // the test ends. card_name is not checked when state is empty.
    struct Case {
        const char* name;
        const Setup& setup;
        const Event& event;
        std::optional<const char*> state; // none: the row is gone
        const char* card_name;
    };
    // Two patterns to keep in mind: a contact without an href disappears as soon as it is deleted,
    // while one with an href waits as Deleted until forget_contact. And neither a newer server
    // card nor a card missing on the server overrides a Changed or Deleted row.
    const Case cases[] = {
        {"new account contact, edited", new_of_account, edit, "changed", "Edit"},
        {"new account contact, deleted", new_of_account, remove, std::nullopt, ""},
        {"new account contact, uploaded", new_of_account, pushed, "synced", "New"},
        {"local contact, edited", local, edit, "synced", "Edit"},
        {"local contact, deleted", local, remove, std::nullopt, ""},
        {"synced, edited", synced, edit, "changed", "Edit"},
        {"synced, deleted", synced, remove, "deleted", "Server Card"},
        {"synced, newer on the server", synced, server_update, "synced", "From Server"},
        {"synced, gone from the server", synced, vanished, std::nullopt, ""},
        {"changed, edited again", changed_with_href, edit, "changed", "Edit"},
        {"changed, deleted", changed_with_href, remove, "deleted", "Edited"},
        {"changed, uploaded", changed_with_href, pushed, "synced", "Edited"},
        {"changed, newer on the server", changed_with_href, server_update, "changed", "Edited"},
        {"changed, gone from the server", changed_with_href, vanished, "changed", "Edited"},
        {"deleted, newer on the server", deleted, server_update, "deleted", "Server Card"},
        {"deleted, gone from the server", deleted, vanished, "deleted", "Server Card"},
        {"deleted, confirmed by the server", deleted, forget, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setups reuse the same hrefs, so rows of the previous case must go first; otherwise
        // from_server would meet an old row instead of creating one.
        db_.must("DELETE FROM contacts");
        const std::string id = c.setup();
        c.event(id);
        // column returns nullopt for a missing row, so the same comparison also checks the cases
        // in which the contact is gone.
        EXPECT_EQ(column("state", id), c.state ? std::optional<std::string>(*c.state) : std::nullopt);
        if (c.state) {
            // Reads the card from its stored JSON because get_contact refuses Deleted contacts.
            EXPECT_EQ(json::from_text<ContactCard>(column("card", id).value()).value().name, c.card_name);
        }
    }
}

TEST_F(Contacts, ADeletedContactIsHiddenAndRefused) {
    const auto id = from_server("/1.vcf");
    must(store_.delete_contact(id));
    const mail_store::StoreError not_found{error::NotFound{"contact"}};
    EXPECT_EQ(error_of(store_.get_contact(id)), not_found);
    EXPECT_EQ(error_of(store_.contact_sync(id)), not_found);
    EXPECT_EQ(error_of(store_.delete_contact(id)), not_found);
    // Saving doesn't bring a deleted contact back, even with the right account.
    EXPECT_EQ(error_of(store_.save_contact(id, account_, card("Back?"), 5)), not_found);
    EXPECT_EQ(column("state", id), "deleted");
    EXPECT_TRUE(must(store_.list_contacts("", 10)).empty());
    const auto push = must(store_.contacts_to_push(account_));
    ASSERT_EQ(push.size(), 1U);
    // Hidden from the user but still listed for upload, with the href that the deletion on the
    // server needs.
    EXPECT_EQ(push[0].state, ContactState::Deleted);
    EXPECT_EQ(push[0].href, "/1.vcf");
    EXPECT_EQ(error_of(store_.get_contact("never")), not_found);
    // Forgetting an id that doesn't exist succeeds, unlike the calls above, so it can be repeated
    // without harm.
    must(store_.forget_contact("never"));
}

TEST_F(Contacts, AnUploadThatReturnsAfterAnEditRecordsTheServerCopyButStaysChanged) {
    const auto fresh = add_to_account("First");
    // The snapshot an uploader would hold while its request is under way; the save below makes the
    // row differ from it.
    const auto read = must(store_.contacts_to_push(account_)).at(0);
    must(store_.save_contact(fresh.id, account_, card("Second"), 60));

    // False means the card changed since the snapshot. The href, tag and text are recorded all the
    // same, because the server now holds that older card.
    EXPECT_FALSE(must(
        store_.contact_pushed(read, "/first.vcf", "\"e1\"", "BEGIN:VCARD\r\nFN:First\r\nEND:VCARD\r\n")));
    const auto now = must(store_.contact_sync(fresh.id));
    EXPECT_EQ(now.state, ContactState::Changed);
    EXPECT_EQ(now.card.name, "Second");
    // Known now, so the next upload replaces the server's copy instead of making a second one.
    EXPECT_EQ(now.href, "/first.vcf");
    EXPECT_EQ(now.etag, "\"e1\"");
    EXPECT_EQ(now.vcard, "BEGIN:VCARD\r\nFN:First\r\nEND:VCARD\r\n");

    // A snapshot taken after the edit matches the row, so this upload settles the contact and
    // empties the queue.
    const auto again = must(store_.contacts_to_push(account_)).at(0);
    EXPECT_TRUE(must(store_.contact_pushed(again, "/first.vcf", "\"e2\"", "v2")));
    EXPECT_EQ(must(store_.contact_sync(fresh.id)).state, ContactState::Synced);
    EXPECT_TRUE(must(store_.contacts_to_push(account_)).empty());
}

TEST_F(Contacts, AConflictKeepsTheServersVersionAndTheLocalEditAsANewContact) {
    const auto id = from_server("/c/ann.vcf", "Ann");
    must(store_.save_contact(id, account_, card("Ann Local"), 30));
    // The original row takes the server's card, tag and text, and the local edit moves to a new
    // contact, which is returned.
    const auto copy = must(store_.contact_conflict(id, "/c/ann.vcf", "\"t2\"", "server text",
                                                   card("Ann Server", {}, "srv-uid"), 40));
    ASSERT_TRUE(copy);
    const auto row = must(store_.contact_sync(id));
    EXPECT_EQ(row.state, ContactState::Synced);
    EXPECT_EQ(row.card.name, "Ann Server");
    EXPECT_EQ(row.etag, "\"t2\"");
    EXPECT_EQ(row.vcard, "server text");
    EXPECT_EQ(copy->card.name, "Ann Local");
    // The copy gets a uid from its own id. With the uid of the original, two cards in one address
    // book would claim the same identity.
    EXPECT_EQ(copy->card.uid, copy->id + "-tovik");
    EXPECT_EQ(copy->account_id, account_);
    EXPECT_EQ(copy->state, ContactState::Changed);
    // Without an href the copy is uploaded as a new card and can't overwrite the one it came from.
    EXPECT_FALSE(copy->href);
    // Only the copy is waiting: the original is Synced again after taking the server's version.
    EXPECT_EQ(must(store_.contacts_to_push(account_)).size(), 1u);
    EXPECT_EQ(listed_names(""), (std::vector<std::string>{"Ann Local", "Ann Server"}));

    // Deleted here meanwhile, or gone: the server's version alone, no copy.
    must(store_.save_contact(id, account_, card("Ann Again"), 50));
    must(store_.delete_contact(id));
    // The Deleted row goes back to Synced with the server's card, so a change on the server wins
    // over the local deletion.
    EXPECT_FALSE(must(store_.contact_conflict(id, "/c/ann.vcf", "\"t3\"", "v3", card("Ann Server 3"), 60)));
    EXPECT_EQ(must(store_.contact_sync(id)).state, ContactState::Synced);
    // For an unknown id there is no local edit to save; the list below shows that no row is
    // created for "X" either.
    EXPECT_FALSE(must(store_.contact_conflict("no-such-id", "/c/x.vcf", std::nullopt, "", card("X"), 60)));
    EXPECT_EQ(listed_names(""), (std::vector<std::string>{"Ann Local", "Ann Server 3"}));
}

TEST_F(Contacts, AnUploadThatReturnsAfterADeleteLeavesItDeletedWithTheNewTag) {
    const auto id = from_server("/1.vcf");
    must(store_.save_contact(id, account_, card("Edited"), 30));
    const auto read = must(store_.contacts_to_push(account_)).at(0);
    must(store_.delete_contact(id));

    // The upload succeeded on the server, so its new tag is stored, but the local deletion made
    // meanwhile stands. The tag then names the version that the deletion has to remove.
    EXPECT_FALSE(must(store_.contact_pushed(read, "/1.vcf", "\"t2\"", "v2")));
    EXPECT_EQ(column("state", id), "deleted");
    EXPECT_EQ(column("etag", id), "\"t2\"");
    EXPECT_EQ(error_of(store_.get_contact(id)), mail_store::StoreError(error::NotFound{"contact"}));
}

TEST_F(Contacts, ARefusedCardWaitsForAnEditAndAnEditDuringTheUploadIsNotRefused) {
    const auto refused = add_to_account("Refused");
    const auto other = add_to_account("Other");
    // The test uses read[0] as "Refused" and read[1] as "Other", so it relies on the queue listing
    // them in the order they were added.
    auto read = must(store_.contacts_to_push(account_));
    ASSERT_EQ(read.size(), 2u);
    // The server's answer is stored in the row, and a row with such an answer is left out of
    // contacts_to_push. This keeps a card the server rejects from being sent again on each pass.
    EXPECT_TRUE(must(store_.contact_refused(read[0], "409 Conflict")));
    EXPECT_EQ(column("refused", refused.id), "409 Conflict");
    // Edited while its upload was under way: the new card is to be sent, whatever the server said.
    must(store_.save_contact(other.id, account_, card("Other edited"), 20));
    // The answer is about the older card, so it is not recorded and the edited one stays in the
    // queue.
    EXPECT_FALSE(must(store_.contact_refused(read[1], "409 Conflict")));
    EXPECT_EQ(column("refused", other.id), std::nullopt);

    const auto waiting = must(store_.contacts_to_push(account_));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].id, other.id);
    EXPECT_EQ(must(store_.get_contact(refused.id)).state, ContactState::Changed) << "kept, not lost";
    // An edit clears the recorded refusal, which puts the contact back in the queue: one waiting
    // becomes two.
    must(store_.save_contact(refused.id, account_, card("Refused edited"), 30));
    EXPECT_EQ(column("refused", refused.id), std::nullopt);
    EXPECT_EQ(must(store_.contacts_to_push(account_)).size(), 2u);
    // A snapshot whose row no longer exists gives false, not a NotFound error.
    ContactSync gone;
    gone.id = "no-such-id";
    EXPECT_FALSE(must(store_.contact_refused(gone, "409 Conflict")));
}

TEST_F(Contacts, TextsSentWithoutAnAnswerAreKeptUntilTheServerSettlesThem) {
    const auto id = from_server("/u.vcf");
    must(store_.save_contact(id, account_, card("Edited"), 30));
    // Each text is noted before its outcome is known. A text already in the list is not added
    // again, so one, two, one leaves "text one" and "text two" in the order they were first sent.
    must(store_.contact_uploading(id, "text one"));
    must(store_.contact_uploading(id, "text two"));
    must(store_.contact_uploading(id, "text one"));
    auto row = must(store_.contact_sync(id));
    EXPECT_EQ(row.unanswered, (std::vector<std::string>{"text one", "text two"}));
    EXPECT_EQ(row.vcard, "BEGIN:VCARD\r\nEND:VCARD\r\n") << "the last text exchanged stays the base";
    EXPECT_EQ(row.etag, "\"t1\"");
    // A refusal is an answer: that text is not on the server.
    must(store_.contact_not_uploaded(id, "text one"));
    EXPECT_EQ(must(store_.contact_sync(id)).unanswered, std::vector<std::string>{"text two"});
    // A confirmed upload settles them all; an unreadable list reads as none.
    row = must(store_.contacts_to_push(account_)).at(0);
    EXPECT_TRUE(must(store_.contact_pushed(row, "/u.vcf", "\"t2\"", "text two")));
    EXPECT_TRUE(must(store_.contact_sync(id)).unanswered.empty());
    // A settled list is stored as NULL, not as an empty JSON array.
    EXPECT_EQ(column("unanswered", id), std::nullopt);
    // Damage in this column is tolerated, unlike damage in card or state, which makes reading the
    // contact fail.
    db_.must_run("UPDATE contacts SET unanswered = 'not json' WHERE id = ?1", {id});
    EXPECT_TRUE(must(store_.contact_sync(id)).unanswered.empty());
}

TEST_F(Contacts, AnUploadLeavesTheCardAndTimeAlone) {
    const auto fresh = add_to_account("Card");
    // There is only one contact, so no WHERE is needed. The joined string would show a change in
    // any of the four columns.
    const auto before = db_.text("SELECT card || sort_name || search || updated_at FROM contacts");
    const auto read = must(store_.contacts_to_push(account_)).at(0);
    EXPECT_TRUE(must(store_.contact_pushed(read, "/c.vcf", std::nullopt, "v")));
    EXPECT_EQ(db_.text("SELECT card || sort_name || search || updated_at FROM contacts"), before);
    // A server that sends no tag leaves the column NULL, and the upload still counts as confirmed.
    EXPECT_EQ(column("etag", fresh.id), std::nullopt);
    must(store_.forget_contact(fresh.id));
    // The same snapshot again, now that its row is gone: the result is false and not an error.
    EXPECT_FALSE(must(store_.contact_pushed(read, "/c.vcf", std::nullopt, "v")));
}

TEST_F(Contacts, ServerCardsAreStoredAsTheServerHasThem) {
    const auto id = from_server("/1.vcf", "  Zed  ");
    auto stored = must(store_.contact_sync(id));
    EXPECT_EQ(stored.card.uid, "srv-uid");
    EXPECT_EQ(stored.state, ContactState::Synced);
    EXPECT_EQ(stored.etag, "\"t1\"");
    // The name used for sorting is trimmed, so "  Zed  " is sorted as "Zed".
    EXPECT_EQ(column("sort_name", id), "Zed");

    must(store_.save_contact(id, account_, card("Mine"), 30));
    // The contact is Changed, so the server's newer card is ignored completely, its tag included.
    // The old tag still names the version the local edit was based on, which is how the difference
    // can be noticed later.
    must(store_.apply_server_contact(account_, "/1.vcf", "\"t5\"", "v5", card("Theirs"), 40));
    stored = must(store_.contact_sync(id));
    EXPECT_EQ(stored.card.name, "Mine");
    EXPECT_EQ(stored.etag, "\"t1\"");
    EXPECT_EQ(stored.state, ContactState::Changed);

    const auto tags = must(store_.contact_etags(account_));
    ASSERT_EQ(tags.size(), 1U);
    // contact_etags maps each href to its tag and state, so a caller can compare the server's list
    // with the store without reading the cards.
    EXPECT_EQ(tags.at("/1.vcf"), std::pair(std::optional<std::string>("\"t1\""), ContactState::Changed));
}

TEST_F(Contacts, ForgettingVanishedCardsKeepsLocalChangesAndListedHrefs) {
    from_server("/keep.vcf");
    from_server("/gone.vcf");
    const auto changed = from_server("/changed.vcf");
    must(store_.save_contact(changed, account_, card("Edited"), 30));
    const auto deleted = from_server("/deleted.vcf");
    must(store_.delete_contact(deleted));
    add_to_account("Never uploaded");
    add_local("Local");

    const std::vector<std::string> listed{"/keep.vcf"};
    // Six contacts exist. Only "/gone.vcf" is Synced, has an href and is not listed, so one row
    // goes and five stay.
    EXPECT_EQ(must(store_.forget_contacts_not_on_server(account_, listed)), 1U);
    EXPECT_EQ(db_.count("contacts"), 5);
    // With nothing listed, "/keep.vcf" goes too. The changed and deleted cards keep their hrefs,
    // which makes the final count 2; the two contacts without an href are never candidates.
    EXPECT_EQ(must(store_.forget_contacts_not_on_server(account_, {})), 1U);
    EXPECT_EQ(db_.count("contacts WHERE href IS NOT NULL"), 2);
}

TEST_F(Contacts, SearchMatchesTheQueryLiterallyIgnoringCase) {
    add_local("Ann Example", {"ann@example.com"});
    add_local("Bob 100% Sure", {"bob@example.com"});
    add_local("under_score");
    add_local("Åsa Öberg");
    // "ann" appears only in this card's notes, so the first case would also list Carl if notes
    // were searched.
    must(store_.save_contact(std::nullopt, std::nullopt,
                             ContactCard{"", "Carl", {}, {"+46 70"}, "ACME Corp", "CTO", "likes ann"}, 1));

    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // The query is trimmed and its wildcards are escaped, so "%" and "_" find only themselves.
    // Case folding covers "Å" and "Ö", which SQLite's own LIKE would not fold. "acme corp cto"
    // matches across two fields because the search text joins them with a space.
    const Case cases[] = {
        {"  ANN  ", {"Ann Example"}},
        {"%", {"Bob 100% Sure"}},
        {"0%", {"Bob 100% Sure"}},
        {"_", {"under_score"}},
        {"n_e", {}}, // as a wildcard it would match "ann example"
        {"åSA", {"Åsa Öberg"}},
        {"ÖBERG", {"Åsa Öberg"}},
        {"acme corp cto", {"Carl"}},
        {"+46", {"Carl"}},
        {"likes", {}}, // notes are not searched
        {"\\", {}},
        {"example.com", {"Ann Example", "Bob 100% Sure"}},
    };
    for (const auto& c : cases) EXPECT_EQ(listed_names(c.query), c.names) << c.query;
    // A query of only whitespace is no filter and lists all five contacts.
    EXPECT_EQ(listed_names(" \t ").size(), 5U);
}

TEST_F(Contacts, ListsAreBySortNameIgnoringAsciiCaseAcrossAddressBooks) {
    add_local("  bob  ");
    add_to_account("Alice");
    add_local("", {"Zed@example.com"});
    add_local("");
    add_local("carol");
    EXPECT_EQ(listed_names(""), (std::vector<std::string>{"", "Alice", "  bob  ", "carol", ""}));
    const auto all = must(store_.list_contacts("", 10));
    EXPECT_EQ(all.back().card.emails, std::vector<std::string>{"Zed@example.com"});
}

TEST_F(Contacts, TheLimitIsClampedToOneAndTwoThousand) {
    // 2001 rows are one more than the ceiling, so a limit that was not clamped would show in the
    // result size. Each card is complete JSON because listing parses every row it returns.
    db_.must(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
        "INSERT INTO contacts (id, card, state, sort_name, search, updated_at) SELECT printf('c%05d', i), "
        "'{\"uid\":\"u\",\"name\":\"N\",\"emails\":[],\"phones\":[],\"organization\":\"\",\"title\":\"\","
        "\"notes\":\"\"}', 'synced', 'n', 'n', 1 FROM n");
    struct Case {
        std::size_t limit;
        std::size_t expected;
    };
    // Zero is raised to 1, so it means neither "no rows" nor "no limit"; 2001 and 5000 are both
    // lowered to 2000.
    for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{2000, 2000}, Case{2001, 2000}, Case{5000, 2000}})
        EXPECT_EQ(must(store_.list_contacts("", c.limit)).size(), c.expected) << c.limit;
}

TEST_F(Contacts, UnreadableRowsFailTheRead) {
    const auto id = from_server("/1.vcf");
    add_local("Other");
    // The table's CHECK constraint would refuse this state, so it is switched off for the one
    // update. State names are matched exactly, which makes "Synced" with a capital unreadable.
    db_.must(
        "PRAGMA ignore_check_constraints = 1; UPDATE contacts SET state = 'Synced' WHERE href = '/1.vcf'; "
        "PRAGMA ignore_check_constraints = 0");
    const mail_store::StoreError corrupt{error::Corrupt{"contact state"}};
    EXPECT_EQ(error_of(store_.get_contact(id)), corrupt);
    // "Other" is intact, yet the whole list fails: a bad row is reported and not skipped.
    EXPECT_EQ(error_of(store_.list_contacts("", 10)), corrupt);
    EXPECT_EQ(error_of(store_.contact_etags(account_)), corrupt);
    EXPECT_EQ(error_of(store_.contacts_to_push(account_)), corrupt);

    // With the state repaired in both rows, the failure now comes from the card: "{}" is valid
    // JSON but lacks the required fields.
    db_.must("UPDATE contacts SET state = 'synced', card = '{}'");
    EXPECT_TRUE(fails_with<error::Json>(store_.get_contact(id)));
    EXPECT_TRUE(fails_with<error::Json>(store_.list_contacts("", 10)));
}

// A new contact is one transaction: a failure after the placeholder row leaves nothing behind.
TEST_F(Contacts, AFailedSaveLeavesNoPlaceholder) {
    // The trigger fires on updates of card and not on inserts, so the placeholder row goes in and
    // the step that fills it fails.
    db_.must(
        "CREATE TRIGGER refuse BEFORE UPDATE OF card ON contacts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_TRUE(fails_with<error::Sqlite>(store_.save_contact(std::nullopt, account_, card("A"), 1)));
    EXPECT_EQ(db_.count("contacts"), 0);
}

TEST(ContactDerived, SortNameSearchTextAndLikePattern) {
    EXPECT_EQ(sort_name(card("  Ann  ", {"z@x"})), "Ann");
    // For a blank name the first email takes over, in its original case; the second email is not
    // considered.
    EXPECT_EQ(sort_name(card(" \t", {"Zed@Example.com", "a@x"})), "Zed@Example.com");
    EXPECT_EQ(sort_name(card("")), "");

    const ContactCard asa{"u", "Åsa", {}, {}, "ACME AB", "", "notes are not searched"};
    // The trailing space is the separator in front of the empty title. Empty lists of emails or
    // phones add nothing, not even a separator.
    EXPECT_EQ(search_text(asa), "åsa acme ab ");
    const ContactCard full{"u", "Ann", {"Ann@X.org", "b@y"}, {"+1 ABC"}, "Org", "Boss", ""};
    EXPECT_EQ(search_text(full), "ann ann@x.org b@y +1 abc org boss");

    // The backslash is the escape character, so it has to be escaped itself: 100%_a\b becomes
    // 100\%\_a\\b.
    EXPECT_EQ(like_escape(R"(100%_a\b)"), R"(100\%\_a\\b)");
    EXPECT_EQ(like_escape("plain"), "plain");
}

TEST(ContactDerived, JsonFlattensTheCardBetweenTheIdsAndTheState) {
    const Contact c{"c1", std::nullopt, ContactCard{"u", "Ann", {"a@x"}, {}, "O", "T", "N"},
                    ContactState::Changed};
    EXPECT_EQ(json::to_text(c),
              R"({"id":"c1","accountId":null,"uid":"u","name":"Ann","emails":["a@x"],)"
              R"("phones":[],"organization":"O","title":"T","notes":"N","state":"changed"})");
    // Each state name must parse back to its own value, so a state added to the table is covered
    // without changing the test.
    for (const auto& s : CONTACT_STATE_NAMES)
        EXPECT_EQ(json::from_text<ContactState>("\"" + std::string(s.name) + "\""), s.value);
    EXPECT_FALSE(json::from_text<ContactState>("\"Synced\"").has_value());
    // Only a plain string is accepted as a state, not an object with the state as its key.
    EXPECT_FALSE(json::from_text<ContactState>(R"({"synced":null})").has_value());
}

} // namespace

} // namespace store_contacts_test
