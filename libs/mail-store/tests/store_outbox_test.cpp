// The outbox table: round trips, unreadable stored values, the conditional writes and their races,
// the start-up recovery (also of a file closed with entries left sending), and the durable write's
// pragma discipline on every way out.
#include "mail_store/outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../src/detail/outbox_write.hpp"
#include "mail_core/text.hpp"
#include "store_support.hpp"

namespace store_outbox_test {

namespace {

using namespace store_testing;
using namespace mail_store::outbox;
using mail_core::outbox::FailureReason;
using mail_core::outbox::OutboxState;
using mail_store::Store;
namespace error = mail_store::error;
namespace json = mail_core::json;

// 2^63 - 1, the largest value an SQLite integer can hold. MAX_I64 + 1 still fits std::uint64_t, so
// a caller can pass a time that the column has no room for.
constexpr std::uint64_t MAX_I64 = 9223372036854775807ULL;

// The first value is the due time, stored as next_attempt_at. With the defaults this is an entry
// that no attempt has touched and that cannot have been sent yet.
OutboxItem queued(std::uint64_t at, bool maybe_sent = false, std::uint32_t attempts = 0) {
    return OutboxItem{attempts, OutboxState::Queued{at, maybe_sent}};
}
// The attempt count has no default because recovery works on it: sending(50, 2) goes back to the
// queue with 1 attempt, sending(50, 0) with 0.
OutboxItem sending(std::uint64_t started, std::uint32_t attempts) {
    return OutboxItem{attempts, OutboxState::Sending{started}};
}
OutboxItem failed(FailureReason reason, std::string message, std::uint32_t attempts = 1) {
    return OutboxItem{attempts, OutboxState::Failed{reason, std::move(message)}};
}

// The fields are chosen so that mixed-up columns show: the recipients hold dave, who is missing
// from the To list, and one mailbox has no name. The raw text needs its explicit length, since a
// string built from the bare literal would end after 18 bytes, at the NUL.
NewOutbox message(const std::string& account, std::string subject, std::uint64_t created_at,
                  OutboxItem item = queued(0)) {
    return NewOutbox{account,
                     created_at,
                     {Mailbox{"Bob", "bob@example.com"}, Mailbox{std::nullopt, "carol@example.com"}},
                     std::move(subject),
                     "Hello there",
                     std::string("Subject: x\r\n\r\nbody\0with a NUL\r\n", 29),
                     {"bob@example.com", "carol@example.com", "dave@example.com"},
                     "abc@example.com",
                     std::nullopt,
                     "Sent",
                     std::move(item)};
}

// Works on one file through two connections: store_ is the code under test, db_ reads and damages
// the stored values behind its back. The Store opens first, so db_ finds the tables in place.
class Outbox : public ::testing::Test {
protected:
    // Outbox rows need an existing account; an insert for an unknown one fails, as a test below
    // shows.
    Outbox() : path_(dir_.file("mail.db")), store_(open_store(path_)), db_(path_) {
        account_ = must(store_.insert_account(sample_account("ann@example.com"))).id;
    }

    // Returns the id of the new entry, which belongs to the fixture's account. With the default
    // item it is due at 0 and has no attempts.
    std::string add(std::string subject, std::uint64_t created_at = 100, OutboxItem item = queued(0)) {
        return must(store_.insert_outbox(message(account_, std::move(subject), created_at, std::move(item))));
    }
    // Reads the column as text, past the Store's parsing, so a test can tell what is stored from
    // the fallback that a read would give.
    std::optional<std::string> stored_item(const std::string& id) {
        return db_.text("SELECT item FROM outbox WHERE id = ?1", {id});
    }

    // The order of the members matters: path_ is made from dir_, and both connections from path_.
    // Destruction runs the other way, so the connections close before the directory object goes.
    TempDir dir_;
    fs::path path_;
    Store store_;
    RawDb db_;
    std::string account_;
};

// The creation times are 100, 100 and 50 in order of insertion. The one at 50 moves to the front,
// and the two equal ones keep the order in which they were added.
TEST_F(Outbox, InsertedEntriesListOldestFirstAndReadBackWithTheirBytes) {
    const auto second = add("second", 100, sending(90, 1));
    const auto third = add("third", 100);
    const auto first = add("first", 50);

    const auto list = must(store_.list_outbox());
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].id, first);
    EXPECT_EQ(list[1].id, second);
    EXPECT_EQ(list[2].id, third);
    // Built again from the same arguments, because add() has moved its own message into the Store.
    const auto input = message(account_, "second", 100, sending(90, 1));
    const OutboxEntry expected{second,        account_,          100,          input.to, "second",
                               "Hello there", "abc@example.com", std::nullopt, "Sent",   sending(90, 1)};
    EXPECT_EQ(list[1], expected);
    // The list gives the entry alone; get_outbox adds the raw bytes and the recipients. Comparing
    // the whole raw value also covers the bytes after the NUL.
    EXPECT_EQ(must(store_.get_outbox(second)), (OutboxMessage{expected, input.raw, input.recipients}));

    // The storage class counts as well as the bytes: get_outbox fails on a raw column that holds
    // text.
    EXPECT_EQ(db_.text("SELECT typeof(raw) FROM outbox WHERE id = ?1", {second}), "blob");
    EXPECT_EQ(db_.text("SELECT to_json FROM outbox WHERE id = ?1", {second}),
              R"([{"name":"Bob","address":"bob@example.com"},{"name":null,"address":"carol@example.com"}])");
    // The exact text is the format on disk. A changed key or state name would turn entries in
    // existing files into damaged ones.
    EXPECT_EQ(stored_item(second), R"({"attempts":1,"state":{"state":"sending","started_at":90}})");
    // A missing message id is stored as SQL NULL, not as an empty string.
    EXPECT_EQ(db_.count("outbox WHERE reply_to_message_id IS NULL"), 3);
}

// The limit is tested on both sides: 2^63 is refused with the name of the field and leaves no row,
// 2^63 - 1 is stored and reads back unchanged.
TEST_F(Outbox, CreatedAtAboveTheSigned64BitRangeAddsNothing) {
    EXPECT_EQ(error_of(store_.insert_outbox(message(account_, "x", MAX_I64 + 1))),
              mail_store::StoreError(error::Invalid{"created_at"}));
    EXPECT_EQ(db_.count("outbox"), 0);
    add("max", MAX_I64);
    EXPECT_EQ(must(store_.list_outbox()).at(0).created_at, MAX_I64);
    EXPECT_TRUE(fails_with<error::Sqlite>(store_.insert_outbox(message("nobody", "x", 1))));
}

TEST_F(Outbox, UnreadableStoredValuesReadWithTheirFallbacks) {
    struct Case {
        const char* name;
        const char* damage;
        // True for the recipients only. They decide who gets the message, so get_outbox reports
        // the error instead of going on with a guess; the list does not carry them and still
        // works.
        bool get_fails_with_json;
        std::function<void(const OutboxEntry&)> check;
    };
    // The updates have no WHERE clause and rely on the loop leaving one row in the table. The
    // negative time shows that -5 reads as 0 and does not wrap round to a huge unsigned number.
    const Case cases[] = {
        {"item not JSON", "UPDATE outbox SET item = '{\"attempts\":'", false,
         [](const OutboxEntry& e) { EXPECT_EQ(e.item, OutboxItem::damaged()); }},
        {"item of another shape", "UPDATE outbox SET item = '{\"attempts\":1}'", false,
         [](const OutboxEntry& e) { EXPECT_EQ(e.item, OutboxItem::damaged()); }},
        {"To list not JSON", "UPDATE outbox SET to_json = 'Bob <bob@example.com>'", false,
         [](const OutboxEntry& e) {
             // A lost To list does not spread: the item next to it still reads as queued.
             EXPECT_TRUE(e.to.empty());
             EXPECT_EQ(e.item, queued(0));
         }},
        {"negative created_at", "UPDATE outbox SET created_at = -5", false,
         [](const OutboxEntry& e) { EXPECT_EQ(e.created_at, 0U); }},
        {"recipients not JSON", "UPDATE outbox SET recipients_json = 'bob@example.com'", true,
         [](const OutboxEntry& e) { EXPECT_EQ(e.subject, "s"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_.must("DELETE FROM outbox");
        const auto id = add("s");
        db_.must(c.damage);
        // Both columns that have a fallback are joined into one text, taken after the damage and
        // compared again once the reads are done.
        const std::string damaged = db_.text("SELECT to_json || item FROM outbox").value();

        const auto list = must(store_.list_outbox());
        ASSERT_EQ(list.size(), 1U);
        c.check(list[0]);
        const auto got = store_.get_outbox(id);
        if (c.get_fails_with_json) {
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().is<error::Json>());
        } else {
            ASSERT_TRUE(got.has_value()) << got.error();
            // Both ways of reading must agree on the fallback, or a conditional write that expects
            // the listed item would not match.
            EXPECT_EQ(got->entry, list[0]);
        }
        // Reading never writes the fallback back.
        EXPECT_EQ(db_.text("SELECT to_json || item FROM outbox"), damaged);
    }
}

// The fallbacks cover text that does not parse. A value of the wrong storage class is an error,
// but only for a read that touches the column: the list skips raw and still succeeds, then fails
// once item is a blob.
TEST_F(Outbox, ColumnsOfAnotherTypeFailTheRead) {
    const auto id = add("s");
    db_.must("UPDATE outbox SET raw = 'text, not a blob'");
    EXPECT_TRUE(fails_with<error::Sqlite>(store_.get_outbox(id)));
    EXPECT_EQ(must(store_.list_outbox()).size(), 1U);
    db_.must("UPDATE outbox SET item = x'7b7d'");
    EXPECT_TRUE(fails_with<error::Sqlite>(store_.list_outbox()));
}

// The comparison takes in the whole item. Each case that must not match differs from the stored
// item in one detail, or is another kind of item altogether.
TEST_F(Outbox, ConditionalWritesHappenOnlyWhileTheStoredItemIsTheExpectedOne) {
    const OutboxItem stored = failed(FailureReason::rejected, "550 no such user", 2);
    struct Case {
        const char* name;
        OutboxItem expected;
        bool equal;
    };
    const Case cases[] = {
        {"the same item", stored, true},
        {"other attempts", failed(FailureReason::rejected, "550 no such user", 3), false},
        {"other reason", failed(FailureReason::gave_up, "550 no such user", 2), false},
        {"message one byte longer", failed(FailureReason::rejected, "550 no such user.", 2), false},
        {"message in other case", failed(FailureReason::rejected, "550 No such user", 2), false},
        {"another state", OutboxItem{2, OutboxState::Cancelled{}}, false},
        {"the damaged item", OutboxItem::damaged(), false},
    };
    const OutboxItem replacement = OutboxItem{0, OutboxState::Cancelled{}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add("s", 1, stored);
        // Kept as text because a refused write must leave the stored bytes alone; a rewrite of an
        // equal item could pass the comparison of parsed values.
        const auto text = stored_item(id);
        EXPECT_EQ(must(store_.replace_outbox_item(id, c.expected, replacement)), c.equal);
        EXPECT_EQ(must(store_.get_outbox(id)).entry.item, c.equal ? replacement : stored);
        if (!c.equal) {
            EXPECT_EQ(stored_item(id), text);
        }

        // A second entry is needed for the delete, since the replacement above has changed the
        // first one in the matching case.
        const auto other = add("s", 1, stored);
        EXPECT_EQ(must(store_.delete_outbox_if(other, c.expected)), c.equal);
        EXPECT_EQ(db_.count("outbox WHERE id = ?1", {other}), c.equal ? 0 : 1);
    }
}

// Six writes are refused, a replace and a delete for each near miss: due time 501 for 500, the
// mark set, 0 attempts for 1. The exact item then succeeds, so the refusals left the entry as it
// was.
TEST_F(Outbox, QueuedItemsDifferingOnlyInTheDueTimeOrTheMarkAreNotEqual) {
    const auto id = add("s", 1, queued(500, false, 1));
    for (const auto& expected : {queued(501, false, 1), queued(500, true, 1), queued(500, false, 0)}) {
        EXPECT_FALSE(must(store_.replace_outbox_item(id, expected, queued(0))));
        EXPECT_FALSE(must(store_.delete_outbox_if(id, expected)));
    }
    EXPECT_EQ(must(store_.get_outbox(id)).entry.item, queued(500, false, 1));
    EXPECT_TRUE(must(store_.replace_outbox_item(id, queued(500, false, 1), sending(600, 2))));
    EXPECT_EQ(must(store_.get_outbox(id)).entry.item, sending(600, 2));
}

// Expected and stored item are compared after parsing. 'garbage' reads as the damaged item, so
// that is the value to expect; queued(0), which stood there before, no longer matches.
TEST_F(Outbox, AnUnreadableItemIsReplacedByExpectingTheDamagedItem) {
    const auto id = add("s");
    db_.must("UPDATE outbox SET item = 'garbage'");
    EXPECT_FALSE(must(store_.replace_outbox_item(id, queued(0), queued(1))));
    EXPECT_TRUE(
        must(store_.replace_outbox_item(id, OutboxItem::damaged(), OutboxItem{0, OutboxState::Cancelled{}})));
    EXPECT_EQ(stored_item(id), R"({"attempts":0,"state":{"state":"cancelled"}})");
    // Damaged a second time because the replacement has made the entry readable again.
    db_.must("UPDATE outbox SET item = 'garbage'");
    EXPECT_TRUE(must(store_.delete_outbox_if(id, OutboxItem::damaged())));
}

// A missing entry is an ordinary false for the deletes and the conditional replace, but a NotFound
// error for the plain update and the read.
TEST_F(Outbox, MissingEntries) {
    EXPECT_FALSE(must(store_.delete_outbox("missing")));
    EXPECT_FALSE(must(store_.delete_outbox_if("missing", queued(0))));
    EXPECT_FALSE(must(store_.replace_outbox_item("missing", queued(0), queued(1))));
    const auto update = store_.update_outbox_item("missing", queued(1));
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().message(), "outbox item not found");
    EXPECT_EQ(error_of(store_.get_outbox("missing")), mail_store::StoreError(error::NotFound{"outbox item"}));

    const auto id = add("s");
    // The plain update takes no expected item and overwrites whatever is stored, here queued(0).
    must(store_.update_outbox_item(id, sending(7, 1)));
    EXPECT_EQ(must(store_.get_outbox(id)).entry.item, sending(7, 1));
    EXPECT_TRUE(must(store_.delete_outbox(id)));
    EXPECT_FALSE(must(store_.delete_outbox(id)));
}

// Two senders that read the same item and both try to move it on: one wins, the other sees false and
// must not act on the message.
TEST_F(Outbox, OfRacingConditionalWritesExactlyOneWins) {
    // One round may run its threads one after another without any overlap; repeating it gives them
    // more chances to collide.
    constexpr int ROUNDS = 20;
    constexpr int THREADS = 6;
    for (int round = 0; round < ROUNDS; ++round) {
        const OutboxItem start = queued(static_cast<std::uint64_t>(round));
        const auto id = add("race", 1, start);
        // Holds the threads back until all six exist, so that the first one is not finished before
        // the last one starts.
        std::atomic<int> go{0};
        // Whole ints, because each thread writes its own element without a lock. The packed bits
        // of a std::vector<bool> would share memory and make that a data race.
        std::vector<int> won(THREADS, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value: the loop goes on changing it while the thread runs.
            threads.emplace_back([&, t] {
                while (go.load() == 0) std::this_thread::yield();
                // Odd threads delete, even ones replace, all from the same expected item.
                const auto r =
                    t % 2 != 0
                        ? store_.delete_outbox_if(id, start)
                        : store_.replace_outbox_item(id, start, sending(1000, static_cast<std::uint32_t>(t)));
                // An error counts as a loss here. If every thread failed, the count of winners
                // would be 0 and the round would fail.
                won[static_cast<std::size_t>(t)] = r.value_or(false) ? 1 : 0;
            });
        }
        go.store(1);
        // The results may be read only after the joins, which also keep the captured locals alive
        // for as long as a thread uses them.
        for (auto& th : threads) th.join();

        int winners = 0;
        int winner = -1;
        for (int t = 0; t < THREADS; ++t)
            if (won[static_cast<std::size_t>(t)] != 0) ++winners, winner = t;
        ASSERT_EQ(winners, 1) << "round " << round;
        // The stored state must be the winner's own work. If thread 3 won, the row is gone; if
        // thread 4 won, the item is sending with 4 attempts, as the thread number was written as
        // the count.
        if (winner % 2 != 0) {
            EXPECT_EQ(db_.count("outbox WHERE id = ?1", {id}), 0);
        } else {
            EXPECT_EQ(must(store_.get_outbox(id)).entry.item,
                      sending(1000, static_cast<std::uint32_t>(winner)));
        }
    }
}

// Of the five entries three change: the two left sending and the unreadable one. The attempt that
// was cut off is taken off the count again, 2 becoming 1, and the entry is due at the time passed
// in, marked as maybe sent.
TEST_F(Outbox, RecoveryRequeuesSendingItemsAndReplacesDamagedOnesOnce) {
    const auto was_sending = add("a", 1, sending(50, 2));
    const auto was_queued = add("b", 2, queued(70, false, 1));
    const auto unreadable = add("c", 3);
    // With 0 attempts there is nothing to take off; the count has to stay at 0 and not wrap below
    // it.
    const auto never_counted = add("d", 4, sending(50, 0));
    const auto sent = add("e", 5, OutboxItem{1, OutboxState::Sent{60}});
    // Not the writer's own spacing: a rewrite would show.
    db_.must_run(
        "UPDATE outbox SET item = ?2 WHERE id = ?1",
        {was_queued,
         R"({ "attempts": 1, "state": {"state": "queued", "next_attempt_at": 70, "maybe_sent": false} })"});
    const auto queued_text = stored_item(was_queued);
    db_.must_run("UPDATE outbox SET item = '[1,' WHERE id = ?1", {unreadable});
    const auto sent_text = stored_item(sent);

    EXPECT_EQ(must(store_.recover_outbox_after_restart(1000)), 3U);
    EXPECT_EQ(must(store_.get_outbox(was_sending)).entry.item, queued(1000, true, 1));
    EXPECT_EQ(must(store_.get_outbox(never_counted)).entry.item, queued(1000, true, 0));
    EXPECT_EQ(stored_item(was_queued), queued_text);
    EXPECT_EQ(stored_item(sent), sent_text);
    // The fallback is now written to the file, unlike after a plain read. That is why the second
    // recovery finds nothing left to replace.
    EXPECT_EQ(stored_item(unreadable), json::to_text(OutboxItem::damaged()));

    // A second run must not push the due time on: the entry stays at 1000, not 2000.
    EXPECT_EQ(must(store_.recover_outbox_after_restart(2000)), 0U);
    EXPECT_EQ(must(store_.get_outbox(was_sending)).entry.item, queued(1000, true, 1));
}

TEST_F(Outbox, RecoveryOfAnEmptyOutboxCountsNothing) {
    EXPECT_EQ(must(store_.recover_outbox_after_restart(5)), 0U);
}

// Three openings of one file: the first leaves one entry sending and one sent, the second
// recovers, the third shows that the recovery reached the file.
TEST(OutboxRestart, EntriesLeftSendingInAClosedFileComeBackQueuedAndMaybeSent) {
    TempDir dir;
    const auto path = dir.file("mail.db");
    std::string a, b;
    {
        auto store = open_store(path);
        const auto account = must(store.insert_account(sample_account("ann@example.com"))).id;
        a = must(store.insert_outbox(message(account, "a", 1, queued(10))));
        b = must(store.insert_outbox(message(account, "b", 2, queued(10))));
        ASSERT_TRUE(must(store.replace_outbox_item(a, queued(10), sending(20, 1))));
        ASSERT_TRUE(must(store.replace_outbox_item(b, queued(10), sending(20, 3))));
        // This entry got past sending before the file closed, so recovery has to leave it and its
        // 3 attempts alone.
        ASSERT_TRUE(must(store.replace_outbox_item(b, sending(20, 3), OutboxItem{3, OutboxState::Sent{25}})));
    }
    {
        auto store = open_store(path);
        EXPECT_EQ(must(store.recover_outbox_after_restart(100)), 1U);
    }
    auto store = open_store(path);
    // The one attempt counted on the way to sending is taken back, 1 to 0.
    EXPECT_EQ(must(store.get_outbox(a)).entry.item, queued(100, true, 0));
    EXPECT_EQ(must(store.get_outbox(b)).entry.item, (OutboxItem{3, OutboxState::Sent{25}}));
    EXPECT_EQ(must(store.recover_outbox_after_restart(200)), 0U);
}

// ---- the durable write -------------------------------------------------------------------------

namespace detail = mail_store::detail;

// Uses a bare connection instead of a Store, so that a test can read the synchronous level and
// refuse changes to it.
class Durably : public ::testing::Test {
protected:
    // Aborts on failure, since the ASSERT macros of GoogleTest cannot be used in a constructor.
    // The level starts at NORMAL, the one that durably() has to restore; in WAL mode a commit at
    // NORMAL may be lost in a power cut, while FULL syncs the log at every commit.
    Durably() {
        auto c = detail::Connection::open(dir_.file("d.db").string(),
                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        if (!c) std::abort();
        conn_.emplace(std::move(*c));
        if (!conn_->execute_script(
                "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE t (v)"))
            std::abort();
    }

    std::int64_t synchronous() {
        return conn_->query_row("PRAGMA synchronous", [](const detail::Row& r) { return r.integer(0); })
            .value()
            .value();
    }
    // Refuses "PRAGMA synchronous = <value>" from now on (the value in upper case).
    void deny(const char* value) {
        denied_ = value;
        sqlite3_set_authorizer(conn_->raw(), &Durably::authorize, this);
    }
    // Static, because SQLite takes a plain function pointer; the fixture comes back through the
    // first argument.
    static int authorize(void* self, int action, const char* name, const char* value, const char*,
                         const char*) {
        const auto* d = static_cast<Durably*>(self);
        if (action == SQLITE_PRAGMA && name != nullptr && std::string_view(name) == "synchronous" &&
            value != nullptr && mail_core::text::iequals(value, d->denied_))
            return SQLITE_DENY;
        return SQLITE_OK;
    }
    std::int64_t rows() {
        return conn_->query_row("SELECT count(*) FROM t", [](const detail::Row& r) { return r.integer(0); })
            .value()
            .value();
    }

    // The numbers with which SQLite reports the two levels.
    static constexpr std::int64_t NORMAL = 1;
    static constexpr std::int64_t FULL = 2;

    TempDir dir_;
    std::optional<detail::Connection> conn_;
    std::string denied_;
};

// The level is read inside the callback, the one place where FULL can be seen. The result of the
// write, a count of 1 or its error, comes through unchanged, and NORMAL is back either way.
TEST_F(Durably, TheWriteRunsAtFullAndNormalIsRestoredAfterSuccessAndFailure) {
    std::int64_t during = 0;
    auto ok = mail_store::outbox::durably(*conn_, [&] {
        during = synchronous();
        return conn_->execute("INSERT INTO t VALUES (1)");
    });
    EXPECT_EQ(ok, mail_store::Result<std::uint64_t>(1U));
    EXPECT_EQ(during, FULL);
    EXPECT_EQ(synchronous(), NORMAL);

    auto bad =
        mail_store::outbox::durably(*conn_, [&] { return conn_->execute("INSERT INTO nowhere VALUES (1)"); });
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is<mail_store::error::Sqlite>());
    EXPECT_EQ(synchronous(), NORMAL);
}

// Without FULL the write could not be promised to last, so it must not start at all; both the flag
// and the empty table show this.
TEST_F(Durably, WhenFullCannotBeSetTheWriteDoesNotRun) {
    deny("FULL");
    bool ran = false;
    auto r = mail_store::outbox::durably(*conn_, [&] {
        ran = true;
        return conn_->execute("INSERT INTO t VALUES (1)");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<mail_store::error::Sqlite>());
    EXPECT_FALSE(ran);
    EXPECT_EQ(rows(), 0);
}

// The row is on disk: reporting a failure would make the sender send the message a second time.
TEST_F(Durably, AWriteThatHappenedIsReportedEvenWhenNormalCannotBeRestored) {
    deny("NORMAL");
    auto r = mail_store::outbox::durably(*conn_, [&] { return conn_->execute("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(r, mail_store::Result<std::uint64_t>(1U));
    EXPECT_EQ(rows(), 1);
    // The connection stays at FULL, which costs speed but no durability.
    EXPECT_EQ(synchronous(), FULL);

    // When the write and the restoring both fail, the caller must hear of the write. The table's
    // name in the text tells the two errors apart.
    auto failing =
        mail_store::outbox::durably(*conn_, [&] { return conn_->execute("INSERT INTO nowhere VALUES (1)"); });
    ASSERT_FALSE(failing.has_value());
    EXPECT_TRUE(failing.error().get<mail_store::error::Sqlite>()->text.find("nowhere") != std::string::npos);

    // With the refusal lifted, the next call starts from the FULL left behind and still ends at
    // NORMAL.
    sqlite3_set_authorizer(conn_->raw(), nullptr, nullptr);
    ASSERT_TRUE(
        mail_store::outbox::durably(*conn_, [&] { return conn_->execute("INSERT INTO t VALUES (2)"); }));
    EXPECT_EQ(synchronous(), NORMAL);
}

TEST_F(Durably, RecoveryRunsItsTransactionBetweenThePragmas) {
    // The first batch is enough, as it holds both tables used here. The account goes in before the
    // outbox row that names it.
    ASSERT_TRUE(conn_->execute_script(mail_store::schema::BATCHES[0]));
    ASSERT_TRUE(
        conn_->execute("INSERT INTO accounts VALUES ('a', 'e', 'n', 'password', 'c', 'h', 1, 'tls', 'h', "
                       "1, 'tls', NULL, 1)"));
    ASSERT_TRUE(
        conn_->execute("INSERT INTO outbox (id, account_id, created_at, to_json, subject, preview, raw, "
                       "item) VALUES ('o', 'a', 1, '[]', '', '', x'00', ?1)",
                       json::to_text(sending(5, 1))));
    auto r = mail_store::outbox::durably(*conn_, [&] { return mail_store::outbox::recover_all(*conn_, 9); });
    EXPECT_EQ(r, mail_store::Result<std::uint64_t>(1U));
    // A transaction left open would also make the return to NORMAL fail.
    EXPECT_FALSE(conn_->in_transaction());
    EXPECT_EQ(synchronous(), NORMAL);
    // sending(5, 1) recovered at 9: due at 9, maybe sent, and the one attempt taken back to 0.
    EXPECT_EQ(mail_store::outbox::outbox_item_is(*conn_, "o", queued(9, true, 0)),
              mail_store::Result<bool>(true));
}

} // namespace

} // namespace store_outbox_test
