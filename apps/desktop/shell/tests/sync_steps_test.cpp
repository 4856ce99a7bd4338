// The synchronisation steps against a scripted IMAP server, where the exact commands matter: the
// replay's order, selects, refusal counting and dropped changes (refusals, passing failures that keep
// coming back, unreadable rows, changes by Message-ID against a server's substring search), and the
// folder refresh's reading of the LIST answer (an answer without an Inbox changes nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <map>

#include "folders/paths.hpp"
#include "mail_sync/secrets.hpp"
#include "support.hpp"
#include "sync/ops.hpp"
#include "sync/refresh.hpp"
#include "sync/replay.hpp"
// The mail clients' test support (fake server, transcripts, standard-error capture).
#include <imap_testing.hpp>
#include <support.hpp>

namespace sync_steps_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::folders::FolderRole;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Lines;
using mail_sync_testing::transcript;
using mail_sync_testing::operator+;
using testing::HasSubstr;

// Plays fixed IMAP conversations to the replay of queued changes and to the folder refresh, and
// checks every command they send. A test first fills the store with changes or folders, then
// scripts the client's and the server's lines, runs the step through on(), and looks at the
// result, at what is left in the store and, where a change is dropped, at standard error. Command
// tags count up over one connection, so a script also fixes the order of commands across several
// passes. Queue and folders belong to the account that SetUp stores, except in the test that
// damages a database file of its own.
const std::set<std::string> CAPS{"IMAP4REV1", "UIDPLUS", "MOVE"};

class SyncSteps : public testing::Test {
protected:
    void SetUp() override {
        mail_store::accounts::NewAccount a;
        a.email = "carol@example.test";
        a.display_name = "Carol";
        a.color = "#123456";
        // Needed only to make the account complete: the tests connect to the port of the fake
        // server, not to these.
        a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
        a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
        auto inserted = h.state->store->insert_account(a);
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on
        // `account`.
        ASSERT_TRUE(inserted) << inserted.error();
        account = *inserted;
    }

    // Runs `body` on a connection to `server` (as if logged in), on one strand of the runtime.
    template <class Body>
    auto on(FakeServer& server, Body body, std::set<std::string> caps = CAPS) {
        using T = typename decltype(body(std::declval<mail_sync::imap::ImapConnection&>()))::value_type;
        // The coroutine uses the captures through this lambda object, so the object has to outlive
        // it. It does, because on() waits for the result before it returns.
        auto task = [&]() -> asio::awaitable<T> {
            // The capabilities are handed over rather than asked for, which is why the scripts
            // start at a1 with the step's own command. UIDPLUS and MOVE are what let them expect
            // UID EXPUNGE and UID MOVE.
            auto c = co_await mail_sync_testing::plain_imap(server.port(), caps);
            if (!c) {
                // An ASSERT would return with a plain `return`, which a coroutine doesn't allow.
                // The failure is recorded here because T{} can look like success: for an
                // expected<void, ...> it holds no error.
                ADD_FAILURE() << "connect: " << c.error();
                co_return T{};
            }
            co_return co_await body(*c);
        };
        auto f = asio::co_spawn(asio::make_strand(h.runtime.executor()), task(), asio::use_future);
        // Blocks the test's thread until the coroutine has ended on the runtime, and throws again
        // whatever exception left it. Store and results can be read without locking afterwards.
        return f.get();
    }

    // Changes are replayed in the order they were queued, so the order of these calls must match
    // the script.
    void queue(sync::Op::Value op) {
        auto queued = sync::enqueue(*h.state, account.id, sync::Op{std::move(op)});
        ASSERT_TRUE(queued) << queued.error();
    }
    std::size_t queued() const { return h.state->store->list_ops(account.id).value().size(); }

    // Gives an empty string if the account has no folder with that path.
    std::string folder_id(const std::string& path) const {
        const auto folders = h.state->store->list_folders(account.id).value();
        for (const auto& f : folders)
            if (f.path == path) return f.id;
        return {};
    }

    // GoogleTest builds a new fixture for each test, so none sees the queue or the folders another
    // has left.
    tovik_test::Harness h;
    mail_store::accounts::Account account;
};

using Replayed = std::expected<void, AppError>;

TEST_F(SyncSteps, ReplaySendsEachChangeOnceAndDropsChangesForAReplacedFolder) {
    using sync::Op;
    // The UIDs 2 and 1 go out as the range 1:2. Each flag with a value takes a STORE of its own,
    // true adding it and false removing it; the one without a value is left alone. The last number
    // is the folder's UIDVALIDITY when the change was queued.
    queue(Op::SetFlags{"INBOX", {2, 1}, true, std::nullopt, false, 7});
    queue(Op::Delete{"INBOX", {3}, 7});
    // Queued before the folder was replaced on the server (it was 6 then): its UIDs name other mail.
    queue(Op::Move{"INBOX", {4}, "Archive", false, 6});
    // Without UIDs only the request to create the target is left, so CREATE is sent and no move
    // follows.
    queue(Op::Move{"INBOX", {}, "New", true, 7});
    // The angle brackets are taken off for the search. The target would be created too, but only
    // once the message has been found.
    queue(Op::MoveByMessageId{"INBOX", "<gone@x>", "Archive", true});
    // No flag has a value, so this change leaves the queue without a command.
    queue(Op::SetFlags{"INBOX", {9}, std::nullopt, std::nullopt, std::nullopt, 7});
    // The UIDVALIDITY 7 of the SELECT answer is what the queued numbers are compared with: changes
    // carrying 7 are sent, the one carrying 6 is dropped before any command.
    FakeServer server(transcript({
        "C: a1 SELECT \"INBOX\"",
        "S: * 9 EXISTS",
        "S: * OK [UIDVALIDITY 7] x",
        "S: a1 OK done",
        "C: a2 UID STORE 1:2 +FLAGS.SILENT (\\Seen)",
        "S: a2 OK stored",
        "C: a3 UID STORE 1:2 -FLAGS.SILENT (\\Answered)",
        "S: a3 OK stored",
        // The folder stays selected: no second SELECT.
        "C: a4 UID STORE 3 +FLAGS.SILENT (\\Deleted)",
        "S: a4 OK stored",
        "C: a5 UID EXPUNGE 3",
        "S: a5 OK expunged",
        // A failed CREATE is ignored; no UIDs, no move.
        "C: a6 CREATE \"New\"",
        "S: a6 NO [ALREADYEXISTS] exists",
        // Not found by its Message-ID: neither CREATE nor a move.
        "C: a7 UID SEARCH HEADER Message-ID \"gone@x\"",
        "S: * SEARCH",
        "S: a7 OK done",
    }));
    Replayed got;
    const auto err = mail_sync_testing::stderr_of([&] {
        got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
            co_return co_await sync::replay_ops(*h.state, account, c);
        });
    });
    EXPECT_TRUE(got) << got.error();
    EXPECT_EQ(queued(), 0u);
    // One line in all: neither the failed CREATE nor the message that wasn't found is reported.
    EXPECT_EQ(err, "dropping a queued change for a folder the server has replaced since: INBOX\n");
    mail_sync_testing::sent_nothing_more(server);
}

TEST_F(SyncSteps, ARefusedChangeHoldsBackTheQueueUntilItsThirdRefusal) {
    using sync::Op;
    // Stands first, so the flag change behind it has to wait. Without a UIDVALIDITY a change isn't
    // checked against the folder: the one for the inbox goes out although the server reports 7.
    queue(Op::Delete{"Gone", {5}, std::nullopt});
    queue(Op::SetFlags{"INBOX", {1}, true, std::nullopt, std::nullopt, std::nullopt});
    const Lines refused = {"C: a1 SELECT \"Gone\"", "S: a1 NO Mailbox doesn't exist: Gone"};
    Lines script;
    for (int pass = 0; pass < 3; ++pass)
        for (const auto& line : refused) {
            auto l = line;
            // Position 4 is the digit of the tag in both "C: a1" and "S: a1", so the passes get
            // a1, a2 and a3. This holds for tags of one digit only.
            l.replace(4, 1, std::to_string(pass + 1));
            script.push_back(l);
        }
    // Belongs to the third pass as well: once the refused change is given up, the same pass goes
    // on with the next one.
    script = script + Lines{"C: a4 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] x", "S: a4 OK done",
                            "C: a5 UID STORE 1 +FLAGS.SILENT (\\Seen)", "S: a5 OK stored"};
    FakeServer server(transcript(script));
    std::vector<Replayed> passes;
    const auto err = mail_sync_testing::stderr_of([&] {
        passes =
            on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<std::vector<Replayed>> {
                std::vector<Replayed> out;
                // The passes share one connection, so the tags run on, and they come strictly one
                // after the other, since each adds to the refusal count kept with the change.
                for (int i = 0; i < 3; ++i) out.push_back(co_await sync::replay_ops(*h.state, account, c));
                co_return out;
            });
    });
    ASSERT_EQ(passes.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(passes[i]);
        EXPECT_EQ(passes[i].error().kind(), error::Kind::internal);
        EXPECT_EQ(passes[i].error().message(), "The mail server refused a change (the mail server refused: "
                                               "Mailbox doesn't exist: Gone). Trying again shortly.");
    }
    // Giving up is no failure of the pass, although the change never reached the server.
    EXPECT_TRUE(passes[2]);
    EXPECT_EQ(err, "giving up on a change the server refused 3 times: the mail server refused: Mailbox "
                   "doesn't exist: Gone\n");
    EXPECT_EQ(queued(), 0u);
    mail_sync_testing::sent_nothing_more(server);
}

TEST_F(SyncSteps, APassingServerConditionIsNotARefusal) {
    queue(sync::Op::Delete{"INBOX", {5}, std::nullopt});
    // The response code in brackets marks the condition as passing; without it this NO would count
    // as a refusal.
    FakeServer server(transcript({"C: a1 SELECT \"INBOX\"", "S: a1 NO [UNAVAILABLE] Try again later"}));
    const auto got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
        co_return co_await sync::replay_ops(*h.state, account, c);
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), error::Kind::internal);
    EXPECT_THAT(got.error().message(), HasSubstr("UNAVAILABLE"));
    // Still queued, and never counted: the next refusal is its first.
    const auto ops = h.state->store->list_ops(account.id).value();
    ASSERT_EQ(ops.size(), 1u);
    // The call adds a refusal and returns the new count, so 1 proves that the replay had recorded
    // none. It alters the row and therefore comes last.
    EXPECT_EQ(h.state->store->record_op_refusal(ops[0].id).value(), 1u);
}

// The substring search of the server finds "<xa@b>" and "<a@b.org>" for "a@b": only the message
// whose own Message-ID is "a@b" is moved, deleted or flagged.
TEST_F(SyncSteps, ChangesByMessageIdTouchOnlyThatVeryMessage) {
    using sync::Op;
    // Written without angle brackets here, which leads to the same kind of search as an id queued
    // with them.
    queue(Op::DeleteByMessageId{"Trash", "a@b"});
    queue(Op::MoveByMessageId{"Trash", "a@b", "Archive", false});
    queue(Op::SetFlagsByMessageId{"Trash", "a@b", true, std::nullopt, std::nullopt});
    // The lines of one lookup, which uses two tags: found(2, ...) takes a2 and a3, so the command
    // after it is a4. The SEARCH answer stays at 3 5 8 whatever `exact_uid` is; the command that
    // follows must use the UID from the FETCH answer whose header matches.
    const auto found = [](int tag, const std::string& exact_uid) {
        const auto t = [&](int n) { return "a" + std::to_string(n); };
        // The number in braces is the exact length of the header in bytes. "Message-ID: " has 12,
        // "<xa@b>" 6 and the two line ends 4, which makes 22; the shorter and the longer id give
        // 21 and 25. A changed id needs a new number, or the client would read the answer wrongly.
        Lines lines = {
            "C: " + t(tag) + " UID SEARCH HEADER Message-ID \"a@b\"",
            "S: * SEARCH 3 5 8",
            "S: " + t(tag) + " OK done",
            "C: " + t(tag + 1) + " UID FETCH 3,5,8 (UID BODY.PEEK[HEADER])",
            "S+ * 1 FETCH (UID 3 BODY[HEADER] {22}\r\nMessage-ID: <xa@b>\r\n\r\n",
            "S: )",
            "S+ * 2 FETCH (UID " + exact_uid + " BODY[HEADER] {21}\r\nMessage-ID: <a@b>\r\n\r\n",
            "S: )",
            "S+ * 3 FETCH (UID 8 BODY[HEADER] {25}\r\nMessage-ID: <a@b.org>\r\n\r\n",
            "S: )",
            "S: " + t(tag + 1) + " OK fetched",
        };
        return lines;
    };
    // One SELECT serves all three changes, but each looks the message up afresh. Its UID is 5,
    // then 9, then 10, so a UID remembered from the change before would hit the wrong mail.
    FakeServer server(transcript(
        Lines{"C: a1 SELECT \"Trash\"", "S: * 3 EXISTS", "S: * OK [UIDVALIDITY 4] x", "S: a1 OK done"} +
        found(2, "5") +
        Lines{"C: a4 UID STORE 5 +FLAGS.SILENT (\\Deleted)", "S: a4 OK stored", "C: a5 UID EXPUNGE 5",
              "S: a5 OK expunged"} +
        // Another client put the message back meanwhile, under another UID.
        found(6, "9") + Lines{"C: a8 UID MOVE 9 \"Archive\"", "S: a8 OK moved"} + found(9, "10") +
        Lines{"C: a11 UID STORE 10 +FLAGS.SILENT (\\Seen)", "S: a11 OK stored"}));
    Replayed got;
    got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
        co_return co_await sync::replay_ops(*h.state, account, c);
    });
    EXPECT_TRUE(got) << got.error();
    EXPECT_EQ(queued(), 0u);
    mail_sync_testing::sent_nothing_more(server);
}

// A change that fails for a passing reason again and again counts as refused from its eleventh
// failure on, and is given up at its third refusal: the change after it goes out then.
TEST_F(SyncSteps, APassingFailureThatKeepsComingBackIsGivenUpInTheEnd) {
    queue(sync::Op::Delete{"Busy", {5}, std::nullopt});
    queue(sync::Op::SetFlags{"INBOX", {1}, true, std::nullopt, std::nullopt, std::nullopt});
    // Ten passing failures are allowed, the eleventh and twelfth count as the first two refusals,
    // and the thirteenth is the third, at which the change is given up.
    constexpr std::size_t passes = 13;
    Lines script;
    for (std::size_t pass = 1; pass <= passes; ++pass)
        script = script + Lines{"C: a" + std::to_string(pass) + " SELECT \"Busy\"",
                                "S: a" + std::to_string(pass) + " NO [UNAVAILABLE] Busy, try later"};
    // Still the thirteenth pass: the inbox is selected only after the change for the busy folder
    // has gone.
    script = script + Lines{"C: a14 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] x", "S: a14 OK done",
                            "C: a15 UID STORE 1 +FLAGS.SILENT (\\Seen)", "S: a15 OK stored"};
    FakeServer server(transcript(script));
    std::vector<Replayed> results;
    const auto err = mail_sync_testing::stderr_of([&] {
        results =
            on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<std::vector<Replayed>> {
                std::vector<Replayed> out;
                for (std::size_t i = 0; i < passes; ++i)
                    out.push_back(co_await sync::replay_ops(*h.state, account, c));
                co_return out;
            });
    });
    ASSERT_EQ(results.size(), passes);
    // Stops before the last pass, the only one that succeeds.
    for (std::size_t i = 0; i + 1 < passes; ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().kind(), error::Kind::internal);
        // Passes are counted from 1 here: the tenth still reports the server's condition, the
        // eleventh is the first to speak of a refused change.
        const bool refused = i + 1 > sync::PASSING_FAILURES_ALLOWED;
        EXPECT_EQ(results[i].error().message().starts_with("The mail server refused a change"), refused)
            << results[i].error().message();
    }
    EXPECT_TRUE(results[passes - 1]) << results[passes - 1].error();
    // The text says "reported an error", not "refused": the failure keeps its own wording even
    // when it is counted as a refusal.
    EXPECT_EQ(err, "giving up on a change the server refused 3 times: the mail server reported an error: "
                   "[UNAVAILABLE] Busy, try later\n");
    EXPECT_EQ(queued(), 0u);
    mail_sync_testing::sent_nothing_more(server);
}

// Words of the server's prose are no response code: the refusal counts at once.
TEST_F(SyncSteps, TemporaryWordsOutsideAResponseCodeAreARefusal) {
    queue(sync::Op::Delete{"INBOX", {5}, std::nullopt});
    // Both words also exist as response codes, but outside the brackets they are mere text.
    FakeServer server(transcript({"C: a1 SELECT \"INBOX\"", "S: a1 NO Mailbox unavailable: INUSE by admin"}));
    const auto got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
        co_return co_await sync::replay_ops(*h.state, account, c);
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "The mail server refused a change (the mail server refused: Mailbox "
                                     "unavailable: INUSE by admin). Trying again shortly.");
    const auto ops = h.state->store->list_ops(account.id).value();
    ASSERT_EQ(ops.size(), 1u);
    // The replay has recorded one refusal and this call adds the second.
    EXPECT_EQ(h.state->store->record_op_refusal(ops[0].id).value(), 2u);
}

// A row of the queue that can't be read at all is dropped with one line; the replay goes on.
TEST_F(SyncSteps, AnUnreadableRowOfTheQueueIsDroppedAndTheRestReplayed) {
    // The row is damaged through a second SQLite connection, which needs a database file that both
    // can open. The process id keeps test programs running side by side out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("tovik-steps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "mail.db";
    // A file left by an earlier process with the same id would bring its old rows along; if there
    // is none, this does nothing.
    std::filesystem::remove(path);
    auto opened = mail_store::Store::open(path);
    ASSERT_TRUE(opened) << opened.error();
    // Uses the fixture's runtime, because on() runs the replay there, but has its own store. The
    // account must therefore be inserted again below, and the replay is given this state and not
    // the fixture's.
    auto file_state = state::AppState::create(
        std::move(*opened), std::make_shared<mail_sync::secrets::MemoryStore>(), dir, h.runtime.executor());
    mail_store::accounts::NewAccount a;
    a.email = "carol@example.test";
    a.display_name = "Carol";
    a.color = "#123456";
    a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
    a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
    const auto acct = file_state->store->insert_account(a).value();
    const sync::Op broken{sync::Op::Delete{"INBOX", {9}, std::nullopt}};
    const sync::Op good{sync::Op::SetFlags{"INBOX", {1}, true, std::nullopt, std::nullopt, std::nullopt}};
    ASSERT_TRUE(sync::enqueue(*file_state, acct.id, broken));
    ASSERT_TRUE(sync::enqueue(*file_state, acct.id, good));
    // Has to be read before the damage, as the list can't be read afterwards. The change queued
    // first comes first.
    const auto broken_id = file_state->store->list_ops(acct.id).value().at(0).id;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The payload breaks off after the key, so it is no valid JSON, while the row itself and its
    // id stay intact.
    const auto damage = "UPDATE pending_ops SET payload = '{\"op\":' WHERE id = '" + broken_id + "'";
    EXPECT_EQ(sqlite3_exec(db, damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Outside a transaction the UPDATE is committed at once, so the store sees it at its next
    // read.
    sqlite3_close(db);
    // Makes sure the damage works: a single bad row makes the whole list fail, and the replay has
    // to get past that.
    ASSERT_FALSE(file_state->store->list_ops(acct.id));

    FakeServer server(transcript({"C: a1 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] x", "S: a1 OK done",
                                  "C: a2 UID STORE 1 +FLAGS.SILENT (\\Seen)", "S: a2 OK stored"}));
    Replayed got;
    const auto err = mail_sync_testing::stderr_of([&] {
        got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
            co_return co_await sync::replay_ops(*file_state, acct, c);
        });
    });
    EXPECT_TRUE(got) << got.error();
    EXPECT_EQ(err, "mail sync: dropping queued change " + broken_id + ": its row can't be read\n");
    EXPECT_TRUE(file_state->store->list_ops(acct.id).value().empty());
    mail_sync_testing::sent_nothing_more(server);
    // Lets go of the state before the directory with its database is removed. An error while
    // cleaning up doesn't fail the test.
    file_state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST_F(SyncSteps, RefreshReadsTheListAnswer) {
    // Missing from the server's first answer, so the first refresh has to remove it.
    ASSERT_TRUE(h.state->store->upsert_folder(account.id, {"Old", "Old", std::nullopt, FolderRole::other}));
    // The first answer mixes the special cases: an inbox in lower case, a folder that can't be
    // selected, one without a delimiter, a name in modified UTF-7 and attributes in other letter
    // cases. The second answer is shorter, to show what happens to rows the server no longer
    // lists.
    FakeServer server(transcript({
        "C: a1 LIST \"\" *",
        "S: * LIST (\\HasChildren) \"/\" inbox",
        "S: * LIST (\\NoSelect \\HasChildren) \"/\" Archive",
        "S: * LIST (\\HasNoChildren) \"/\" Archive/2024",
        "S: * LIST (\\HasNoChildren) NIL Flat/Name",
        "S: * LIST (\\HasNoChildren) \"/\" Caf&AOk-",
        "S: * LIST (\\HasNoChildren \\IMPORTANT) \"/\" Important",
        "S: * LIST (\\HasNoChildren \\Sent) \"/\" Sent",
        "S: a1 OK done",
        "C: a2 LIST \"\" *",
        "S: * LIST (\\HasNoChildren) \"/\" inbox",
        "S: * LIST (\\HasNoChildren \\Sent) \"/\" Sent",
        "S: a2 OK done",
    }));
    std::vector<mail_store::folders::Folder> first;
    const auto got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
        if (auto r = co_await sync::refresh_folders(*h.state, account, c); !r) co_return r;
        // Taken between the two refreshes, since the second one removes most of these rows.
        first = h.state->store->list_folders(account.id).value();
        co_return co_await sync::refresh_folders(*h.state, account, c);
    });
    ASSERT_TRUE(got) << got.error();
    std::vector<std::tuple<std::string, std::string, FolderRole>> rows;
    for (const auto& f : first) rows.emplace_back(f.path, f.name, f.role);
    // Paths stay as the server wrote them, for they go back to it in commands; only the names are
    // made readable. Archive, which can't be selected, and Important are not stored, and Old is
    // gone.
    EXPECT_THAT(rows,
                testing::UnorderedElementsAre(std::tuple{"inbox", "Inbox", FolderRole::inbox},
                                              std::tuple{"Sent", "Sent", FolderRole::sent},
                                              std::tuple{"Archive/2024", "2024", FolderRole::other},
                                              std::tuple{"Flat/Name", "Flat/Name", FolderRole::other},
                                              std::tuple{"Caf&AOk-", "Caf\xc3\xa9", FolderRole::other}));
    // The second answer keeps the rows it lists, under the same ids, and drops the others.
    const auto second = h.state->store->list_folders(account.id).value();
    ASSERT_EQ(second.size(), 2u);
    for (const auto& f : second) EXPECT_EQ(folder_id(f.path), f.id);
    // Compares the id from before the second refresh with the present one. A row deleted and
    // inserted anew would have the same path but could have another id.
    const auto kept_inbox =
        std::find_if(first.begin(), first.end(), [](auto& f) { return f.path == "inbox"; });
    EXPECT_EQ(folder_id("inbox"), kept_inbox->id);
    mail_sync_testing::sent_nothing_more(server);
}

// A server without special-use attributes whose folders all live below "INBOX." (Courier's way): the
// role folders are known by their names there, and a role folder still missing would go there too.
TEST_F(SyncSteps, RoleFoldersBelowAnInboxPrefixAreKnownByTheirNames) {
    // The attributes tell only about children, so the roles must come from the last part of the
    // path. "spam" shows that lower case and another word for junk are understood; "Clients" is no
    // known name and stays an ordinary folder.
    FakeServer server(transcript({
        "C: a1 LIST \"\" *",
        "S: * LIST (\\HasChildren) \".\" INBOX",
        "S: * LIST (\\HasNoChildren) \".\" INBOX.Sent",
        "S: * LIST (\\HasNoChildren) \".\" INBOX.Trash",
        "S: * LIST (\\HasNoChildren) \".\" INBOX.spam",
        "S: * LIST (\\HasNoChildren) \".\" INBOX.Clients",
        "S: a1 OK done",
    }));
    const auto got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
        co_return co_await sync::refresh_folders(*h.state, account, c);
    });
    ASSERT_TRUE(got) << got.error();
    const auto stored = h.state->store->list_folders(account.id).value();
    std::map<std::string, FolderRole> roles;
    for (const auto& f : stored) roles[f.path] = f.role;
    EXPECT_EQ(roles, (std::map<std::string, FolderRole>{{"INBOX", FolderRole::inbox},
                                                        {"INBOX.Sent", FolderRole::sent},
                                                        {"INBOX.Trash", FolderRole::trash},
                                                        {"INBOX.spam", FolderRole::junk},
                                                        {"INBOX.Clients", FolderRole::other}}));
    // No archive folder was listed, so its path is worked out from the stored ones and takes over
    // their "INBOX." prefix. Nothing is created by this: the script allows no CREATE.
    EXPECT_EQ(folders::new_path(stored, "Archive", nullptr), std::string("INBOX.Archive"));
    mail_sync_testing::sent_nothing_more(server);
}

TEST_F(SyncSteps, AListWithoutAnInboxChangesNothing) {
    ASSERT_TRUE(h.state->store->upsert_folder(account.id, {"INBOX", "Inbox", "/", FolderRole::inbox}));
    ASSERT_TRUE(h.state->store->upsert_folder(account.id, {"Work", "Work", "/", FolderRole::other}));
    const auto before = h.state->store->list_folders(account.id).value();
    // Tries an empty answer and one that lists folders but no inbox. Both end in OK, so the
    // command's success alone must not lead to rows being removed.
    for (const Lines& answer : {Lines{}, Lines{"S: * LIST (\\HasNoChildren) \"/\" Work",
                                               "S: * LIST (\\HasNoChildren) \"/\" Other"}}) {
        // Each answer gets a server and a connection of its own, so the tags start at a1 again.
        FakeServer server(transcript(Lines{"C: a1 LIST \"\" *"} + answer + Lines{"S: a1 OK done"}));
        const auto got = on(server, [&](mail_sync::imap::ImapConnection& c) -> asio::awaitable<Replayed> {
            co_return co_await sync::refresh_folders(*h.state, account, c);
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), error::Kind::internal);
        // Whole folders are compared, ids included: INBOX and Work are still there and Other was
        // not added. The list taken before the loop serves both rounds, as the first must not have
        // changed anything either.
        EXPECT_EQ(h.state->store->list_folders(account.id).value(), before);
    }
}

} // namespace

} // namespace sync_steps_test
