// What the synchronisation downloads and announces, against the real Dovecots of tests/peers (the
// first; the second without MOVE, UIDPLUS and IDLE; the third under "INBOX." without those nor
// CONDSTORE): messages marked \Deleted stay away, the first mail of an Inbox that was empty is new mail,
// mail stored by a pass whose later step failed is announced, changes the server reported during an
// Inbox pass are synchronised before IDLE, which would not report them again, and another client's
// changes reach the store after a run that found nothing, with mod-sequences or without.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "events/events.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "sync/replay.hpp"
#include "sync/session.hpp"
#include "sync/wait.hpp"
#include "sync_peers_support.hpp"
// The mail clients' test support (peers file, trust of the test CA); found by the include path.
#include <support.hpp>

namespace sync_fetch_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using mail_store::folders::FolderRole;
using mail_sync::imap::ImapConnection;
using tovik_peers_test::Dovecot;
using tovik_peers_test::Mailbox;
using tovik_peers_test::test_message;

class SyncFetchPeers : public testing::TestWithParam<Dovecot>, protected tovik_peers_test::SyncPeersSupport {
protected:
    void SetUp() override {
        set_up(GetParam(), "tovik-fetch-");
        // No desktop notifications from these tests.
        settings::Settings quiet;
        quiet.notifications = false;
        ASSERT_TRUE(settings::set_settings(app, state, quiet));
    }

    mail_store::folders::Folder with_role(FolderRole role) const {
        const auto folders = state->store->list_folders(account.id).value();
        for (const auto& f : folders)
            if (f.role == role) return f;
        ADD_FAILURE() << "no stored folder of that role";
        return {};
    }

    // The counts of the "mail://new-mail" events so far.
    std::vector<std::uint32_t> new_mail() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : sink->events())
            if (e.name == events::NEW_MAIL) out.push_back(e.payload["count"].get<std::uint32_t>());
        return out;
    }

    // Runs one session to its end; `until_idle`: it is woken (and so ends) once it reported "idle".
    std::expected<void, AppError> session(bool until_idle) {
        const auto before = idles();
        auto ended = asio::co_spawn(asio::make_strand(runtime.executor()),
                                    sync::session(app, state, account, wake), asio::use_future);
        if (until_idle) {
            wait_idle(before + 1);
            wake->give();
        }
        EXPECT_EQ(ended.wait_for(60s), std::future_status::ready);
        return ended.get();
    }

    // Runs SQL on the store's file beside the running store.
    void write_sql(const std::string& sql) const {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(handle, 5000);
        char* problem = nullptr;
        const auto rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &problem);
        const std::string said = problem ? problem : "";
        sqlite3_free(problem);
        sqlite3_close(handle);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << said;
    }

    std::shared_ptr<state::WakeSignal> wake = std::make_shared<state::WakeSignal>(runtime.executor());
};

// Another client's deletion that waits for an expunge, and a move made here that could not be expunged
// without UIDPLUS (another message is marked \Deleted too): neither message is downloaded again.
TEST_P(SyncFetchPeers, MessagesMarkedDeletedAreNeitherDownloadedNorKept) {
    for (int i = 1; i <= 3; ++i) save("INBOX", test_message("m" + std::to_string(i)));
    refresh();
    sync_folder("INBOX");
    ASSERT_EQ(stored("INBOX").size(), 3u);

    doveadm("flags add -u carol '\\Deleted' mailbox INBOX uid 2");
    save("INBOX", test_message("deleted at once"));
    doveadm("flags add -u carol '\\Deleted' mailbox INBOX uid 4");
    sync_folder("INBOX");
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, ""}, {3, ""}}));
    EXPECT_EQ(stored("INBOX"), server("INBOX", false));

    // The user moves UID 1 to Archive: at once here, and queued for the server.
    const auto archive = with_role(FolderRole::archive);
    const std::vector<std::string> moving{message_id_of("INBOX", 1)};
    ASSERT_TRUE(state->store->move_local(moving, archive.id));
    queue(sync::Op::Move{"INBOX", {1}, archive.path, false, folder("INBOX").uidvalidity});
    const auto replayed =
        on_connection([&](ImapConnection& c) -> asio::awaitable<std::expected<void, AppError>> {
            co_return co_await sync::replay_ops(*state, account, c);
        });
    ASSERT_TRUE(replayed) << replayed.error();
    if (which != Dovecot::full) {
        ASSERT_EQ(server("INBOX").count(1), 1u) << "expunged without UIDPLUS";
    }
    sync_folder("INBOX");
    sync_folder(archive.path);
    EXPECT_EQ(stored("INBOX"), (Mailbox{{3, ""}}));
    EXPECT_EQ(stored(archive.path), server(archive.path, false));
    EXPECT_EQ(stored(archive.path).size(), 1u);
}

// Another client's flag changes, expunge and deletion after a run that found nothing new reach the
// store, whether the server counts its changes (CONDSTORE: the flags changed since the stored value)
// or not (every flag again); without CONDSTORE no value is kept.
TEST_P(SyncFetchPeers, ChangesOfAnotherClientReachTheStoreAfterARunThatFoundNothing) {
    for (int i = 1; i <= 4; ++i) save("INBOX", test_message("c" + std::to_string(i)));
    refresh();
    sync_folder("INBOX");
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{false, 0}));
    ASSERT_EQ(stored("INBOX"), server("INBOX"));
    const auto kept = state->store->highest_modseq(folder("INBOX").id).value();
    EXPECT_EQ(kept.has_value(), which != Dovecot::prefix);

    doveadm("flags add -u carol '\\Seen \\Flagged' mailbox INBOX uid 2");
    doveadm("expunge -u carol mailbox INBOX uid 3");
    doveadm("flags add -u carol '\\Deleted' mailbox INBOX uid 4");
    save("INBOX", test_message("later"));
    EXPECT_TRUE(sync_folder("INBOX").changed);
    EXPECT_EQ(stored("INBOX"), server("INBOX", false));
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, ""}, {2, "SF"}, {5, ""}}));
    if (kept) {
        EXPECT_GT(state->store->highest_modseq(folder("INBOX").id).value(), kept);
    }

    doveadm("flags remove -u carol '\\Flagged' mailbox INBOX uid 2");
    doveadm("flags remove -u carol '\\Deleted' mailbox INBOX uid 4");
    EXPECT_TRUE(sync_folder("INBOX").changed);
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, ""}, {2, "S"}, {4, ""}, {5, ""}}));
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{false, 0}));
}

// A session over a mailbox that did not change since the last one (every source fetched, the bulk
// check done) writes nothing at all: the shell's start-up read-ahead stays valid only while the store's
// change count stands still. A flag changed elsewhere is still taken by the next one.
TEST_P(SyncFetchPeers, ASessionOverAnUnchangedMailboxWritesNothing) {
    for (int i = 1; i <= 3; ++i) save("INBOX", test_message("in " + std::to_string(i)));
    const std::string projects = which == Dovecot::prefix ? "INBOX.Projects" : "Projects";
    save(projects, test_message("project"));
    doveadm("flags add -u carol '\\Seen \\Flagged' mailbox INBOX uid 2");
    ASSERT_TRUE(session(true));
    ASSERT_EQ(stored("INBOX"), server("INBOX"));

    const auto before = state->store->change_count();
    ASSERT_TRUE(session(true));
    EXPECT_EQ(state->store->change_count(), before);
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
    EXPECT_EQ(stored(projects), server(projects));
    EXPECT_EQ(stored(projects).size(), 1u);

    doveadm("flags remove -u carol '\\Flagged' mailbox INBOX uid 2");
    ASSERT_TRUE(session(true));
    EXPECT_GT(state->store->change_count(), before);
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, ""}, {2, "S"}, {3, ""}}));
}

// An Inbox that was empty when the account was added: its first mail is new mail.
TEST_P(SyncFetchPeers, TheFirstMailOfAnInboxThatWasEmptyIsNewMail) {
    refresh();
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{false, 0}));
    save("INBOX", test_message("the first"));
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{true, 1}));
}

// A pass stores two new messages and then fails to keep their sources (the store refuses them): the
// session still announces the two, and the next session, which can keep the sources, not again.
TEST_P(SyncFetchPeers, MailStoredBeforeAStepFailedIsAnnounced) {
    save("INBOX", test_message("known"));
    ASSERT_TRUE(session(true));
    ASSERT_EQ(stored("INBOX").size(), 1u);

    save("INBOX", test_message("new one"));
    save("INBOX", test_message("new two"));
    write_sql("CREATE TRIGGER test_no_sources BEFORE INSERT ON message_sources "
              "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    const auto failed = session(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), error::Kind::storage);
    EXPECT_EQ(stored("INBOX").size(), 3u);
    EXPECT_EQ(new_mail(), std::vector<std::uint32_t>{2});

    write_sql("DROP TRIGGER test_no_sources;");
    ASSERT_TRUE(session(true));
    EXPECT_EQ(new_mail(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(column("INBOX", tovik_peers_test::HAS_SOURCE),
              (std::map<std::uint32_t, long long>{{1, 1}, {2, 1}, {3, 1}}));
}

// Another client's changes that the server reported during the Inbox pass, after its UID SEARCH (here
// during a body download, as the early download asks them): IDLE would not report them again, so a
// next pass follows at once; it finds them. A server reporting news on every pass gets IDLE after a few.
TEST_P(SyncFetchPeers, ChangesReportedDuringAnInboxPassAreSynchronisedBeforeIdle) {
    if (which != Dovecot::full) GTEST_SKIP() << "IDLE is only on the first Dovecot";
    save("INBOX", test_message("one"));
    save("INBOX", test_message("two"));
    refresh();
    const auto folders = state->store->list_folders(account.id).value();
    const auto inbox = folder("INBOX");
    struct Seen {
        std::vector<sync::AfterWait> after;
        std::vector<std::expected<sync::FolderOutcome, AppError>> passes;
    };
    const auto seen = on_connection([&](ImapConnection& c) -> asio::awaitable<Seen> {
        Seen out;
        const auto pass = [&]() -> asio::awaitable<void> {
            out.passes.push_back(co_await sync::sync_folder(*state, account, c, inbox));
        };
        const auto end = [&](std::uint32_t at_once) -> asio::awaitable<void> {
            sync::PassEnd ending{0, std::nullopt, {}, &folders};
            ending.at_once = at_once;
            // A second of 10 ms: IDLE would last the 6 s lifetime.
            auto after = co_await sync::end_of_pass(app, state, account, *wake, c, ending, {10ms});
            out.after.push_back(after.value_or(sync::AfterWait::end_session));
        };
        co_await pass();
        doveadm("flags add -u carol '\\Flagged' mailbox INBOX uid 1");
        save("INBOX", test_message("three"));
        doveadm("expunge -u carol mailbox INBOX uid 2");
        (void)co_await c.fetch_raw("INBOX", 1, 100);
        co_await end(0);
        co_await pass();
        // The same again, with as many passes at once behind it as are allowed: IDLE now.
        doveadm("flags remove -u carol '\\Flagged' mailbox INBOX uid 1");
        (void)co_await c.fetch_raw("INBOX", 1, 100);
        wake->give();
        co_await end(sync::MAX_PASSES_AT_ONCE);
        co_return out;
    });
    ASSERT_EQ(seen.passes.size(), 2u);
    ASSERT_TRUE(seen.passes[1]) << seen.passes[1].error();
    EXPECT_EQ(*seen.passes[1], (sync::FolderOutcome{true, 1}));
    EXPECT_EQ(seen.after, (std::vector<sync::AfterWait>{sync::AfterWait::next_pass_at_once,
                                                        sync::AfterWait::end_session}));
    EXPECT_EQ(idles(), 1u); // the second end only
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, "F"}, {3, ""}}));
}

INSTANTIATE_TEST_SUITE_P(Dovecots, SyncFetchPeers,
                         testing::Values(Dovecot::full, Dovecot::hidden, Dovecot::prefix),
                         [](const testing::TestParamInfo<Dovecot>& which) {
                             switch (which.param) {
                             case Dovecot::hidden:
                                 return std::string("WithoutMoveUidplusIdle");
                             case Dovecot::prefix:
                                 return std::string("UnderInboxPrefix");
                             case Dovecot::full:
                                 break;
                             }
                             return std::string("Full");
                         });

} // namespace

} // namespace sync_fetch_peers_test
