// The contact commands through the dispatcher with the interface's JSON: the cleaning rules of the
// form as one table, the store's rules the commands rely on, the command sync_contacts without any
// server, the shared field cleaning and the "/personal" choice, and the recipient suggestions'
// order, duplicates and names.
#include <gtest/gtest.h>

#include "calendar/tidy.hpp"
#include "commands/dispatch.hpp"
#include "contacts/input.hpp"
#include "contacts/personal.hpp"
#include "contacts/suggestions.hpp"
#include "contacts/sync.hpp"
#include "credentials/credentials.hpp"
#include "support.hpp"

namespace contacts_commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using commands::Answer;
using mail_core::message::Mailbox;
using tovik_test::Harness;
namespace json = mail_core::json;

// The callback holds the latch through a shared pointer, so it stays valid even if the answer
// comes after this function has returned. Exactly one answer is expected. With none, a default
// Answer is returned, so the caller's checks fail instead of an index running past the end.
Answer call(Harness& h, std::string name, const json::Value& args) {
    auto latch = std::make_shared<tovik_test::Latch<Answer>>();
    const bool known = commands::dispatch({.command = std::move(name),
                                           .arguments = args,
                                           .respond = [latch](Answer a) { latch->set(std::move(a)); },
                                           .app = h.app});
    EXPECT_TRUE(known);
    auto answers = latch->wait();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{} : answers[0];
}

// Arguments that don't parse fail the test but still go out as an empty object, so the command is
// dispatched either way.
Answer call_text(Harness& h, std::string name, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    return call(h, std::move(name), parsed.value_or(json::Value::object()));
}

// Sets all six text and list fields, because a form that lacks one, such as "notes", is refused by
// the reader. It leaves out "id" and "accountId": saved as it is, it makes a new contact that
// belongs to no account. Tests add those two keys where they need them.
json::Value form(std::string name, std::vector<std::string> emails = {},
                 std::vector<std::string> phones = {}) {
    json::Value c = json::Value::object();
    c["name"] = std::move(name);
    c["emails"] = emails;
    c["phones"] = phones;
    c["organization"] = "";
    c["title"] = "";
    c["notes"] = "";
    return c;
}

json::Value save_args(json::Value contact) {
    json::Value args = json::Value::object();
    args["contact"] = std::move(contact);
    return args;
}

// A body that isn't JSON becomes JSON null, which then fails the caller's comparison.
json::Value body(const Answer& a) {
    return json::parse(a.body).value_or(json::Value());
}

// Tests compare error bodies as whole text, so the kind, the message and the order of the two keys
// all have to match.
std::string error_of(std::string_view kind, std::string_view message) {
    json::Value e = json::Value::object();
    e["kind"] = kind;
    e["message"] = message;
    return json::write(e);
}

// Each test gets its own harness with one account in it. The tests and TearDown share
// expected_runs: whatever starts a run has to raise it, or TearDown finds a different number of
// events. save() does so itself; a test that dispatches a delete or a sync directly adds one by
// hand.
class ContactCommands : public testing::Test {
protected:
    void SetUp() override {
        mail_store::accounts::NewAccount a;
        a.email = "ann@example.test";
        a.display_name = "Ann";
        a.color = "#2450C8";
        a.imap = {"imap.example.test", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.test", 465, mail_store::accounts::Security::tls};
        a.auth = mail_store::accounts::AuthKind::google; // the runs that saves start stay off the network
        account = h.state->store->insert_account(a).value().id;
    }

    // Each save or delete starts one run; waiting for its event keeps runs from outliving the test.
    void TearDown() override {
        const auto runs = expected_runs;
        // Looks up to 500 times, 10 ms apart, so about five seconds, and stops as soon as enough
        // events are there. The comparison after the loop fails on too few events and also on a
        // surplus that has arrived by then.
        for (int i = 0; i < 500 && contacts_events() < runs; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(contacts_events(), runs);
    }

    std::size_t contacts_events() {
        std::size_t n = 0;
        // The comparison adds 1 for an event with this name and 0 for another one.
        for (const auto& e : h.sink->events()) n += e.name == contacts::CONTACTS_CHANGED;
        return n;
    }

    // Only a save answered with a value counts as a started run. A refused or failed one starts
    // none, and counting it would make TearDown wait for an event that doesn't come.
    Answer save(json::Value contact) {
        auto a = call(h, "save_contact", save_args(std::move(contact)));
        if (a.kind == Answer::Kind::value) ++expected_runs;
        return a;
    }

    // A contact the server has: synced, with an href.
    std::string from_server(std::string name) {
        mail_core::vcard::ContactCard card{"uid-" + name, name, {name + "@example.test"}, {}, "", "", ""};
        EXPECT_TRUE(
            h.state->store->apply_server_contact(account, "/book/" + name + ".vcf", "\"1\"", "", card, 1));
        // The id is found by searching for the name with a limit of one, so the name must not
        // match another contact that the test stored before.
        auto listed = h.state->store->list_contacts(name, 1).value();
        return listed.at(0).id;
    }

    Harness h;
    std::string account;
    std::size_t expected_runs = 0;
};

// Eleven forms go through the real command: four are refused and seven stored. The stored value is
// read from the answer, so the table checks cleaning, validation and the answer's JSON together.
TEST_F(ContactCommands, TheFormIsCleanedAndCheckedBeforeAnythingIsStored) {
    const std::string letters2500(2500, 'x');
    std::vector<std::string> phones25, phones25_10_blank;
    for (int i = 0; i < 25; ++i) {
        phones25.push_back(std::to_string(100 + i));
        // Two of every five entries are blank, so 10 of 25, and 15 remain. The order matters:
        // cutting to 20 first would leave only 12, because 8 of the first 20 are blank. The
        // expected 15 shows that blanks go before the limit of 20 is applied.
        phones25_10_blank.push_back(i % 5 < 2 ? " \t " : std::to_string(100 + i));
    }
    struct Case {
        const char* what;
        json::Value contact;
        // On success: the stored name, emails, phones and notes; else the refusal's message.
        std::string name;
        std::vector<std::string> emails;
        // Only the number of phones is compared, not their text.
        std::size_t phones = 0;
        std::string notes;
        // An empty refusal marks the case as one that must be saved.
        std::string refusal;
    };
    // Takes the form by value and returns the changed copy, so a table row can set a field that
    // form() has no parameter for.
    auto with = [](json::Value c, const char* key, json::Value v) {
        c[key] = std::move(v);
        return c;
    };
    // An organization alone is not enough to save, nor are e-mail entries that are empty once
    // cleaned; both get this message. The same organization with one phone number is accepted.
    const std::string nothing(contacts::NOTHING_TO_SAVE);
    // The last row fixes the order of cutting and trimming. Of 1,990 spaces and 20 letters the
    // first 2,000 characters are kept, which is the spaces and 10 letters, and trimming then
    // leaves 10 letters. Trimming first would have kept all 20.
    const Case cases[] = {
        {"only an organization", with(form(""), "organization", "Acme"), "", {}, 0, "", nothing},
        {"an organization and a phone",
         with(form("", {}, {"+1 555"}), "organization", "Acme"),
         "",
         {},
         1,
         "",
         ""},
        {"blank and control-only e-mail entries", form("", {"", "  ", "\x01\x7f\n"}), "", {}, 0, "", nothing},
        {"two addresses in one entry",
         form("Ann", {"ann@example.test , bob@example.test"}),
         "",
         {},
         0,
         "",
         "ann@example.test , bob@example.test isn't an email address."},
        {"not an address",
         form("Ann", {"ann at example"}),
         "",
         {},
         0,
         "",
         "ann at example isn't an email address."},
        {"a display name with the address",
         form("Ann", {"Ann Lee <ann@example.test>"}),
         "Ann",
         {"Ann Lee <ann@example.test>"},
         0,
         "",
         ""},
        {"blanks around and a line feed inside an address",
         with(form("Ann\r\nLee", {" ann@exa\nmple.test "}), "notes", "one\r\n\ttwo\nthree"),
         "Ann Lee",
         {"ann@example.test"},
         0,
         "one\ntwo\nthree",
         ""},
        {"25 phones keep 20", form("P", {}, phones25), "P", {}, 20, "", ""},
        {"25 phones of which 10 blank keep 15", form("P", {}, phones25_10_blank), "P", {}, 15, "", ""},
        {"a name of 2,500 letters", form(letters2500), std::string(2000, 'x'), {}, 0, "", ""},
        {"1,990 spaces, then 20 letters",
         form(std::string(1990, ' ') + std::string(20, 'y')),
         std::string(10, 'y'),
         {},
         0,
         "",
         ""},
    };
    for (const auto& c : cases) {
        const auto a = save(c.contact);
        if (!c.refusal.empty()) {
            EXPECT_EQ(a.kind, Answer::Kind::error) << c.what;
            EXPECT_EQ(a.body, error_of("invalid", c.refusal)) << c.what;
            continue;
        }
        // Stops the test here, since the fields of an answer that isn't a value can't be compared.
        ASSERT_EQ(a.kind, Answer::Kind::value) << c.what << ": " << a.body;
        const auto saved = body(a);
        EXPECT_EQ(saved["name"], c.name) << c.what;
        EXPECT_EQ(saved["emails"], json::Value(c.emails)) << c.what;
        EXPECT_EQ(saved["phones"].size(), c.phones) << c.what;
        EXPECT_EQ(saved["notes"], c.notes) << c.what;
    }
    // Nothing of the refused forms was written.
    EXPECT_EQ(h.state->store->list_contacts("", 2000).value().size(), 7u);
}

TEST_F(ContactCommands, TheFieldCleaningAndThePersonalChoice) {
    // The control characters go, the tab, the carriage return and the two-byte U+0085 among them,
    // while the line feed stays. Blanks are trimmed at both ends, including the one that stood
    // behind \x01.
    EXPECT_EQ(contacts::tidy(" \x01 a\tb\r\nc\xc2\x85 "), "ab\nc");
    // With false as the last argument the line feed is dropped like other controls, as a one-line
    // field needs.
    EXPECT_EQ(calendar::tidy("a\nb", 10, false), "ab");
    EXPECT_EQ(calendar::tidy("\xc3\xa9\xc3\xa9\xc3\xa9", 2, false),
              "\xc3\xa9\xc3\xa9");                          // characters, not bytes
    EXPECT_EQ(calendar::tidy("ab\xff", 3, true), "ab\xff"); // ill-formed bytes are no controls
    // The cut comes before the trim: four characters of "   abc" are three blanks and "a", and
    // trimming leaves "a".
    EXPECT_EQ(calendar::tidy("   abc", 4, true), "a");

    using V = std::vector<std::string_view>;
    // The result is an index into the list, and nothing for an empty list. The last path segment
    // must be exactly "personal": trailing slashes don't count, but "Personal" and "my-personal"
    // don't match, and the first entry is then taken. The last row shows that the form without a
    // slash matches too, or the second entry would win.
    const std::pair<V, std::optional<std::size_t>> cases[] = {
        {{}, std::nullopt},
        {{"/ann/work/", "/ann/personal/"}, 1},
        {{"/ann/work/", "/ann/personal//"}, 1},
        {{"/ann/work/", "/ann/Personal/"}, 0},
        {{"/ann/work/", "/ann/my-personal/"}, 0},
        {{"/ann/personal", "/ann/personal/"}, 0},
    };
    for (const auto& [urls, chosen] : cases) EXPECT_EQ(contacts::personal(urls), chosen) << urls.size();
}

TEST_F(ContactCommands, SavesFollowTheStoresRules) {
    // Without an account there is no server to send to, so the contact is "synced" at once. Its
    // uid is made from its own id.
    auto local = body(save(form("Lou")));
    EXPECT_EQ(local["state"], "synced");
    EXPECT_EQ(local["accountId"], json::Value());
    EXPECT_EQ(local["uid"], local["id"].get<std::string>() + "-tovik");
    std::vector<std::string> keys;
    for (const auto& [k, v] : local.items()) keys.push_back(k);
    // The keys are compared as a list, so their order in the answer is checked as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "accountId", "uid", "name", "emails", "phones",
                                              "organization", "title", "notes", "state"}));

    auto mine = form("Max");
    // A contact in an account starts as "changed", because it has yet to be uploaded.
    mine["accountId"] = account;
    const auto created = body(save(mine));
    EXPECT_EQ(created["state"], "changed");

    const auto synced = from_server("syd");
    auto edit = form("Syd Vicious");
    edit["id"] = synced;
    EXPECT_EQ(save(edit).body, error_of("storage", error::STORAGE_MESSAGE)); // accountId null: another book
    edit["accountId"] = account;
    const auto edited = body(save(edit));
    EXPECT_EQ(edited["state"], "changed");
    // The form carries no uid, so an edit has to keep the one the server's card came with.
    EXPECT_EQ(edited["uid"], "uid-syd");

    // An empty id is not the same as no id: it is looked up and not found, and no new contact is
    // made. An empty accountId is treated in the same way.
    auto empty_id = form("E");
    empty_id["id"] = "";
    EXPECT_EQ(save(empty_id).body, error_of("not_found", "That contact no longer exists."));
    auto empty_account = form("E");
    empty_account["accountId"] = "";
    EXPECT_EQ(save(empty_account).body, error_of("not_found", "That account no longer exists."));

    // The reader's own refusals, before the command runs.
    auto null_name = form("x");
    null_name["name"] = nullptr;
    auto no_notes = form("x");
    no_notes.erase("notes");
    // A null name, a missing key and a number in place of the object all end as Kind::refusal, not
    // as the Kind::error that the command's own checks give.
    for (const auto& bad : {null_name, no_notes, json::Value(5)}) {
        const auto a = call(h, "save_contact", save_args(bad));
        EXPECT_EQ(a.kind, Answer::Kind::refusal) << a.body;
        if (bad.is_number()) {
            EXPECT_NE(a.body.find("struct ContactInput"), std::string::npos) << a.body;
        }
    }
}

TEST_F(ContactCommands, ListGetAndDelete) {
    const auto lou = body(save(form("Lou", {"lou@example.test"})))["id"].get<std::string>();
    const auto syd = from_server("syd");
    EXPECT_EQ(body(call_text(h, "list_contacts", R"({"query":""})")).size(), 2u);
    // The query is trimmed and matched without regard to case, so "  LOU " finds Lou.
    EXPECT_EQ(body(call_text(h, "list_contacts", R"({"query":"  LOU "})")).size(), 1u);
    EXPECT_EQ(body(call(h, "get_contact", json::parse(R"({"id":")" + lou + "\"}").value()))["name"], "Lou");

    // The id is put into the JSON text without escaping, which works only for ids that have no
    // quote or backslash.
    const auto id_of = [](const std::string& id) { return json::parse(R"({"id":")" + id + "\"}").value(); };
    auto a = call(h, "delete_contact", id_of(syd)); // the server has it: marked deleted
    EXPECT_EQ(a.body, "null");
    ++expected_runs;
    // The deleted contact stays in the store as work for the next push, although get, list and a
    // second delete treat it as gone. The run the delete started doesn't take it away, because
    // this account's runs stay off the network.
    EXPECT_EQ(h.state->store->contacts_to_push(account).value().size(), 1u);
    const auto gone = error_of("not_found", "That contact no longer exists.");
    EXPECT_EQ(call(h, "delete_contact", id_of(syd)).body, gone);
    EXPECT_EQ(call(h, "get_contact", id_of(syd)).body, gone);
    EXPECT_EQ(body(call_text(h, "list_contacts", R"({"query":""})")).size(), 1u);

    EXPECT_EQ(call(h, "delete_contact", id_of(lou)).body, "null"); // never uploaded: removed at once
    // A delete that needs nothing from the server still starts a run, so it is counted as well.
    ++expected_runs;
    EXPECT_EQ(call(h, "get_contact", id_of(lou)).body, gone);
}

TEST_F(ContactCommands, SyncContactsReportsEveryAccountInOrder) {
    // This account keeps the default kind of sign-in, unlike the fixture's own, so the two give
    // different states in one answer. It is inserted second and must be reported second.
    auto other = h.state->store->insert_account([] {
        mail_store::accounts::NewAccount a;
        a.email = "bo@example.test";
        a.display_name = "Bo";
        a.color = "#000000";
        a.imap = {"imap.example.test", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.test", 465, mail_store::accounts::Security::tls};
        return a;
    }());
    ASSERT_TRUE(other);
    const auto a = call_text(h, "sync_contacts", "{}");
    ++expected_runs;
    ASSERT_EQ(a.kind, Answer::Kind::value) << a.body;
    // The password account has no stored password: an error, and no request was needed to know it.
    const auto expected = fmt::format(
        R"([{{"accountId":"{}","state":"unavailable","message":"{}"}},{{"accountId":"{}","state":"error","message":"{}"}}])",
        account, contacts::KEPT_ON_DEVICE, other->id, credentials::PASSWORD_MISSING);
    EXPECT_EQ(a.body, expected);
    const auto events = h.sink->events();
    ASSERT_FALSE(events.empty());
    // The event carries the same array as the answer, wrapped in "books". It is read right after
    // the answer without waiting, so the command has to send the event before it answers.
    EXPECT_EQ(json::write(events.back().payload), R"({"books":)" + expected + "}");
}

// Uses a bare Harness, because the fixture would insert an account. With no accounts the run still
// has to announce its end.
TEST(ContactRuns, NoAccountsStillSendTheEvent) {
    Harness h;
    const auto a = call_text(h, "sync_contacts", "{}");
    EXPECT_EQ(a.body, "[]");
    const auto events = h.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, contacts::CONTACTS_CHANGED);
    EXPECT_EQ(json::write(events[0].payload), R"({"books":[]})");
}

// ---- suggestions ----------------------------------------------------------------------------------

class ContactSuggestions : public ContactCommands {
protected:
    void heard_from(Mailbox from) {
        // The inbox is created by the first message only. Tests that call just local() have no
        // folder at all.
        if (inbox.empty())
            inbox = h.state->store
                        ->upsert_folder(
                            account, mail_store::folders::NewFolder{"INBOX", "INBOX", "/",
                                                                    mail_store::folders::FolderRole::inbox})
                        .value();
        mail_core::message::MessageSummary s;
        s.subject = "hi";
        s.from = std::move(from);
        s.date = 1700000000;
        // Each message gets the next uid, starting from 1, so that the upsert adds a message and
        // doesn't replace the one before.
        ASSERT_TRUE(h.state->store->upsert_message(inbox, ++uid, s, false, false, false, 1000));
    }
    // Writes straight to the store, past the dispatcher, so no run starts and expected_runs stays
    // at zero.
    void local(std::string name, std::vector<std::string> emails) {
        mail_core::vcard::ContactCard card{"", std::move(name), std::move(emails), {}, "", "", ""};
        ASSERT_TRUE(h.state->store->save_contact(std::nullopt, std::nullopt, std::move(card), 1));
    }
    std::vector<Mailbox> suggested(std::string_view query, std::size_t limit = 8) {
        auto r = contacts::suggestions(h.state, query, limit);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(std::vector<Mailbox>{});
    }

    std::string inbox;
    std::uint32_t uid = 0;
};

TEST_F(ContactSuggestions, ContactsFirstEachAddressOnce) {
    local("Pat Lee", {"pat@example.test", "PAT@example.test", "Patricia <pat@work.example>"});
    local("", {"pat.nameless@example.test"});
    local("", {"Entry Name <pat.entry@example.test>"});
    heard_from({std::string("Pat From Mail"), "Pat@Example.test"});
    heard_from({std::string("Pat Other"), "pat@other.example"});
    const std::vector<Mailbox> expected{
        {std::string("Pat Lee"), "pat@example.test"},
        {std::string("Pat Lee"), "pat@work.example"}, // the bare address, the contact's name
        {std::nullopt, "pat.nameless@example.test"},
        {std::string("Entry Name"), "pat.entry@example.test"},
        {std::string("Pat Other"), "pat@other.example"},
    };
    // Both lists are sorted by address before they are compared, so this checks which suggestions
    // come and under what names. The order is the next test's matter.
    auto got = suggested("pat");
    // The store orders contacts by sort name: "Entry Name <...>", "pat.nameless@...", "Pat Lee".
    std::ranges::sort(got, {}, &Mailbox::address);
    auto want = expected;
    std::ranges::sort(want, {}, &Mailbox::address);
    EXPECT_EQ(got, want);
    // A blank query: the mail suggestions only.
    EXPECT_EQ(suggested("  "), h.state->store->suggest_recipients("  ", 8).value());
}

TEST_F(ContactSuggestions, TheLimitKeepsContactsFirst) {
    // Single digits keep the order by name equal to the order by number. With a limit of 8, kim0
    // to kim7 remain, and kim8, kim9 and the sender from the mail are cut off.
    for (int i = 0; i < 10; ++i) local(fmt::format("Kim {}", i), {fmt::format("kim{}@example.test", i)});
    heard_from({std::string("Kim Mail"), "kim.mail@example.test"});
    const auto got = suggested("kim", 8);
    ASSERT_EQ(got.size(), 8u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].address, fmt::format("kim{}@example.test", i));
}

} // namespace

} // namespace contacts_commands_test
