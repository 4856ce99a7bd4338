// The interface events and desktop notifications. Notifications go to python3-dbusmock's notification
// daemon on a private session bus started for this test, which records every Notify call.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "events/events.hpp"
#include "notification_bus.hpp"
#include "outbox/dto.hpp"
#include "settings/settings.hpp"
#include "support.hpp"

extern char** environ;

namespace events_test {

namespace {

using namespace tovik_mail_desktop_lib;
using tovik_test::Harness;
namespace json = mail_core::json;

using tovik_test::Notice;
using tovik_test::NotificationBus;

// One bus serves the whole Notifications suite. It is null before the first of those tests and
// after the last, so a test that reads it has to use that fixture; the plain TEST(Events, ...)
// cases never touch it.
NotificationBus* bus = nullptr;

class Notifications : public testing::Test {
protected:
    static void SetUpTestSuite() { bus = new NotificationBus(); }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    // Notices outlive a single test because the bus is shared, so the record is emptied here.
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without the
    // daemon reports skips, with the reason, instead of failures.
    void SetUp() override {
        if (!bus->missing().empty()) GTEST_SKIP() << "no notification bus: " << bus->missing();
        bus->clear();
    }
};

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. The default
// address matters to the title cases: it is what a blank display name falls back to.
mail_store::accounts::Account account_named(Harness& h, std::string display_name,
                                            std::string email = "ann@example.org") {
    mail_store::accounts::NewAccount a;
    a.email = std::move(email);
    a.display_name = std::move(display_name);
    a.color = "#336699";
    a.imap = {"imap.example.org", 993, mail_store::accounts::Security::tls};
    a.smtp = {"smtp.example.org", 465, mail_store::accounts::Security::tls};
    a.created_at = 1'700'000'000;
    auto stored = h.state->store->insert_account(a);
    EXPECT_TRUE(stored.has_value());
    return *stored;
}

// An ASSERT that fails in here leaves this helper but not the calling test, which carries on with
// no message stored. Folder path, number and message id are fixed, so the helper is meant to be
// called once per Harness.
void add_unread(Harness& h, const mail_store::accounts::Account& account,
                std::optional<mail_core::message::Mailbox> from, std::string subject) {
    auto inbox = h.state->store->upsert_folder(
        account.id,
        {.path = "INBOX", .name = "Inbox", .delimiter = "/", .role = mail_core::folders::FolderRole::inbox});
    ASSERT_TRUE(inbox);
    mail_core::message::MessageSummary m;
    m.message_id = "m1@example.org";
    m.from = std::move(from);
    m.subject = std::move(subject);
    m.date = 1'700'000'100;
    ASSERT_TRUE(h.state->store->upsert_message(*inbox, 1, m, false, false, false, 1000));
}

// Copies the matching events in the order they were sent, so a test can count one kind without
// caring what else reached the sink.
std::vector<tovik_test::Event> named(Harness& h, std::string_view name) {
    std::vector<tovik_test::Event> out;
    for (auto& e : h.sink->events())
        if (e.name == name) out.push_back(e);
    return out;
}

// The title comes from the sender when a single new message is stored, and from the account
// otherwise. Each source has a fallback: a blank sender name gives the address, a missing sender
// gives the account, and a blank account name gives its email.
TEST_F(Notifications, NewMailTitlesAndBodies) {
    using mail_core::message::Mailbox;
    struct Case {
        const char* display_name;
        std::uint32_t count;
        std::optional<Mailbox> from;
        const char* subject;
        bool with_message;
        const char* title;
        const char* body;
    };
    const Case cases[] = {
        {"Ann Work", 3, {}, "", false, "Ann Work", "3 new messages"},
        {"   ", 2, {}, "", false, "ann@example.org", "2 new messages"},
        {"Ann Work", 1, {}, "", false, "Ann Work", "1 new message"},
        {"Ann Work", 1, Mailbox{std::nullopt, "bob@example.org"}, "  ", true, "bob@example.org",
         "(no subject)"},
        {"Ann Work", 1, Mailbox{" ", "bob@example.org"}, "Lunch?", true, "bob@example.org", "Lunch?"},
        {"Ann Work", 1, Mailbox{"Bob Lee", "bob@example.org"}, "Lunch?", true, "Bob Lee", "Lunch?"},
        {"Ann Work", 1, std::nullopt, "Lunch?", true, "Ann Work", "Lunch?"},
        // Markup in a subject reaches the server escaped; title and body lose control and bidi marks.
        {"Ann Work", 1, Mailbox{"Eve\u202e", "eve@example.org"}, "<img src=\"http://x/\"> & <b>hi</b>", true,
         "Eve", "&lt;img src=&quot;http://x/&quot;&gt; &amp; &lt;b&gt;hi&lt;/b&gt;"},
    };
    for (const auto& c : cases) {
        bus->clear();
        // A new Harness for each case gives it an empty store, so a message added by an earlier
        // case can't supply the sender or subject. The bus is not part of the Harness and has to
        // be cleared separately.
        Harness h;
        const auto account = account_named(h, c.display_name);
        if (c.with_message) add_unread(h, account, c.from, c.subject);
        events::new_mail(*h.app, *h.state, account, c.count);
        const auto sent = named(h, "mail://new-mail");
        ASSERT_EQ(sent.size(), 1u);
        // Compared as text, so key order and the absence of blanks count too. The doubled braces
        // are fmt's escape for literal ones.
        EXPECT_EQ(json::write(sent[0].payload),
                  fmt::format(R"({{"accountId":"{}","count":{}}})", account.id, c.count));
        const auto notices = bus->notices();
        ASSERT_EQ(notices.size(), 1u) << c.title;
        EXPECT_EQ(notices[0].app, "Tovik Mail");
        EXPECT_EQ(notices[0].title, c.title);
        EXPECT_EQ(notices[0].body, c.body);
    }
}

// Runs the main loop, where the server's action signals arrive, until `done` holds (at most ~10 s).
template <class F>
bool spin_until(F done) {
    // 1000 rounds of 10 ms make the limit of about 10 s. Each round first handles everything
    // already waiting, without blocking, and checks again before sleeping, so a signal that has
    // arrived costs no extra wait. `done` runs many times and must be free of side effects.
    for (int i = 0; i < 1000 && !done(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
        if (!done()) ::usleep(10'000);
    }
    return done();
}

// Runs once with one message and once with three, because the click leads to different places: a
// single message is opened by its id, while several have no one message to open and send a null
// id.
TEST_F(Notifications, ClickingANewMailNoticeOpensTheMessageOrTheInbox) {
    using mail_core::message::Mailbox;
    for (const std::uint32_t count : {1u, 3u}) {
        bus->clear();
        Harness h;
        int shown = 0;
        h.app->set_window_presenter([&shown] { ++shown; });
        const auto account = account_named(h, "Ann");
        add_unread(h, account, Mailbox{"Bob", "bob@example.org"}, "Lunch?");
        // Reads back the id the store gave the message, which add_unread doesn't return. One item
        // is enough, as this store holds a single message.
        mail_store::messages::ListQuery all;
        all.limit = 1;
        const auto page = h.state->store->list_messages(all);
        ASSERT_TRUE(page && page->items.size() == 1);
        const std::string message_id = page->items.front().id;

        events::new_mail(*h.app, *h.state, account, count);
        const auto notices = bus->notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].category, "email.arrived");
        // The notification protocol sends actions as a flat list of key and label pairs, so one
        // action takes two entries. "default" is the key a server reports when the notice itself
        // is clicked.
        ASSERT_GE(notices[0].actions.size(), 2u);
        EXPECT_EQ(notices[0].actions[0], "default");
        EXPECT_TRUE(named(h, "mail://open-message").empty()) << "nothing opens before the click";

        // The click comes back as a D-Bus signal, which is delivered only while the main loop
        // runs. Checking the sink straight after this call would find nothing, hence spin_until.
        bus->invoke(bus->last_id(), "default");
        ASSERT_TRUE(spin_until([&] { return !named(h, "mail://open-message").empty(); })) << count;
        EXPECT_EQ(shown, 1);
        const auto opened = named(h, "mail://open-message");
        ASSERT_EQ(opened.size(), 1u);
        // The quotes belong to the value: count 1 expects the id as a JSON string, count 3 the
        // bare word null.
        const std::string expected = count == 1 ? fmt::format(R"("{}")", message_id) : "null";
        EXPECT_EQ(json::write(opened[0].payload),
                  fmt::format(R"({{"accountId":"{}","messageId":{}}})", account.id, expected));
    }
}

TEST_F(Notifications, OtherNoticesHaveNoActionAndNoCategory) {
    Harness h;
    events::notify(*h.app, "Tovik Mail is still running", "It keeps checking for mail.");
    const auto notices = bus->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].actions.empty());
    EXPECT_EQ(notices[0].category, "");
}

TEST_F(Notifications, NotificationsOffSendsTheEventOnly) {
    Harness h;
    const auto account = account_named(h, "Ann");
    // The choice travels through the store: new_mail gets no settings argument, so the value has
    // to be saved under "settings" before the call. The interface event must still go out, since
    // it is separate from the desktop notice.
    settings::Settings off;
    off.notifications = false;
    ASSERT_TRUE(h.state->store->set_setting("settings", json::to_text(off)));
    events::new_mail(*h.app, *h.state, account, 4);
    EXPECT_EQ(named(h, "mail://new-mail").size(), 1u);
    EXPECT_TRUE(bus->notices().empty());
}

TEST_F(Notifications, NotifyMakesTitleAndBodySafe) {
    Harness h;
    events::notify(*h.app, "Tovik Mail\x07 ", "Still running\u200f <here>\n");
    const auto notices = bus->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Tovik Mail");
    EXPECT_EQ(notices[0].body, "Still running &lt;here&gt;");
}

TEST(Events, SyncStatusCarriesTheTimeOnlyWhenIdle) {
    Harness h;
    // The time in the idle event can't be known beforehand, so it is held between two readings of
    // the same clock. Both bounds are inclusive because all three readings may be equal.
    const auto before = state::now();
    events::sync_status(*h.app, "acc1", "idle", std::nullopt);
    events::sync_status(*h.app, "acc1", "syncing", std::nullopt);
    events::sync_status(*h.app, "acc1", "offline", "couldn't reach h:1: refused.");
    const auto sent = h.sink->events();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "mail://sync-status");
    const auto at = sent[0].payload["lastSyncedAt"].get<std::uint64_t>();
    EXPECT_GE(at, before);
    EXPECT_LE(at, state::now());
    EXPECT_EQ(json::write(sent[1].payload),
              R"({"accountId":"acc1","lastSyncedAt":null,"message":null,"state":"syncing"})");
    EXPECT_EQ(
        json::write(sent[2].payload),
        R"({"accountId":"acc1","lastSyncedAt":null,"message":"couldn't reach h:1: refused.","state":"offline"})");
}

// The folder ids keep the caller's order, f2 before f1, and are not sorted. An empty list still
// sends an event, with an empty array rather than a missing key.
TEST(Events, ChangedAndAccountsChanged) {
    Harness h;
    events::changed(*h.app, "acc1", {"f2", "f1"});
    events::changed(*h.app, "acc1", {});
    events::accounts_changed(*h.app);
    const auto sent = h.sink->events();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(json::write(sent[0].payload), R"({"accountId":"acc1","folderIds":["f2","f1"]})");
    EXPECT_EQ(json::write(sent[1].payload), R"({"accountId":"acc1","folderIds":[]})");
    EXPECT_EQ(sent[2].name, "mail://accounts-changed");
    EXPECT_EQ(json::write(sent[2].payload), "{}");
}

TEST(Events, ARefusedEventIsOneLine) {
    Harness h;
    // With the sink refusing, the failure ends as a line on stderr and does not reach the caller.
    // Capturing has to start before the call, or the line would go to the test's own output.
    h.sink->refuse();
    testing::internal::CaptureStderr();
    events::accounts_changed(*h.app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "couldn't emit mail://accounts-changed: the window is gone\n");
}

// Tests vary just the account and the creation time. The item is at 0 attempts, next due at
// 1'700'000'005 and marked as maybe sent, and these values come back under "attempts" and "status"
// in the expected JSON.
mail_store::outbox::NewOutbox queued(const std::string& account_id, std::uint64_t created_at) {
    return {
        .account_id = account_id,
        .created_at = created_at,
        .to = {{std::nullopt, "bob@example.org"}, {"Cy", "cy@example.org"}},
        .subject = "Hello",
        .preview = "Hi Bob",
        .raw = "Subject: Hello\r\n\r\nHi Bob\r\n",
        .recipients = {"bob@example.org"},
        .message_id_header = std::nullopt,
        .reply_to_message_id = std::nullopt,
        .sent_folder_hint = std::nullopt,
        .item = {0, mail_core::outbox::OutboxState::Queued{1'700'000'005, true}},
    };
}

// One call sends one event holding both entries, not an event for each. The entries are created a
// second apart and expected oldest first.
TEST(Events, OutboxChangedCarriesTheWholeOutboxInStoreOrder) {
    Harness h;
    const auto account = account_named(h, "Ann");
    auto first = h.state->store->insert_outbox(queued(account.id, 1'700'000'000));
    auto second = h.state->store->insert_outbox(queued(account.id, 1'700'000'001));
    ASSERT_TRUE(first && second);
    events::outbox_changed(*h.app, *h.state);
    const auto sent = h.sink->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "mail://outbox-changed");
    const auto& entries = sent[0].payload["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["id"], *first);
    EXPECT_EQ(entries[1]["id"], *second);
    // The keys of the entry are in camel case, but those inside "status" are in snake case, such
    // as next_attempt_at. The full text pins both spellings, along with a null name for a
    // recipient who has none.
    EXPECT_EQ(
        json::write(entries[0]),
        fmt::format(R"({{"id":"{}","accountId":"{}","to":[{{"name":null,"address":"bob@example.org"}},)"
                    R"({{"name":"Cy","address":"cy@example.org"}}],"subject":"Hello","preview":"Hi Bob",)"
                    R"("createdAt":1700000000,"attempts":0,"status":{{"state":"queued",)"
                    R"("next_attempt_at":1700000005,"maybe_sent":true}},"progress":null}})",
                    *first, account.id));
}

TEST(Events, AnOutboxThatCannotBeListedSendsNothing) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    // Clearing it first removes what an aborted run with the same id may have left.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("tovik-events-{}", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto store = mail_store::Store::open(dir / "mail.db");
    ASSERT_TRUE(store);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "mail.db").c_str(), &db), SQLITE_OK);
    // The table is dropped over a second connection after the store has opened, so opening
    // succeeds and the listing is what fails.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE outbox", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The harness lends its app, sink and runtime, while the state under test is the local one.
    // That state is declared after the harness and so destroyed before the runtime whose executor
    // it was given.
    Harness h(false);
    auto state = state::AppState::create(
        std::move(*store), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, h.runtime.executor());
    testing::internal::CaptureStderr();
    events::outbox_changed(*h.app, *state);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("couldn't list outbox: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // A failed listing must not be sent as an empty outbox, which the interface couldn't tell from
    // one that really has no entries.
    EXPECT_TRUE(h.sink->events().empty());
    std::filesystem::remove_all(dir);
}

TEST(Events, NoStoreIdentityOnLinux) {
    EXPECT_EQ(events::store_app_id(), std::nullopt);
    EXPECT_FALSE(events::running_from_store());
}

// The "progress" key is written even when there is no value, as null. JSON has no way to write
// infinity, so a value that isn't finite becomes null as well, while 0.5 passes through unchanged.
TEST(OutboxDto, ProgressIsAlwaysPresent) {
    outbox::OutboxDto d;
    d.status = mail_core::outbox::OutboxState::Failed{mail_core::outbox::FailureReason::gave_up, "no"};
    EXPECT_EQ(json::write(to_json_value(d)),
              R"({"id":"","accountId":"","to":[],"subject":"","preview":"","createdAt":0,"attempts":0,)"
              R"("status":{"state":"failed","reason":"gave_up","message":"no"},"progress":null})");
    d.progress = 0.5;
    EXPECT_EQ(to_json_value(d)["progress"], 0.5);
    d.progress = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(to_json_value(d)["progress"].is_null());
}

} // namespace

} // namespace events_test
