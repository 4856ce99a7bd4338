// The synchronisation against the real Dovecot of tests/peers, on both instances (the second announces
// no MOVE, UIDPLUS or IDLE): folder synchronisation, the early body download, the bulk check, the
// replay of queued changes, and a running session while doveadm and a second client (python3's
// imaplib) change the mailbox, changes are queued and the connection is cut. Every test starts from an
// empty mailbox of carol, the user these tests alone use, and compares the store with `doveadm fetch`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "credentials/credentials.hpp"
#include "support.hpp"
#include "sync/bulk.hpp"
#include "sync/replay.hpp"
#include "sync/session.hpp"
#include "sync_peers_support.hpp"
// The mail clients' test support (peers file, trust of the test CA, standard-error capture).
#include <support.hpp>

namespace sync_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using mail_store::folders::FolderRole;
using mail_sync::imap::ImapConnection;
using mail_sync_testing::shell;
using sync::Op;
namespace fs = std::filesystem;

std::string message(const std::string& subject, const std::string& extra = {}, std::size_t body_bytes = 40) {
    return tovik_peers_test::test_message(subject, extra, body_bytes);
}

using tovik_peers_test::HAS_SOURCE;
using tovik_peers_test::Mailbox;

class SyncPeers : public testing::TestWithParam<bool>, protected tovik_peers_test::SyncPeersSupport {
protected:
    void SetUp() override { set_up(GetParam(), "tovik-sync-"); }
};

TEST_P(SyncPeers, FolderSyncFollowsTheServer) {
    for (int i = 1; i <= 3; ++i) save("INBOX", message("first " + std::to_string(i)));
    doveadm("flags add -u carol '\\Seen' mailbox INBOX uid 1");
    refresh();
    // The first synchronisation counts nothing as new mail.
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
    EXPECT_EQ(stored("INBOX").size(), 3u);

    save("INBOX", message("new unseen"));
    save("INBOX", message("new seen"));
    doveadm("flags add -u carol '\\Seen' mailbox INBOX uid 5");
    doveadm("flags add -u carol '\\Flagged \\Answered' mailbox INBOX uid 2");
    doveadm("expunge -u carol mailbox INBOX uid 3");
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{true, 1}));
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, "S"}, {2, "FA"}, {4, ""}, {5, "S"}}));
    // Every source was fetched early: the next run finds nothing to do.
    EXPECT_EQ(column("INBOX", HAS_SOURCE),
              (std::map<std::uint32_t, long long>{{1, 1}, {2, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{false, 0}));

    // A flag changed on the server alone is a change.
    doveadm("flags remove -u carol '\\Seen' mailbox INBOX uid 1");
    EXPECT_EQ(sync_folder("INBOX"), (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(stored("INBOX"), server("INBOX"));

    // New unseen mail outside an Inbox is no new mail.
    EXPECT_EQ(sync_folder("Archive").new_mail, 0u);
    save("Archive", message("archived"));
    EXPECT_EQ(sync_folder("Archive"), (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(stored("Archive"), server("Archive"));
}

TEST_P(SyncPeers, ANewUidvalidityReloadsTheFolder) {
    save("Projects", message("one"));
    save("Projects", message("two"));
    refresh();
    sync_folder("Projects");
    const auto before = message_id_of("Projects", 1);
    doveadm("mailbox update -u carol --uid-validity " + std::to_string(server_uidvalidity("Projects") + 5) +
            " Projects");
    EXPECT_EQ(sync_folder("Projects"), (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(stored("Projects"), server("Projects"));
    EXPECT_NE(message_id_of("Projects", 1), before);
    EXPECT_EQ(folder("Projects").uidvalidity, server_uidvalidity("Projects"));
}

TEST_P(SyncPeers, EmptiedAndUnopenableFolders) {
    save("Projects", message("one"));
    save("Projects", message("two"));
    refresh();
    sync_folder("Projects");
    ASSERT_EQ(stored("Projects").size(), 2u);
    doveadm("expunge -u carol mailbox Projects all");
    EXPECT_EQ(sync_folder("Projects"), (sync::FolderOutcome{true, 0}));
    EXPECT_TRUE(stored("Projects").empty());

    // A stored folder the server no longer has is skipped with one line, and is no error.
    ASSERT_TRUE(state->store->upsert_folder(account.id, {"Missing", "Missing", "/", FolderRole::other}));
    sync::FolderOutcome outcome{true, 1};
    const auto err = mail_sync_testing::stderr_of([&] { outcome = sync_folder("Missing"); });
    EXPECT_EQ(outcome, (sync::FolderOutcome{false, 0}));
    EXPECT_THAT(err, testing::StartsWith("skipping a folder the server won't open: "));
    EXPECT_THAT(err, testing::HasSubstr("Missing"));
}

TEST_P(SyncPeers, APendingChangeHoldsBackTheBackfill) {
    for (int i = 1; i <= 3; ++i) save("INBOX", message("m" + std::to_string(i)));
    refresh();
    sync_folder("INBOX");
    const std::vector<std::string> gone{message_id_of("INBOX", 2)};
    ASSERT_TRUE(state->store->delete_messages(gone));
    queue(Op::SetFlags{"INBOX", {1}, true, std::nullopt, std::nullopt, folder("INBOX").uidvalidity});
    sync_folder("INBOX");
    EXPECT_EQ(stored("INBOX").count(2), 0u);
    // Once the queue is empty, a missing message of the newest ones comes back.
    const auto ops = state->store->list_ops(account.id).value();
    for (const auto& op : ops) ASSERT_TRUE(state->store->delete_op(op.id));
    sync_folder("INBOX");
    EXPECT_EQ(stored("INBOX"), server("INBOX"));
}

TEST_P(SyncPeers, LargeSourcesAreNotFetchedEarly) {
    save("INBOX", message("small"));
    save("INBOX", message("large", {}, 2 * 1024 * 1024 + 100));
    refresh();
    sync_folder("INBOX");
    EXPECT_EQ(column("INBOX", HAS_SOURCE), (std::map<std::uint32_t, long long>{{1, 1}, {2, 0}}));
}

TEST_P(SyncPeers, BulkSendersAreMarkedOncePerInbox) {
    save("INBOX", message("news", "Precedence:  BULK \r\n"));
    save("INBOX", message("personal", "Auto-Submitted: no\r\n"));
    save("INBOX", message("away", "Auto-Submitted: auto-replied\r\n"));
    save("INBOX", message("list", "List-Id: <team.example.test>\r\n"));
    save("INBOX", message("plain"));
    refresh();
    sync_folder("INBOX");
    const auto inbox = folder("INBOX");
    // As if the messages were stored before the store kept the mark.
    const std::vector<std::pair<std::uint32_t, bool>> cleared{
        {1, false}, {2, false}, {3, false}, {4, false}, {5, false}};
    ASSERT_TRUE(state->store->set_bulk_by_uid(inbox.id, cleared));
    const auto mark = [&] {
        const auto got =
            on_connection([&](ImapConnection& c) -> asio::awaitable<std::expected<void, AppError>> {
                co_return co_await sync::mark_bulk_once(*state, c, inbox);
            });
        ASSERT_TRUE(got) << got.error();
    };
    mark();
    EXPECT_EQ(column("INBOX", "m.bulk"),
              (std::map<std::uint32_t, long long>{{1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 0}}));
    EXPECT_EQ(state->store->get_setting(sync::bulk_checked_key(inbox.id)).value(),
              std::optional<std::string>("1"));
    // Checked once: a second run reads nothing.
    ASSERT_TRUE(state->store->set_bulk_by_uid(inbox.id, cleared));
    mark();
    EXPECT_EQ(column("INBOX", "m.bulk"),
              (std::map<std::uint32_t, long long>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
}

TEST_P(SyncPeers, ReplayedChangesReachTheServerAndSpareOthersMail) {
    for (int i = 1; i <= 4; ++i) save("INBOX", message("m" + std::to_string(i)));
    save("Projects", message("old project"));
    refresh();
    sync_folder("INBOX");
    sync_folder("Projects");
    const auto inbox = folder("INBOX").uidvalidity;
    const auto old_projects = folder("Projects").uidvalidity;
    // Another client marked uid 4 \Deleted and may still want it back.
    doveadm("flags add -u carol '\\Deleted' mailbox INBOX uid 4");
    // Projects is replaced: its new uid 1 is another message than the one the change was queued for.
    doveadm("mailbox delete -u carol Projects");
    doveadm("mailbox create -u carol Projects");
    save("Projects", message("new project"));
    ASSERT_NE(server_uidvalidity("Projects"), old_projects);

    queue(Op::SetFlags{"INBOX", {1}, true, true, std::nullopt, inbox});
    queue(Op::Move{"INBOX", {2}, "Archive", false, inbox});
    queue(Op::Delete{"INBOX", {3}, inbox});
    queue(Op::Delete{"Projects", {1}, old_projects});
    queue(Op::SetFlags{"Projects", {1}, std::nullopt, true, std::nullopt, old_projects});
    std::expected<void, AppError> got;
    const auto err = mail_sync_testing::stderr_of([&] {
        got = on_connection([&](ImapConnection& c) -> asio::awaitable<std::expected<void, AppError>> {
            co_return co_await sync::replay_ops(*state, account, c);
        });
    });
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(state->store->list_ops(account.id).value().empty());
    EXPECT_EQ(err, "dropping a queued change for a folder the server has replaced since: Projects\n"
                   "dropping a queued change for a folder the server has replaced since: Projects\n");
    EXPECT_EQ(server("Projects"), (Mailbox{{1, ""}}));
    EXPECT_EQ(server("Archive").size(), 1u);
    // Without UIDPLUS our \Deleted messages wait beside the other client's instead of taking it along.
    if (hidden)
        EXPECT_EQ(server("INBOX"), (Mailbox{{1, "SF"}, {2, ""}, {3, ""}, {4, ""}}));
    else
        EXPECT_EQ(server("INBOX"), (Mailbox{{1, "SF"}, {4, ""}}));
    EXPECT_THAT(shell(doveadm_command("-f tab fetch -u carol 'uid flags' mailbox INBOX uid 4")),
                testing::HasSubstr("\\Deleted"));
}

// The reliability run: a session (restarted like the supervisor does, but at once) runs while the
// mailbox changes under it from two sides and its connection is cut; after a quiet pass the store
// equals the server and no queued change touched the replaced folder's messages.
TEST_P(SyncPeers, SessionKeepsTheStoreInStepWhileTheMailboxChanges) {
    for (int i = 1; i <= 4; ++i) save("INBOX", message("m" + std::to_string(i)));
    save("Projects", message("old project"));
    auto wake = std::make_shared<state::WakeSignal>(runtime.executor());
    std::atomic<bool> stop{false};
    std::vector<AppError> failures;
    auto loop = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 30 && !stop; ++i) {
            auto ended = co_await sync::session(app, state, account, wake);
            if (!ended) failures.push_back(ended.error());
        }
    };
    auto finished = asio::co_spawn(asio::make_strand(runtime.executor()), loop(), asio::use_future);
    wait_idle(1);
    ASSERT_EQ(stored("INBOX"), server("INBOX"));
    const auto inbox = folder("INBOX").uidvalidity;
    const auto old_projects = folder("Projects").uidvalidity;

    // doveadm and a second client change the mailbox, and local changes are queued (one of them for
    // the Projects that is about to be replaced).
    save("INBOX", message("delivered"));
    doveadm("flags add -u carol '\\Flagged' mailbox INBOX uid 1");
    doveadm("expunge -u carol mailbox INBOX uid 2");
    const auto script = dir / "second_client.py";
    std::ofstream(script)
        << "import imaplib, ssl, sys\n"
           "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
           "m = imaplib.IMAP4_SSL('localhost', int(sys.argv[1]), ssl_context=ctx)\n"
           "m.login(sys.argv[3], sys.argv[4])\n"
           "m.append('INBOX', None, None, b'Subject: from imaplib\\r\\n\\r\\nhello\\r\\n')\n"
           "m.select('INBOX')\n"
           "m.uid('STORE', '3', '+FLAGS', '(\\\\Answered)')\n"
           "m.logout()\n";
    const auto python = "/usr/bin/python3 '" + script.string() + "' " + std::to_string(account.imap.port) +
                        " '" + p->get("CA_FILE") + "' " + p->get("USER3") + " " + p->get("PASS3");
    ASSERT_EQ(std::system(python.c_str()), 0);
    doveadm("mailbox delete -u carol Projects");
    doveadm("mailbox create -u carol Projects");
    save("Projects", message("new project"));
    queue(Op::SetFlags{"INBOX", {4}, true, std::nullopt, std::nullopt, inbox});
    queue(Op::Move{"INBOX", {3}, "Archive", false, inbox});
    queue(Op::SetFlags{"Projects", {1}, std::nullopt, true, std::nullopt, old_projects});

    // The wake ends the session's wait; the next session is cut off soon after it began.
    const auto before = idles();
    wake->give();
    const auto kick = doveadm_command("kick carol@example.test 2>&1");
    std::string said;
    // Tried until a session is there to cut off (at most some 30 s; a login takes a fraction of one).
    for (int i = 0; i < 400 && said.find("kicked connections") == std::string::npos; ++i) {
        std::this_thread::sleep_for(30ms);
        said = shell(kick);
    }
    EXPECT_THAT(said, testing::HasSubstr("kicked connections")) << shell(doveadm_command("who 2>&1"));
    std::this_thread::sleep_for(300ms);
    wake->give();
    wait_idle(before + 1);
    // A quiet pass from a fresh session, then the end.
    const auto quiet = idles();
    wake->give();
    wait_idle(quiet + 1);
    stop = true;
    wake->give();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);

    for (const auto& f : failures) EXPECT_EQ(f.kind(), error::Kind::connect) << f.message();
    EXPECT_TRUE(state->store->list_ops(account.id).value().empty());
    for (const auto* path : {"INBOX", "Archive", "Projects", "Sent", "Trash"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(stored(path), server(path, false));
    }
    EXPECT_EQ(server("Projects"), (Mailbox{{1, ""}}));
    EXPECT_EQ(server("INBOX").at(4), "S");
    EXPECT_EQ(server("Archive").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dovecots, SyncPeers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& which) {
                             return which.param ? std::string("WithoutMoveUidplusIdle") : std::string("Full");
                         });

} // namespace

} // namespace sync_peers_test
