// Removing an account takes everything of it from every table (pending operations, outbox, contacts,
// calendars with their events) and nothing of another account, the local address book, the settings
// or the focus rules.
#include <gtest/gtest.h>

#include "store_support.hpp"

namespace store_account_removal_test {

namespace {

using namespace store_testing;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxState;
using mail_store::Store;

// Gives two accounts the same set of rows in one database, deletes one account and counts what is
// left of each. The store does the writing and the deleting, while a raw handle on the same file
// does most of the counting, so leftovers that a store method would not return still show. Rows
// that belong to no account stand beside them to prove that the deletion does not reach too far.
// The expected counts of the kept account are exactly what the filling helper writes, so a change
// there has to be carried into the table of counts.
const std::string EVENT = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240101T100000Z\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n";

// One of everything that can belong to an account.
void fill(Store& store, const std::string& account, const std::string& tag) {
    must(store.enqueue_op(account, mail_store::ops::OpKind::Move, mail_core::json::parse("{}").value(), 1));
    must(store.insert_outbox(mail_store::outbox::NewOutbox{account,
                                                           1,
                                                           {},
                                                           "s",
                                                           "",
                                                           "raw",
                                                           {"x@example.com"},
                                                           {},
                                                           {},
                                                           {},
                                                           OutboxItem{0, OutboxState::Queued{1, false}}}));
    // Each account gets two contacts, this one saved through the store and the next one applied as
    // if from the server, hence the 2 in the table of counts below.
    must(store.save_contact(std::nullopt, account, mail_core::vcard::ContactCard{"", tag, {}, {}, "", "", ""},
                            1));
    must(store.apply_server_contact(account, "/" + tag + ".vcf", "\"t\"", "v",
                                    mail_core::vcard::ContactCard{"u", tag, {}, {}, "", "", ""}, 1));
    // The calendar has to be stored before its event, because the event is filed under the id that
    // set_calendars hands out.
    const std::vector<mail_store::calendar::FoundCalendar> found{{"https://dav/" + tag, tag, std::nullopt}};
    const auto calendars = must(store.set_calendars(account, found));
    must(store.put_calendar_event(calendars.at(0).id, "/e.ics", std::nullopt, EVENT));
}

TEST(AccountRemoval, TakesEverythingOfTheAccountAndNothingElse) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    auto store = open_store(path);
    RawDb db(path);
    const auto gone = must(store.insert_account(sample_account("ann@example.com"))).id;
    const auto kept = must(store.insert_account(sample_account("bob@example.com"))).id;
    fill(store, gone, "ann");
    fill(store, kept, "bob");
    // Without an account id this contact belongs to the local address book.
    must(store.save_contact(std::nullopt, std::nullopt,
                            mail_core::vcard::ContactCard{"", "Local", {}, {}, "", "", ""}, 1));
    // The key holds the id of the removed account and the rule names its address, yet neither row
    // is tied to the account, so both must outlive it.
    must(store.set_setting("signatures/" + gone, "{}"));
    must(store.set_focus_rule("ann@example.com", mail_core::focus::Focus::other));

    must(store.delete_account(gone));

    // Each text is a table with its condition, and ?1 is bound to the removed account for one
    // count and to the kept account for the other.
    struct Table {
        const char* rows_of_gone;
        const char* rows_of_kept;
        std::int64_t kept_count;
    };
    for (const auto& t : {
             Table{"pending_ops WHERE account_id = ?1", "pending_ops WHERE account_id = ?1", 1},
             Table{"outbox WHERE account_id = ?1", "outbox WHERE account_id = ?1", 1},
             Table{"contacts WHERE account_id = ?1", "contacts WHERE account_id = ?1", 2},
             Table{"calendars WHERE account_id = ?1", "calendars WHERE account_id = ?1", 1},
             Table{"calendar_events e JOIN calendars c ON c.id = e.calendar_id WHERE c.account_id = ?1",
                   "calendar_events e JOIN calendars c ON c.id = e.calendar_id WHERE c.account_id = ?1", 1},
         }) {
        EXPECT_EQ(db.count(t.rows_of_gone, {gone}), 0) << t.rows_of_gone;
        EXPECT_EQ(db.count(t.rows_of_kept, {kept}), t.kept_count) << t.rows_of_kept;
    }
    // Events whose calendar went are gone too, not merely unjoined.
    EXPECT_EQ(db.count("calendar_events"), 1);
    // Only the local contact has no account, so 1 also shows that the removed account's contacts
    // were not merely detached from it.
    EXPECT_EQ(db.count("contacts WHERE account_id IS NULL"), 1);
    EXPECT_EQ(must(store.get_setting("signatures/" + gone)), "{}");
    EXPECT_EQ(must(store.focus_rules()).size(), 1U);
    EXPECT_TRUE(must(store.list_ops(gone)).empty());
    // The outbox is listed across accounts, so the single entry is the one of the kept account.
    EXPECT_EQ(must(store.list_outbox()).size(), 1U);
}

} // namespace

} // namespace store_account_removal_test
