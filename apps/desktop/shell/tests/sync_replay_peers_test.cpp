// The mailbox commands' queued changes meeting the real Dovecot of tests/peers through the replay and
// a folder's synchronisation: a deletion by Message-ID beside messages whose Message-IDs merely contain
// it, flags set on a message still being moved or held back in the queue, folders deleted or renamed
// while changes still name them, and role folders made by a move on the instance whose folders live
// below "INBOX.". Uses carol's mailbox, emptied before every test, and compares the store with
// `doveadm fetch`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <map>
#include <sstream>

#include "carol_peers.hpp"
#include "convert/convert.hpp"
#include "folders/commands.hpp"
#include "mail/changes.hpp"
#include "support.hpp"
#include "sync/folder.hpp"
#include "sync/ops.hpp"
#include "sync/refresh.hpp"
#include "sync/replay.hpp"
// The mail clients' test support (peers file, trust of the test CA, standard-error capture).
#include <support.hpp>

namespace sync_replay_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::folders::FolderRole;
using mail_sync::imap::ImapConnection;
using mail_sync_testing::shell;
using tovik_peers_test::Dovecot;
using Done = std::expected<void, AppError>;

std::string message(const std::string& subject, const std::string& message_id) {
    return "From: Ann <ann@example.test>\r\nTo: carol@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: " + message_id + "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nA line.\r\n";
}

// A Message-ID of this run: "<{tag}.{pid}@example.test>".
std::string id_of(const std::string& tag) {
    return "<" + tag + "." + std::to_string(::getpid()) + "@example.test>";
}

// UID -> "S" seen, "F" flagged.
using Mailbox = std::map<std::uint32_t, std::string>;

class Replaying : protected tovik_peers_test::CarolPeers {
protected:
    void save(const std::string& folder, const std::string& mail) const {
        doveadm("save -u carol -m '" + folder + "'", mail);
    }
    Mailbox server(const std::string& folder) const {
        Mailbox out;
        std::istringstream lines(
            shell(doveadm_command("-f tab fetch -u carol 'uid flags' mailbox '" + folder + "' all")));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const auto flags = line.substr(tab + 1);
            out[static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)))] =
                std::string(flags.find("\\Seen") != std::string::npos ? "S" : "") +
                (flags.find("\\Flagged") != std::string::npos ? "F" : "");
        }
        return out;
    }
    // The Message-IDs the server holds in the folder, sorted.
    std::vector<std::string> server_ids(const std::string& folder) const {
        std::vector<std::string> out;
        std::istringstream lines(
            shell(doveadm_command("-f tab fetch -u carol 'hdr.message-id' mailbox '" + folder + "' all")));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line))
            if (!line.empty()) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
    Mailbox stored(const std::string& folder) const {
        Mailbox out;
        query("SELECT m.uid, m.seen, m.flagged FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
              "f.path = '" +
                  folder + "' AND m.uid IS NOT NULL",
              [&](sqlite3_stmt* s) {
                  out[static_cast<std::uint32_t>(sqlite3_column_int64(s, 0))] =
                      std::string(sqlite3_column_int(s, 1) != 0 ? "S" : "") +
                      (sqlite3_column_int(s, 2) != 0 ? "F" : "");
              });
        return out;
    }
    std::string stored_id(const std::string& folder, std::uint32_t uid) const {
        std::string out;
        query("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = '" + folder +
                  "' AND m.uid = " + std::to_string(uid),
              [&](sqlite3_stmt* s) { out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
        return out;
    }

    // Runs `body` on a fresh logged-in connection on one strand of the runtime; dropped afterwards.
    template <class Body>
    auto on_connection(Body body) {
        using T = typename decltype(body(std::declval<ImapConnection&>()))::value_type;
        auto task = [&]() -> asio::awaitable<T> {
            auto c = co_await ImapConnection::connect(
                convert::to_sync(account.imap),
                mail_sync::config::Credentials::password(p->get("USER3"), p->get("PASS3")));
            if (!c) {
                ADD_FAILURE() << "connect: " << c.error();
                co_return T{};
            }
            co_return co_await body(*c);
        };
        return asio::co_spawn(asio::make_strand(runtime.executor()), task(), asio::use_future).get();
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
    }
    void refresh() {
        const auto got = on_connection([&](ImapConnection& c) -> asio::awaitable<Done> {
            co_return co_await sync::refresh_folders(*state, account, c);
        });
        ASSERT_TRUE(got) << got.error();
    }
    void sync_folder(const std::string& path) {
        const auto f = folder(path);
        const auto got = on_connection(
            [&](ImapConnection& c) -> asio::awaitable<std::expected<sync::FolderOutcome, AppError>> {
                co_return co_await sync::sync_folder(*state, account, c, f);
            });
        ASSERT_TRUE(got) << got.error();
    }
    Done replay() {
        return on_connection([&](ImapConnection& c) -> asio::awaitable<Done> {
            co_return co_await sync::replay_ops(*state, account, c);
        });
    }
    void to_role(const std::string& id, FolderRole role) {
        const auto moved =
            mail::move_messages(app, state, {id}, mail::MoveTarget{mail::MoveTarget::Role{role}});
        ASSERT_TRUE(moved) << moved.error();
    }
    void to_folder(const std::string& id, const std::string& path) {
        const auto moved = mail::move_messages(app, state, {id},
                                               mail::MoveTarget{mail::MoveTarget::Folder{folder(path).id}});
        ASSERT_TRUE(moved) << moved.error();
    }
    std::size_t queued() const { return state->store->list_ops(account.id).value().size(); }
};

class SyncReplayPeers : public testing::TestWithParam<bool>, protected Replaying {
protected:
    void SetUp() override { set_up(GetParam(), "tovik-replay-"); }
};

// The server's search for "t.N@example.test" also finds "<xt.N@example.test>" and
// "<t.N@example.test.org>": deleting the moved message for ever before its move reached the server
// must leave those two alone.
TEST_P(SyncReplayPeers, ADeletionByMessageIdSparesTheMessagesWhoseIdsMerelyContainIt) {
    const auto target = id_of("t");
    const auto longer = "<xt." + std::to_string(::getpid()) + "@example.test>";
    const auto wider = "<t." + std::to_string(::getpid()) + "@example.test.org>";
    save("Trash", message("longer", longer));
    save("Trash", message("wider", wider));
    save("INBOX", message("target", target));
    refresh();
    sync_folder("INBOX");
    sync_folder("Trash");
    const auto id = stored_id("INBOX", 1);
    to_role(id, FolderRole::trash);
    ASSERT_EQ(state->store->get_message(id)->uid, std::nullopt);
    ASSERT_TRUE(mail::delete_forever(app, state, {id}));
    ASSERT_EQ(queued(), 2u);

    const auto got = replay();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(server("INBOX").empty());
    std::vector<std::string> others{longer, wider};
    std::sort(others.begin(), others.end());
    EXPECT_EQ(server_ids("Trash"), others);
    sync_folder("Trash");
    EXPECT_EQ(stored("Trash"), server("Trash"));
}

// Read and flagged while its move waits: the copy the server places keeps the user's flags, in the
// store and on the server.
TEST_P(SyncReplayPeers, FlagsSetOnAMessageStillBeingMovedSurviveItsPlacing) {
    save("INBOX", message("moving", id_of("moving")));
    refresh();
    sync_folder("INBOX");
    const auto id = stored_id("INBOX", 1);
    to_folder(id, "Projects");
    ASSERT_TRUE(mail::set_flags(app, state, {id}, true, true));

    const auto got = replay();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(server("Projects"), (Mailbox{{1, "SF"}}));
    sync_folder("Projects");
    EXPECT_EQ(stored("Projects"), (Mailbox{{1, "SF"}}));
    EXPECT_EQ(state->store->get_message(id)->uid, std::optional<std::uint32_t>(1));
}

// The same when the copy is placed before the flag change reached the server: a change ahead of it in
// the queue is refused, so the replay stops there and the folder's synchronisation runs first.
TEST_P(SyncReplayPeers, FlagsHeldBackInTheQueueAreNotUndoneByTheServersFlags) {
    save("INBOX", message("read here", id_of("read")));
    save("INBOX", message("moving", id_of("moving")));
    refresh();
    sync_folder("INBOX");
    const auto read = stored_id("INBOX", 1);
    const auto moving = stored_id("INBOX", 2);
    to_folder(moving, "Projects");
    ASSERT_TRUE(replay());
    ASSERT_EQ(server("Projects"), (Mailbox{{1, ""}}));

    // A change the server refuses (its folder is gone) holds back the two after it.
    ASSERT_TRUE(sync::enqueue(*state, account.id, sync::Op{sync::Op::Delete{"Gone", {1}, std::nullopt}}));
    ASSERT_TRUE(mail::set_flags(app, state, {read, moving}, true, true));
    const auto got = replay();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), error::Kind::internal);
    EXPECT_EQ(queued(), 3u);

    sync_folder("INBOX");
    sync_folder("Projects");
    EXPECT_EQ(server("INBOX"), (Mailbox{{1, ""}}));
    EXPECT_EQ(stored("INBOX"), (Mailbox{{1, "SF"}}));
    EXPECT_EQ(stored("Projects"), (Mailbox{{1, "SF"}}));
    // A second run, the placed copy now known by its UID, keeps them too.
    sync_folder("Projects");
    EXPECT_EQ(stored("Projects"), (Mailbox{{1, "SF"}}));

    // Once the refused change is given up, the two after it reach the server.
    for (int i = 0; i < 3 && queued() > 0; ++i) (void)mail_sync_testing::stderr_of([&] { (void)replay(); });
    ASSERT_EQ(queued(), 0u);
    EXPECT_EQ(server("INBOX"), (Mailbox{{1, "SF"}}));
    EXPECT_EQ(server("Projects"), (Mailbox{{1, "SF"}}));
}

// The server's DELETE would take the messages still waiting to be moved out of the folder, and the
// move, refused then, would be dropped: the folder commands wait for the queue.
TEST_P(SyncReplayPeers, AFolderIsNotDeletedOrRenamedWhileChangesStillNameIt) {
    save("Projects", message("plan", id_of("plan")));
    refresh();
    sync_folder("Projects");
    to_folder(stored_id("Projects", 1), "INBOX");
    const auto projects = folder("Projects").id;
    const auto waiting =
        std::string("Some changes in Projects haven't reached the mail server yet. Try again "
                    "in a moment.");
    const auto deleted = run(folders::delete_folder(app, state, projects));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), AppError(error::Kind::invalid, waiting));
    const auto renamed = run(folders::rename_folder(app, state, projects, "Old"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), AppError(error::Kind::invalid, waiting));
    EXPECT_EQ(server("Projects").size(), 1u);

    ASSERT_TRUE(replay());
    const auto done = run(folders::delete_folder(app, state, projects));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(server_ids("INBOX"), (std::vector<std::string>{id_of("plan")}));
}

INSTANTIATE_TEST_SUITE_P(Dovecots, SyncReplayPeers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& which) {
                             return which.param ? std::string("WithoutMoveUidplusIdle") : std::string("Full");
                         });

class PrefixReplayPeers : public testing::Test, protected Replaying {
protected:
    void SetUp() override { set_up(Dovecot::prefix, "tovik-replay-prefix-"); }
};

// Every folder but the Inbox lives below "INBOX.": the role folders are found there by their
// special-use attributes, and one the store lacks is made there by the move, not at the top level.
TEST_F(PrefixReplayPeers, RoleFoldersOfAMoveLiveBelowTheInboxPrefix) {
    save("INBOX", message("archive me", id_of("archived")));
    save("INBOX", message("bin me", id_of("binned")));
    refresh();
    ASSERT_EQ(folder("INBOX.Trash").role, FolderRole::trash);
    sync_folder("INBOX");
    // As on a server that had no Archive when the folders were listed.
    std::vector<std::string> keep;
    const auto folders = state->store->list_folders(account.id).value();
    for (const auto& f : folders)
        if (f.role != FolderRole::archive) keep.push_back(f.path);
    ASSERT_TRUE(state->store->delete_folders_not_in(account.id, keep));

    const auto archived = stored_id("INBOX", 1);
    const auto binned = stored_id("INBOX", 2);
    to_role(archived, FolderRole::archive);
    to_role(binned, FolderRole::trash);
    EXPECT_EQ(folder("INBOX.Archive").role, FolderRole::archive);
    const auto got = replay();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(server("INBOX").empty());
    EXPECT_EQ(server_ids("INBOX.Archive"), (std::vector<std::string>{id_of("archived")}));
    EXPECT_EQ(server_ids("INBOX.Trash"), (std::vector<std::string>{id_of("binned")}));
    std::istringstream listed(shell(doveadm_command("mailbox list -u carol")));
    std::vector<std::string> names;
    for (std::string line; std::getline(listed, line);) names.push_back(line);
    EXPECT_THAT(names, testing::Contains("INBOX.Archive"));
    EXPECT_THAT(names, testing::Not(testing::Contains("Archive")));

    sync_folder("INBOX.Archive");
    sync_folder("INBOX.Trash");
    EXPECT_EQ(state->store->get_message(archived)->item.folder_id, folder("INBOX.Archive").id);
    EXPECT_TRUE(state->store->get_message(archived)->uid);
    EXPECT_TRUE(state->store->get_message(binned)->uid);
}

} // namespace

} // namespace sync_replay_peers_test
