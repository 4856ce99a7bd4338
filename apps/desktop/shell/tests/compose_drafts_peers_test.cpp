// Saving drafts to the real Dovecot of tests/peers: the stored copy's flags and headers, a second save
// replacing the first once the queued removal is replayed (also when the local copy can't be removed),
// and an unreachable server keeping the older copy. dave's Drafts folder belongs to these tests, which empty
// it first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <sstream>

#include "attachments_support.hpp"
#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "mail_sync/imap.hpp"
#include "outbox/draft_server.hpp"
#include "sync/ops.hpp"
#include "sync/replay.hpp"
// The mail clients' test support (peers file, trust of the test CA).
#include <support.hpp>

namespace compose_drafts_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::outbox;
using mail_sync::imap::ImapConnection;

// Runs the command through popen and gathers its standard output in blocks of up to 4096 bytes.
// The exit status is dropped and a failed popen gives an empty string, so to a caller a command
// that failed looks like one that printed nothing.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
    return out;
}

class DraftsPeers : public tovik_test::ComposeFixture {
protected:
    // The order matters: the test CA is trusted before any TLS connection, the mailbox is emptied
    // before a test counts its messages, and the password and folder are stored under dave.id,
    // which exists only once the account is inserted.
    void SetUp() override {
        ComposeFixture::SetUp();
        p = mail_sync_testing::peers();
        // Everything below dereferences p, so a missing peers file has to stop here. After a fatal
        // failure in SetUp, GoogleTest doesn't run the test body.
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        // A fatal failure inside the helper leaves only the helper: SetUp runs on, but the test
        // body is still skipped.
        doveadm("expunge -u " + p->get("USER4") + " mailbox Drafts all");
        mail_store::accounts::NewAccount a;
        a.email = p->get("USER4") + "@example.test";
        a.display_name = "Dave";
        a.imap = {"localhost", p->port("IMAPS_PORT"), mail_store::accounts::Security::tls};
        a.smtp = {"localhost", p->port("SUBMISSIONS_PORT"), mail_store::accounts::Security::tls};
        dave = state->store->insert_account(a).value();
        ASSERT_TRUE(state->secrets->set(credentials::password_key(dave.id), p->get("PASS4")));
        // Only the local store learns of this folder here. Its drafts role matters: an account
        // without a Drafts folder is refused before any connection.
        mail_store::folders::NewFolder f{"Drafts", "Drafts", "/", mail_core::folders::FolderRole::drafts};
        dave_drafts = state->store->upsert_folder(dave.id, f).value();
    }

    // The config path is quoted for the shell, while args are pasted in as they are, so a caller
    // has to quote arguments that contain spaces.
    std::string doveadm_command(const std::string& args) const {
        return "doveadm -c '" + p->get("DOVECOT_CONF") + "' " + args;
    }
    void doveadm(const std::string& args) const {
        const auto command = doveadm_command(args);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // "flags|message-id|to" for every message of dave's Drafts.
    std::vector<std::string> server_drafts() const {
        // The columns come back in the order they are asked for. A message without a To header has
        // an empty last column, so its line ends in the separator.
        std::istringstream lines(shell(doveadm_command("-f tab fetch -u " + p->get("USER4") +
                                                       " 'flags hdr.message-id hdr.to' mailbox Drafts all")));
        std::vector<std::string> out;
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            for (auto& c : line)
                if (c == '\t') c = '|';
            out.push_back(line);
        }
        return out;
    }
    Draft draft(std::string to = "") {
        Draft d;
        d.account_id = dave.id;
        d.to = std::move(to);
        d.subject = "Unfinished";
        d.body_text = "Half a thought.";
        return d;
    }
    // Drives the save_draft coroutine to its end, so a test sees the finished result, network
    // exchange included.
    std::expected<DraftSaved, AppError> save(Draft d) { return run(save_draft(h.app, state, std::move(d))); }

    const mail_sync_testing::Peers* p = nullptr;
    // Optional because the CA file's path is known only after the peers file is read. It lives as
    // long as the fixture and so covers every connection of a test.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    mail_store::accounts::Account dave;
    std::string dave_drafts;
};

TEST_F(DraftsPeers, StoresTheDraftFlaggedAndWithoutRecipients) {
    const auto attached = file("plan.txt", "the plan");
    pick(attached);
    auto d = draft();
    // The size is given as 0 although the file has 8 bytes; the save goes through all the same.
    d.attachments = {{attached.string(), "plan.txt", 0}};
    const auto saved = save(d);
    ASSERT_TRUE(saved) << saved.error();
    const auto on_server = server_drafts();
    ASSERT_EQ(on_server.size(), 1u);
    // \Recent is the server's own.
    EXPECT_TRUE(on_server[0].starts_with("\\Seen \\Draft")) << on_server[0];
    // The saved id carries no angle brackets, the header on the server does. The bar at the end is
    // the empty To column: a draft may be stored with no recipient at all.
    EXPECT_TRUE(on_server[0].ends_with("|<" + saved->draft_message_id + ">|")) << on_server[0];
    // No older copy was named, so there is nothing to remove and nothing is queued.
    EXPECT_TRUE(state->store->list_ops(dave.id).value().empty());
}

TEST_F(DraftsPeers, ASecondSaveReplacesTheFirstOnceTheQueueIsReplayed) {
    const auto first = save(draft("bob@example.test"));
    ASSERT_TRUE(first) << first.error();
    auto again = draft("bob@example.test");
    again.body_text = "A whole thought.";
    // This id is what marks the first copy as the one to replace. A save without it, as in the
    // test above, queues no removal.
    again.draft_message_id = first->draft_message_id;
    const auto second = save(again);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->draft_message_id, first->draft_message_id);
    // The save adds the new copy and only queues the old one's removal, so until the replay both
    // are on the server.
    EXPECT_EQ(server_drafts().size(), 2u);
    ASSERT_EQ(state->store->list_ops(dave.id).value().size(), 1u);

    // A coroutine keeps its by-value parameters in its frame, so the state, the account and the
    // login stay alive across each co_await. The lambda captures nothing, which matters because
    // captures would live in the lambda object instead.
    auto replay = [](StatePtr s, mail_store::accounts::Account owner,
                     mail_sync::config::Credentials login) -> asio::awaitable<std::expected<void, AppError>> {
        auto c = co_await ImapConnection::connect(convert::to_sync(owner.imap), std::move(login));
        if (!c) co_return std::unexpected(AppError::from(c.error()));
        co_return co_await sync::replay_ops(*s, owner, *c);
    };
    const auto replayed =
        run(replay(state, dave, mail_sync::config::Credentials::password(p->get("USER4"), p->get("PASS4"))));
    ASSERT_TRUE(replayed) << replayed.error();
    const auto on_server = server_drafts();
    // Two copies minus the replayed removal leaves one, and the next check makes sure that it is
    // the newer. The operation must also leave the queue, or it would be replayed again.
    ASSERT_EQ(on_server.size(), 1u);
    EXPECT_NE(on_server[0].find("<" + second->draft_message_id + ">"), std::string::npos) << on_server[0];
    EXPECT_TRUE(state->store->list_ops(dave.id).value().empty());
}

TEST_F(DraftsPeers, ASaveWhoseOlderCopyCannotBeRemovedHereStillSavesAndQueuesItsRemoval) {
    const auto first = save(draft("bob@example.test"));
    ASSERT_TRUE(first) << first.error();
    // The first copy came into the local Drafts folder, and the local store now refuses to delete it.
    const auto local = stored("From: " + dave.email + "\r\nTo: bob@example.test\r\nSubject: Unfinished\r\n" +
                                  "Message-ID: <" + first->draft_message_id + ">\r\n\r\nHalf a thought.\r\n",
                              dave_drafts, 1);
    // A trigger is part of the database file's schema, so adding it over a second connection also
    // binds the store's own connection. RAISE(ABORT) fails the delete and undoes what that
    // statement had changed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "mail.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TRIGGER no_delete BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'disk "
                     "full'); END;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    auto again = draft("bob@example.test");
    again.draft_message_id = first->draft_message_id;
    // Declared outside the lambda because stderr_of hands back the captured text, not the save's
    // result. A default std::expected counts as success, so the lambda has to overwrite it for the
    // check below to mean something.
    std::expected<DraftSaved, AppError> second;
    const auto err = mail_sync_testing::stderr_of([&] { second = save(again); });
    ASSERT_TRUE(second) << "the new copy is stored: saving again would store a third";
    // The failed local removal shows only on stderr; the caller gets the new copy's id as usual.
    EXPECT_NE(err.find("outbox: couldn't remove the saved draft: "), std::string::npos) << err;
    // Nothing is replayed in this test, so both copies are still on the server.
    EXPECT_EQ(server_drafts().size(), 2u);
    EXPECT_TRUE(state->store->get_message(local).has_value());
    // The older copy stays queued for removal on the server.
    const auto ops = state->store->list_ops(dave.id).value();
    ASSERT_EQ(ops.size(), 1u);
    const auto op = sync::read_queued(ops[0]);
    ASSERT_TRUE(op);
    // The operation names its message by folder and Message-ID, so it can be queued even though
    // the local delete failed.
    EXPECT_EQ(op->value, (sync::Op::Value{sync::Op::DeleteByMessageId{"Drafts", first->draft_message_id}}));
}

TEST_F(DraftsPeers, AnUnreachableServerKeepsTheOlderCopy) {
    const auto first = save(draft());
    ASSERT_TRUE(first) << first.error();
    // The same mailbox behind a port nothing listens on.
    mail_store::accounts::NewAccount a;
    a.email = dave.email;
    a.imap = {"localhost", 1, mail_store::accounts::Security::tls};
    a.smtp = dave.smtp;
    const auto away = state->store->insert_account(a).value();
    // With a password and a Drafts folder in place, the connection itself is the first thing that
    // can fail, which the error kind below confirms.
    ASSERT_TRUE(state->secrets->set(credentials::password_key(away.id), p->get("PASS4")));
    mail_store::folders::NewFolder f{"Drafts", "Drafts", "/", mail_core::folders::FolderRole::drafts};
    ASSERT_TRUE(state->store->upsert_folder(away.id, f));
    auto d = draft();
    d.account_id = away.id;
    // Names the copy stored through the working account; both accounts mean the same mailbox.
    d.draft_message_id = first->draft_message_id;
    const auto failed = save(d);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), error::Kind::connect) << failed.error();
    EXPECT_EQ(server_drafts().size(), 1u);
    // A removal may be queued only once the new copy is stored. Queued after this failure, it
    // would later delete the only copy left.
    EXPECT_TRUE(state->store->list_ops(away.id).value().empty());
}

} // namespace

} // namespace compose_drafts_peers_test
