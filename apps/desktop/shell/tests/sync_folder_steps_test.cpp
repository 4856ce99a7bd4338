// One folder's synchronisation against a scripted IMAP server, for what a real server will not do on
// cue: another client's flag change mixed into the header download (and into the bulk check's), a
// body the server refuses to send, a connection lost after headers were stored, a first
// synchronisation cut short, and the mod-sequences of a server with CONDSTORE: a folder whose value
// has not moved, one whose value moved, NOMODSEQ, a change queued locally, a server that stopped
// offering CONDSTORE, and a run cut short before its changes were stored.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "mail_core/message.hpp"
#include "support.hpp"
#include "sync/bulk.hpp"
#include "sync/folder.hpp"
#include "sync/ops.hpp"
// The mail clients' test support (fake server, transcripts, standard-error capture).
#include <imap_testing.hpp>
#include <support.hpp>

namespace sync_folder_steps_test {

namespace {

using namespace tovik_mail_desktop_lib;
using mail_store::folders::FolderRole;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Lines;
using mail_sync_testing::transcript;
using mail_sync_testing::operator+;
using Outcome = std::expected<sync::FolderOutcome, AppError>;

// Above the early download's limit: such messages are never fetched whole by the run.
constexpr std::uint64_t LARGE = 3'000'000;

// Dated `second` seconds past 10:00 on 15 Dec 2026: the early download takes the newest first.
std::string header(const std::string& subject, int second = 0) {
    return "From: Ann <ann@example.test>\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:" + (second < 10 ? "0" : "") + std::to_string(second) +
           " +0000\r\n\r\n";
}

// One answer item of the header download.
Lines header_item(std::uint32_t uid, const std::string& subject, std::uint64_t size,
                  const std::string& flags = "") {
    const auto bytes = header(subject, static_cast<int>(uid % 60));
    return {"S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
                ") RFC822.SIZE " + std::to_string(size) + " BODY[HEADER] {" + std::to_string(bytes.size()) +
                "}",
            "S+ " + bytes + ")\r\n"};
}

Lines select_inbox(std::uint32_t exists, const std::string& tag = "a1") {
    return {"C: " + tag + " SELECT \"INBOX\"", "S: * " + std::to_string(exists) + " EXISTS",
            "S: * OK [UIDVALIDITY 7] x", "S: " + tag + " OK done"};
}

class SyncFolderSteps : public testing::Test {
protected:
    void SetUp() override {
        mail_store::accounts::NewAccount a;
        a.email = "carol@example.test";
        a.display_name = "Carol";
        a.color = "#123456";
        a.imap = {"localhost", 993, mail_store::accounts::Security::tls};
        a.smtp = {"localhost", 465, mail_store::accounts::Security::tls};
        account = h.state->store->insert_account(a).value();
        const auto id = h.state->store->upsert_folder(account.id, {"INBOX", "Inbox", "/", FolderRole::inbox});
        ASSERT_TRUE(id) << id.error();
        inbox = h.state->store->get_folder(*id).value();
    }

    // As if an earlier run had synchronised the folder up to `highest`.
    void synced_up_to(std::uint32_t highest) {
        ASSERT_TRUE(h.state->store->set_uidvalidity(inbox.id, 7));
        ASSERT_TRUE(h.state->store->set_highest_uid(inbox.id, highest));
    }
    std::string store(std::uint32_t uid, const std::string& subject, std::uint64_t size) {
        const auto summary =
            mail_core::message::parse_summary(header(subject, static_cast<int>(uid))).value();
        auto id = h.state->store->upsert_message(inbox.id, uid, summary, false, false, false, size);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }
    mail_store::messages::StoredMessage message(std::uint32_t uid) const {
        mail_store::messages::ListQuery q;
        q.account_id = account.id;
        q.folder_id = inbox.id;
        q.limit = 50;
        const auto page = h.state->store->list_messages(q).value();
        for (const auto& item : page.items)
            if (auto m = h.state->store->get_message(item.id); m && m->uid == uid) return *m;
        ADD_FAILURE() << "no stored message with UID " << uid;
        return {};
    }
    std::optional<std::uint32_t> highest() const {
        return h.state->store->get_folder(inbox.id).value().highest_uid;
    }

    // One run against `script`; `done` is what it stored, whatever its outcome.
    Outcome run(const Lines& script, sync::FolderOutcome& done) {
        FakeServer server(transcript(script));
        auto task = [&]() -> asio::awaitable<Outcome> {
            auto c = co_await mail_sync_testing::plain_imap(server.port(), caps);
            if (!c) co_return std::unexpected(AppError::internal("no connection"));
            co_return co_await sync::sync_folder(*h.state, account, *c, inbox, done);
        };
        auto got = asio::co_spawn(asio::make_strand(h.runtime.executor()), task(), asio::use_future).get();
        mail_sync_testing::sent_nothing_more(server);
        return got;
    }
    Outcome run(const Lines& script) {
        sync::FolderOutcome done;
        return run(script, done);
    }

    std::optional<std::uint64_t> modseq() const { return h.state->store->highest_modseq(inbox.id).value(); }

    tovik_test::Harness h;
    std::set<std::string> caps{"IMAP4REV1"};
    mail_store::accounts::Account account;
    mail_store::folders::Folder inbox;
};

// Another client's flag change reported during the header download (with and without the UID) is a
// flag change: the stored headers stay.
TEST_F(SyncFolderSteps, NewsMixedIntoTheHeaderDownloadOnlyChangesFlags) {
    synced_up_to(1);
    store(1, "Kept", LARGE);
    const auto got = run(select_inbox(2) +
                         Lines{
                             "C: a2 UID SEARCH UNDELETED",
                             "S: * SEARCH 1 2",
                             "S: a2 OK done",
                             "C: a3 UID FETCH 2 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])",
                             "S: * 1 FETCH (UID 1 FLAGS (\\Seen \\Flagged))",
                             "S: * 1 FETCH (FLAGS (\\Seen \\Flagged))",
                         } +
                         header_item(2, "New", LARGE) +
                         Lines{
                             "S: a3 OK done",
                             "C: a4 UID FETCH 1 (UID FLAGS)",
                             "S: * 1 FETCH (UID 1 FLAGS (\\Seen \\Flagged))",
                             "S: a4 OK done",
                         });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{true, 1}));
    const auto kept = message(1);
    EXPECT_EQ(kept.item.subject, "Kept");
    EXPECT_EQ(kept.size, LARGE);
    EXPECT_FALSE(kept.item.unread);
    EXPECT_TRUE(kept.item.flagged);
    EXPECT_EQ(message(2).item.subject, "New");
}

// The bulk check marks by the answers alone: a flag change of a checked message that follows its
// answer, or of another message, is no header that would clear the mark.
TEST_F(SyncFolderSteps, NewsMixedIntoTheBulkCheckMarksNothing) {
    synced_up_to(2);
    store(1, "news", LARGE);
    store(2, "personal", LARGE);
    const std::string bulk = "From: Ann <ann@example.test>\r\nPrecedence: bulk\r\n\r\n";
    const std::string plain = header("personal", 2);
    FakeServer server(transcript(
        select_inbox(2) + Lines{
                              "C: a2 UID FETCH 1,2 (UID BODY.PEEK[HEADER])",
                              "S: * 1 FETCH (UID 1 BODY[HEADER] {" + std::to_string(bulk.size()) + "}",
                              "S+ " + bulk + ")\r\n",
                              "S: * 1 FETCH (UID 1 FLAGS (\\Seen))",
                              "S: * 3 FETCH (UID 3 FLAGS ())",
                              "S: * 2 FETCH (UID 2 BODY[HEADER] {" + std::to_string(plain.size()) + "}",
                              "S+ " + plain + ")\r\n",
                              "S: a2 OK done",
                          }));
    auto task = [&]() -> asio::awaitable<std::expected<void, AppError>> {
        auto c = co_await mail_sync_testing::plain_imap(server.port(), caps);
        if (!c) co_return std::unexpected(AppError::internal("no connection"));
        if (auto selected = co_await c->select("INBOX"); !selected)
            co_return std::unexpected(AppError::from(selected.error()));
        co_return co_await sync::mark_bulk_once(*h.state, *c, inbox);
    };
    const auto got = asio::co_spawn(asio::make_strand(h.runtime.executor()), task(), asio::use_future).get();
    ASSERT_TRUE(got) << got.error();
    mail_sync_testing::sent_nothing_more(server);
    mail_store::messages::ListQuery q;
    q.account_id = account.id;
    q.folder_id = inbox.id;
    q.focus = mail_core::focus::Focus::other;
    q.limit = 50;
    const auto other = h.state->store->list_messages(q).value().items;
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].id, message(1).item.id);
}

// A message whose headers come back unreadable is stored with the placeholder only while it is not
// stored already: the placeholder never replaces stored headers.
TEST_F(SyncFolderSteps, ThePlaceholderNeverReplacesStoredHeaders) {
    synced_up_to(0);
    store(1, "Kept", LARGE);
    const auto got = run(select_inbox(2) + Lines{
                                               "C: a2 UID SEARCH UNDELETED",
                                               "S: * SEARCH 1 2",
                                               "S: a2 OK done",
                                               "C: a3 UID FETCH 1:2 (UID FLAGS RFC822.SIZE INTERNALDATE "
                                               "BODY.PEEK[HEADER])",
                                               "S: * 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.SIZE 3000000 "
                                               "BODY[HEADER] NIL)",
                                               "S: * 2 FETCH (UID 2 FLAGS () RFC822.SIZE 3000000 "
                                               "BODY[HEADER] NIL)",
                                               "S: a3 OK done",
                                           });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(message(1).item.subject, "Kept");
    EXPECT_FALSE(message(1).item.unread);
    EXPECT_EQ(message(2).item.subject, "(This message's details could not be read)");
}

// One message the server won't send (a refusal, or a passing condition it names) is skipped with a
// line; the next one is still fetched, and the run succeeds. The refused batch is asked for again one
// message at a time.
TEST_F(SyncFolderSteps, ABodyTheServerRefusesIsSkipped) {
    synced_up_to(3);
    for (std::uint32_t uid = 1; uid <= 3; ++uid) store(uid, "m" + std::to_string(uid), 100);
    const std::string raw = header("m1", 1) + "Body.\r\n";
    Outcome got;
    const auto err = mail_sync_testing::stderr_of([&] {
        got = run(select_inbox(3) + Lines{
                                        "C: a2 UID SEARCH UNDELETED",
                                        "S: * SEARCH 1 2 3",
                                        "S: a2 OK done",
                                        "C: a3 UID FETCH 1:3 (UID FLAGS)",
                                        "S: a3 OK done",
                                        "C: a4 UID FETCH 1:3 (UID BODY.PEEK[])",
                                        "S: a4 NO Some messages could not be FETCHed",
                                        "C: a5 UID FETCH 3 (UID BODY.PEEK[])",
                                        "S: a5 NO [SERVERBUG] Internal error occurred",
                                        "C: a6 UID FETCH 2 (UID BODY.PEEK[])",
                                        "S: a6 NO Message can't be read",
                                        "C: a7 UID FETCH 1 (UID BODY.PEEK[])",
                                        "S: * 1 FETCH (UID 1 BODY[] {" + std::to_string(raw.size()) + "}",
                                        "S+ " + raw + ")\r\n",
                                        "S: a7 OK done",
                                    });
    });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(err, "skipping a message the server won't send (UID 3 in INBOX): [SERVERBUG] Internal error "
                   "occurred\n"
                   "skipping a message the server won't send (UID 2 in INBOX): Message can't be read\n");
    EXPECT_EQ(h.state->store->get_raw(message(1).item.id).value(), std::optional<std::string>(raw));
    EXPECT_EQ(h.state->store->get_raw(message(3).item.id).value(), std::nullopt);
}

// Sources come several to a command, newest first, with no more than the largest single source in a
// batch beyond its first message; each is stored under its own UID whatever order the server answers in
// and whatever other news comes with them.
TEST_F(SyncFolderSteps, SourcesComeInBatchesBoundedBySize) {
    synced_up_to(4);
    store(1, "m1", 1'500'000);
    store(2, "m2", 100);
    store(3, "m3", 1'000'000);
    store(4, "m4", 100);
    const auto item = [](std::uint32_t uid, const std::string& raw) {
        return Lines{"S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
                         std::to_string(raw.size()) + "}",
                     "S+ " + raw + ")\r\n"};
    };
    const auto raw = [](std::uint32_t uid) {
        return header("m" + std::to_string(uid), static_cast<int>(uid)) + "Body.\r\n";
    };
    const auto got =
        run(select_inbox(4) +
            Lines{"C: a2 UID SEARCH UNDELETED", "S: * SEARCH 1 2 3 4", "S: a2 OK done",
                  "C: a3 UID FETCH 1:4 (UID FLAGS)", "S: a3 OK done", "C: a4 UID FETCH 2:4 (UID BODY.PEEK[])",
                  "S: * 1 FETCH (UID 1 FLAGS (\\Seen))"} +
            item(2, raw(2)) + item(4, raw(4)) + item(3, raw(3)) +
            Lines{"S: a4 OK done", "C: a5 UID FETCH 1 (UID BODY.PEEK[])"} + item(1, raw(1)) +
            Lines{"S: a5 OK done"});
    ASSERT_TRUE(got) << got.error();
    for (std::uint32_t uid = 1; uid <= 4; ++uid)
        EXPECT_EQ(h.state->store->get_raw(message(uid).item.id).value(), std::optional<std::string>(raw(uid)))
            << uid;
}

// New mail stored before a later step failed is counted by the failed run (which the session
// announces), and its highest UID is stored with it, so the next run does not count it again.
TEST_F(SyncFolderSteps, AFailedStepKeepsWhatItStoredCountedOnce) {
    synced_up_to(1);
    store(1, "old", LARGE);
    sync::FolderOutcome done;
    const auto failed =
        run(select_inbox(3) +
                Lines{"C: a2 UID SEARCH UNDELETED", "S: * SEARCH 1 2 3", "S: a2 OK done",
                      "C: a3 UID FETCH 2:3 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])"} +
                header_item(2, "two", 100) + header_item(3, "three", 100) +
                Lines{"S: a3 OK done", "C: a4 UID FETCH 1 (UID FLAGS)", "S: a4 OK done",
                      "C: a5 UID FETCH 2:3 (UID BODY.PEEK[])", "X:"},
            done);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), error::Kind::connect);
    EXPECT_EQ(done, (sync::FolderOutcome{true, 2}));
    EXPECT_EQ(highest(), 3u);

    const auto again = run(select_inbox(3) + Lines{
                                                 "C: a2 UID SEARCH UNDELETED",
                                                 "S: * SEARCH 1 2 3",
                                                 "S: a2 OK done",
                                                 "C: a3 UID FETCH 1:3 (UID FLAGS)",
                                                 "S: a3 OK done",
                                                 "C: a4 UID FETCH 2:3 (UID BODY.PEEK[])",
                                                 "S: a4 OK done",
                                             });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->new_mail, 0u);
}

// The highest UID follows each stored chunk of headers: a connection lost in the second leaves the
// first counted once.
TEST_F(SyncFolderSteps, TheHighestUidFollowsEachStoredChunk) {
    synced_up_to(0);
    Lines script = select_inbox(150);
    std::string all = "S: * SEARCH";
    for (int uid = 1; uid <= 150; ++uid) all += " " + std::to_string(uid);
    script = script + Lines{"C: a2 UID SEARCH UNDELETED", all, "S: a2 OK done",
                            "C: a3 UID FETCH 1:100 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])"};
    for (std::uint32_t uid = 1; uid <= 100; ++uid) script = script + header_item(uid, "m", LARGE);
    script = script + Lines{"S: a3 OK done",
                            "C: a4 UID FETCH 101:150 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])",
                            "X:"};
    sync::FolderOutcome done;
    const auto got = run(script, done);
    ASSERT_FALSE(got);
    EXPECT_EQ(done, (sync::FolderOutcome{true, 100}));
    EXPECT_EQ(highest(), 100u);
}

// A folder is synchronised once a run stored all its headers: an empty one at once, so its first
// mail is new mail; a first run cut short leaves the next one a first run too, which counts nothing.
TEST_F(SyncFolderSteps, AFirstSynchronisationEndsWhenItsHeadersAreStored) {
    const Lines search = {"C: a2 UID SEARCH UNDELETED", "S: * SEARCH 1 2", "S: a2 OK done"};
    const std::string headers = "C: a3 UID FETCH 1:2 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])";
    EXPECT_FALSE(run(select_inbox(2) + search + Lines{headers, "X:"}));
    EXPECT_EQ(highest(), std::nullopt);

    const auto first = run(select_inbox(2) + search + Lines{headers} + header_item(1, "one", LARGE) +
                           header_item(2, "two", LARGE) + Lines{"S: a3 OK done"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(highest(), 2u);

    const auto later = run(select_inbox(3) +
                           Lines{"C: a2 UID SEARCH UNDELETED", "S: * SEARCH 1 2 3", "S: a2 OK done",
                                 "C: a3 UID FETCH 3 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])"} +
                           header_item(3, "three", LARGE) +
                           Lines{"S: a3 OK done", "C: a4 UID FETCH 1:2 (UID FLAGS)", "S: a4 OK done"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, (sync::FolderOutcome{true, 1}));
}

Lines select_changes(std::uint32_t exists, const std::string& modseq, const std::string& tag = "a1") {
    return {"C: " + tag + " SELECT \"INBOX\" (CONDSTORE)", "S: * " + std::to_string(exists) + " EXISTS",
            "S: * OK [UIDVALIDITY 7] x", "S: * OK " + modseq + " x", "S: " + tag + " OK done"};
}

class SyncFolderChanges : public SyncFolderSteps {
protected:
    void SetUp() override {
        SyncFolderSteps::SetUp();
        caps = {"IMAP4REV1", "CONDSTORE"};
        synced_up_to(2);
        store(1, "one", LARGE);
        store(2, "two", LARGE);
        ASSERT_TRUE(h.state->store->set_highest_modseq(inbox.id, 40).value());
    }
    const Lines search = {"C: a2 UID SEARCH UNDELETED", "S: * SEARCH 1 2", "S: a2 OK done"};
};

// Nothing moved on the server since the last complete run: neither the UIDs nor any flag is asked for.
TEST_F(SyncFolderChanges, AFolderWhoseModSequenceHasNotMovedAsksForNothing) {
    const auto got = run(select_changes(2, "[HIGHESTMODSEQ 40]"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{false, 0}));
    EXPECT_EQ(modseq(), 40U);
    EXPECT_EQ(message(2).item.subject, "two");
}

// Only the flags changed since the stored value are asked for, and the new value is stored after them.
TEST_F(SyncFolderChanges, AMovedModSequenceAsksOnlyForTheFlagsChangedSinceTheStoredOne) {
    const auto got = run(select_changes(2, "[HIGHESTMODSEQ 45]") + search +
                         Lines{"C: a3 UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE 40)",
                               "S: * 2 FETCH (UID 2 MODSEQ (45) FLAGS (\\Seen))", "S: a3 OK done"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{true, 0}));
    EXPECT_FALSE(message(2).item.unread);
    EXPECT_TRUE(message(1).item.unread);
    EXPECT_EQ(modseq(), 45U);
}

// Without a value to trust (NOMODSEQ, a server that no longer offers CONDSTORE, a change queued since
// the value was stored) every flag is asked for, as without CONDSTORE, and no value is kept.
TEST_F(SyncFolderChanges, WithoutAValueToTrustEveryFlagIsAskedForAndNoneIsKept) {
    const Lines all_flags = {"C: a3 UID FETCH 1:2 (UID FLAGS)", "S: * 1 FETCH (UID 1 FLAGS (\\Flagged))",
                             "S: a3 OK done"};
    auto got = run(select_changes(2, "[NOMODSEQ]") + search + all_flags);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{true, 0}));
    EXPECT_TRUE(message(1).item.flagged);
    EXPECT_EQ(modseq(), std::nullopt);

    ASSERT_TRUE(h.state->store->set_highest_modseq(inbox.id, 40).value());
    caps = {"IMAP4REV1"};
    got = run(select_inbox(2) + search + all_flags);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{false, 0}));
    EXPECT_EQ(modseq(), std::nullopt);

    // The queued change wins over the server's flags, which would not have moved the value.
    caps = {"IMAP4REV1", "CONDSTORE"};
    ASSERT_TRUE(h.state->store->set_highest_modseq(inbox.id, 40).value());
    const auto id = message(2).item.id;
    ASSERT_TRUE(h.state->store->set_flags(std::vector<std::string>{id}, true, std::nullopt, std::nullopt));
    const sync::Op op{sync::Op::SetFlags{"INBOX", {2}, true, std::nullopt, std::nullopt, 7}};
    ASSERT_TRUE(h.state->store->enqueue_op(account.id, op.kind(), sync::stored_payload(op), 1));
    got = run(select_changes(2, "[HIGHESTMODSEQ 40]") + search +
              Lines{"C: a3 UID FETCH 1:2 (UID FLAGS)", "S: * 1 FETCH (UID 1 FLAGS (\\Flagged))",
                    "S: * 2 FETCH (UID 2 FLAGS ())", "S: a3 OK done"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(message(2).item.unread);
    EXPECT_EQ(modseq(), std::nullopt);
}

// A run cut short before its flags were stored keeps the old value, so the next run asks again.
TEST_F(SyncFolderChanges, ARunCutShortKeepsTheOldValue) {
    auto got = run(select_changes(2, "[HIGHESTMODSEQ 45]") + search +
                   Lines{"C: a3 UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE 40)", "X:"});
    ASSERT_FALSE(got);
    EXPECT_EQ(modseq(), 40U);
    got = run(select_changes(2, "[HIGHESTMODSEQ 46]") + search +
              Lines{"C: a3 UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE 40)", "S: a3 OK done"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(modseq(), 46U);
}

// A new UIDVALIDITY starts the folder over, its value with it: the same value on the new folder asks
// for everything all the same.
TEST_F(SyncFolderChanges, ANewUidValidityForgetsTheValue) {
    const auto got = run(Lines{"C: a1 SELECT \"INBOX\" (CONDSTORE)", "S: * 1 EXISTS",
                               "S: * OK [UIDVALIDITY 8] x", "S: * OK [HIGHESTMODSEQ 40] x", "S: a1 OK done",
                               "C: a2 UID SEARCH UNDELETED", "S: * SEARCH 5", "S: a2 OK done",
                               "C: a3 UID FETCH 5 (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])"} +
                         header_item(5, "five", LARGE) + Lines{"S: a3 OK done"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (sync::FolderOutcome{true, 0}));
    EXPECT_EQ(highest(), 5U);
    EXPECT_EQ(modseq(), 40U);
}

} // namespace

} // namespace sync_folder_steps_test
