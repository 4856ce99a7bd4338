// The outbox sender against real servers: the scriptable SMTP server of tests/peers (refusals, a drop
// after the final dot, stalls, XOAUTH2) and Dovecot's IMAP with its Sent folder, plus a scripted fake
// IMAP server for what Dovecot will not do (a search that never answers) and to see every command of
// a look-up. Passes run one at a time on the runtime, on a clock of the test's own, so the retry
// schedule is checked to the second without waiting for it; the task itself runs for what only it
// does (a wake ending a look-up's back-off, a pass that throws).
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "credentials/credentials.hpp"
#include "mail/reading.hpp"
#include "mail_core/json.hpp"
#include "outbox/sender.hpp"
#include "state/task.hpp"
#include "support.hpp"
// The mail clients' test support (peers file, trust of the test CA, fake servers, standard error).
#include <imap_testing.hpp>
#include <support.hpp>

namespace outbox_sender_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using mail_core::outbox::FailureReason;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxState;
using mail_store::accounts::AuthKind;
using mail_store::accounts::Security;
using mail_sync_testing::FakeServer;
using mail_sync_testing::Lines;
using mail_sync_testing::transcript;
using mail_sync_testing::operator+;
using outbox::SentCheck;
namespace fs = std::filesystem;

// Start of the test clock, in seconds. `now` begins here and moves only when a test sets it, so
// expected due times can be written as exact sums.
constexpr std::uint64_t T0 = 1'800'000'000;

// The two handles of a stored test message: `id` finds the entry in the store, while `message_id`,
// without angle brackets, finds the message in Sent and in the sink's spool. It is not the state
// OutboxState::Queued.
struct Queued {
    std::string id;
    std::string message_id;
};

// Most tests set the sink's cues, queue an entry, call pass() and compare the stored item, then
// move `now` and repeat. Tests of the running task use start_sender() and poll with eventually()
// instead, because they don't control when a pass happens.
class OutboxSender : public testing::Test {
protected:
    void SetUp() override {
        p = mail_sync_testing::peers();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies may
        // use `p` without checking it.
        ASSERT_NE(p, nullptr) << mail_sync_testing::peers_problem();
        trust.emplace(p->get("CA_FILE"));
        // The cue file outlives a test, so a refusal or drop set by an earlier one has to be
        // cleared before this one starts.
        cues("{}");
        // The lambda reads `now` at each call, so a test moves the sender's time by assigning to
        // it. It is atomic because the pass reads it on the runtime while the test thread writes
        // it.
        tuning.clock = [this] { return now.load(); };
        // Short limits let the stall cases end in about two seconds instead of holding up the run.
        tuning.smtp_timeout = 2s;
        tuning.imap.time.imap_step = 2s;
        // Length of one second of the running task's waits. At 1 ms a wait of 30 takes about 30
        // ms; the tests that start the task choose their own value first.
        tuning.second = 1ms;
        account = add_account(AuthKind::password, {"localhost", p->port("IMAPS_PORT"), Security::tls});
        ASSERT_TRUE(h.state->store->upsert_folder(
            account.id, {"Sent", "Sent", "/", mail_core::folders::FolderRole::sent}));
    }

    // The sink's cues, with alice's address taken as her login.
    void cues(const std::string& json) const {
        // The given JSON holds just the faults a test wants. The login and token tables are added
        // to it here, so that a case without an "auth" cue can still log in.
        auto v = mail_core::json::parse(json);
        ASSERT_TRUE(v);
        (*v)["users"] = mail_core::json::Value::object();
        (*v)["users"]["alice@example.test"] = p->get("PASS1");
        (*v)["tokens"] = mail_core::json::Value::object();
        (*v)["tokens"]["alice@example.test"] = "alice-token";
        // The cues go to a side file that is then renamed over the real one, so the sink can't
        // read a half-written file. The temporary stream is destroyed at the end of its statement,
        // which flushes and closes the file before the rename.
        const auto file = p->get("SMTP_SINK_CUES");
        std::ofstream(file + ".tmp") << mail_core::json::write(*v);
        fs::rename(file + ".tmp", file);
    }

    // Every account made here has alice's address and sends through the sink; tests vary the login
    // kind, the IMAP server and the size limit. No folder is recorded, so a test that needs a
    // known Sent folder must add it.
    mail_store::accounts::Account add_account(AuthKind auth, mail_store::accounts::ServerConfig imap,
                                              std::optional<std::uint64_t> limit = std::nullopt) {
        const mail_store::accounts::NewAccount a{"alice@example.test",
                                                 "Alice",
                                                 auth,
                                                 "#123456",
                                                 std::move(imap),
                                                 {"localhost", p->port("SMTP_SINK_PORT"), Security::starttls},
                                                 limit,
                                                 0};
        auto inserted = h.state->store->insert_account(a);
        EXPECT_TRUE(inserted);
        // The password is stored under a key made from the account's id, so this can happen only
        // after the insert.
        EXPECT_TRUE(h.state->secrets->set(credentials::password_key(inserted->id), p->get("PASS1")));
        return *inserted;
    }

    Queued queue(const mail_store::accounts::Account& to_account, OutboxItem item,
                 std::optional<std::string> hint = "Sent", bool with_message_id = true,
                 std::string body = "Hello.\r\n", std::string mid = {}) {
        // The Message-ID has to be unique across tests and runs, because Dovecot's Sent folder and
        // the sink's spool are counted by searching for it and may hold earlier messages. The
        // process id, a counter and a random number see to that.
        static int n = 0;
        if (mid.empty())
            mid = "sender." + std::to_string(::getpid()) + "." + std::to_string(++n) + "." +
                  std::to_string(std::random_device{}()) + "@example.test";
        // The raw message carries the Message-ID header in every case. `with_message_id = false`
        // leaves it out of the stored `message_id_header` alone, which is the field the look-up
        // depends on.
        const mail_store::outbox::NewOutbox m{
            .account_id = to_account.id,
            .created_at = T0,
            .to = {{std::nullopt, "bob@example.test"}},
            .subject = "Hi",
            .preview = "Hello.",
            .raw = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: Hi\r\nMessage-ID: <" + mid +
                   ">\r\n\r\n" + body,
            .recipients = {"bob@example.test"},
            .message_id_header = with_message_id ? std::optional<std::string>("<" + mid + ">") : std::nullopt,
            .reply_to_message_id = std::nullopt,
            .sent_folder_hint = std::move(hint),
            .item = std::move(item),
        };
        auto id = h.state->store->insert_outbox(m);
        EXPECT_TRUE(id);
        return {*id, mid};
    }

    template <class T>
    T on_runtime(asio::awaitable<T> task) {
        // The future's get() blocks the test thread until the coroutine has finished, and rethrows
        // an exception that left it.
        return asio::co_spawn(asio::make_strand(h.runtime.executor()), std::move(task), asio::use_future)
            .get();
    }

    std::expected<std::uint64_t, AppError> pass() {
        // The fixture's `memory` goes into each pass, so back-offs and what is known of earlier
        // attempts carry over from one call to the next within a test.
        return on_runtime(outbox::process(h.app, h.state, tuning, memory));
    }

    // An empty result means that the store did not return the entry, which is how the tests see
    // that it was deleted.
    std::optional<OutboxItem> item(const std::string& id) const {
        auto got = h.state->store->get_outbox(id);
        if (!got) return std::nullopt;
        return got->entry.item;
    }

    std::string doveadm(const std::string& args) const {
        return mail_sync_testing::shell("doveadm -c '" + p->get("DOVECOT_CONF") + "' " + args);
    }
    // doveadm prints one line for each match, so the number of lines is the number of copies.
    std::size_t sent_copies(const std::string& mid) const {
        std::istringstream out(doveadm("search -u alice mailbox Sent header Message-ID '" + mid + "'"));
        std::size_t n = 0;
        for (std::string line; std::getline(out, line);) ++n;
        return n;
    }
    // Files the message in alice's Sent folder, as another client (or the server itself) would.
    void file_in_sent(const std::string& mid) const {
        const auto file = fs::temp_directory_path() / ("tovik-sender-" + std::to_string(::getpid()) + ".eml");
        std::ofstream(file, std::ios::binary)
            << "Subject: Hi\r\nMessage-ID: <" << mid << ">\r\n\r\nHello.\r\n";
        // doveadm reads the message from standard input. This goes straight into the mailbox, past
        // the sender and the store, so the sender can learn of the copy only by looking it up.
        EXPECT_EQ(std::system(("doveadm -c '" + p->get("DOVECOT_CONF") + "' save -u alice -m Sent < '" +
                               file.string() + "'")
                                  .c_str()),
                  0);
        fs::remove(file);
    }
    // Counts the spooled messages whose text contains the Message-ID. A message that the sink kept
    // before dropping the connection counts too, so this is what the server received and not what
    // the sender knows to be delivered.
    std::size_t sink_deliveries(const std::string& mid) const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(p->get("SMTP_SINK_SPOOL"))) {
            if (e.path().extension() != ".eml") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            if (s.str().find(mid) != std::string::npos) ++n;
        }
        return n;
    }
    mail_sync_testing::ServerTls server_tls() const {
        return {p->get("TLS_DIR") + "/server.crt", p->get("TLS_DIR") + "/server.key"};
    }

    // The sender task itself, with `tuning`, until the test ends.
    void start_sender() {
        // The callback holds its own shared pointer to the flag rather than the fixture, so it
        // stays valid even if the task ends after TearDown has given up waiting. Any end of the
        // task sets it, an abort or an exception included.
        auto done = sender_done;
        sender = state::spawn(h.runtime.executor(), outbox::run_with(h.app, h.state, tuning),
                              [done](std::exception_ptr) { *done = true; });
    }
    void TearDown() override {
        if (!sender) return;
        // The abort is only a request. The task was given `h.app` and `h.state`, so the test waits
        // up to 10 s for its end before the fixture's members are destroyed.
        sender->abort();
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             !*sender_done && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(*sender_done) << "the sender did not stop";
    }
    // Whether `done` held within `limit`, asked every 20 ms.
    template <class F>
    static bool eventually(F done, std::chrono::seconds limit = 15s) {
        for (const auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        // Asked once more after the deadline, so a condition that became true during the last
        // sleep still counts.
        return done();
    }

    const mail_sync_testing::Peers* p = nullptr;
    // Optional because the path of the CA file is known only once SetUp has the peers.
    std::optional<mail_sync_testing::TrustTestCa> trust;
    tovik_test::Harness h;
    mail_store::accounts::Account account;
    outbox::Tuning tuning;
    // Used by pass() only. The task begun by start_sender() is not given it, so tests can look
    // into back-offs just for passes they run themselves.
    outbox::Memory memory;
    std::atomic<std::uint64_t> now{T0};
    std::optional<state::TaskHandle> sender;
    std::shared_ptr<std::atomic<bool>> sender_done = std::make_shared<std::atomic<bool>>(false);
};

// Shorthand for a queued item. queued_at(T0 + 10, false, 1), for example, is an entry whose first
// attempt failed without doubt and which is due again ten seconds after T0.
OutboxItem queued_at(std::uint64_t at, bool maybe_sent = false, std::uint32_t attempts = 0) {
    return {attempts, OutboxState::Queued{at, maybe_sent}};
}

TEST_F(OutboxSender, DeliversFilesTheSentCopyAndDeletes) {
    const auto q = queue(account, queued_at(T0));
    const auto wait = pass();
    ASSERT_TRUE(wait) << wait.error();
    // The pass returns its full wait: the entry was due at once, but it has been finished and asks
    // for no early return.
    EXPECT_EQ(*wait, outbox::PASS_WAIT) << "an entry sent in the pass does not lower the wait";
    EXPECT_FALSE(item(q.id)) << "deleted";
    EXPECT_EQ(sink_deliveries(q.message_id), 1u);
    EXPECT_EQ(sent_copies(q.message_id), 1u);
    // Each event carries the list of entries left, and this test has one entry, so the first
    // element tells its state and an empty list tells that it has gone. One pass goes through all
    // three steps.
    std::vector<std::string> states;
    for (const auto& e : h.sink->events()) {
        ASSERT_EQ(e.name, "mail://outbox-changed");
        const auto& entries = e.payload["entries"];
        states.push_back(entries.empty() ? "gone" : entries[0]["status"]["state"].get<std::string>());
    }
    EXPECT_EQ(states, (std::vector<std::string>{"sending", "sent", "gone"}));
}

TEST_F(OutboxSender, RetriesA451OnTheScheduleAndGivesUpAtTheEighthAttempt) {
    cues(R"({"data": "451 4.3.0 Queue full"})");
    const auto q = queue(account, queued_at(T0));
    // The delay doubles from 10 s, so attempt n is followed by 10 · 2^(n-1) seconds. There are
    // seven delays for eight attempts, as the eighth failure ends the entry instead of giving a
    // new due time.
    const std::uint64_t delays[] = {10, 20, 40, 80, 160, 320, 640};
    for (std::uint32_t attempt = 1; attempt <= 7; ++attempt) {
        ASSERT_TRUE(pass());
        const auto got = item(q.id);
        ASSERT_TRUE(got);
        const auto due = now.load() + delays[attempt - 1];
        EXPECT_EQ(*got, queued_at(due, false, attempt)) << "attempt " << attempt;
        // Checks both sides of the due time. After attempt 1 at T0 the entry is due at T0 + 10: a
        // pass at T0 + 9 must leave it alone, and the one at T0 + 10 makes attempt 2, which sets
        // T0 + 30.
        now = due - 1;
        ASSERT_TRUE(pass());
        EXPECT_EQ(item(q.id), queued_at(due, false, attempt)) << "not due yet";
        now = due;
    }
    // The eighth attempt, at T0 + 1270, the sum of the seven delays.
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id), (OutboxItem{8, OutboxState::Failed{FailureReason::gave_up,
                                                             "transient error (451): 4.3.0 Queue full"}}));
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id)->attempts, 8u) << "a failed entry waits for the user";
    EXPECT_EQ(sink_deliveries(q.message_id), 0u);
}

// What an attempt leaves behind depends on how far it got. A refused recipient is final at once. A
// refused login or a stall before the data is retried after 10 s with no doubt about delivery.
// Once the whole message has gone out without an answer, the entry becomes maybe sent and keeps
// T0, with no back-off, as the next step is a look-up.
TEST_F(OutboxSender, ServerOutcomes) {
    struct Case {
        const char* cues;
        OutboxState state; // after one attempt at T0
    };
    const Case cases[] = {
        {R"({"rcpt": {"*": "550 5.1.1 No such user"}})",
         OutboxState::Failed{FailureReason::rejected, "permanent error (550): 5.1.1 No such user"}},
        {R"({"auth": "535 5.7.8 Authentication credentials invalid"})", OutboxState::Queued{T0 + 10, false}},
        // Stalls far past the 2 s limit (the sink ends them when the client leaves).
        {R"({"stall": {"mail": 60}})", OutboxState::Queued{T0 + 10, false}},
        // The end of data went out and no answer came: maybe sent, looked up before any resend.
        {R"({"drop_after_data": true})", OutboxState::Queued{T0, true}},
        {R"({"stall": {"data": 60}})", OutboxState::Queued{T0, true}},
    };
    for (const auto& c : cases) {
        cues(c.cues);
        const auto q = queue(account, queued_at(T0));
        ASSERT_TRUE(pass());
        EXPECT_EQ(item(q.id), (OutboxItem{1, c.state})) << c.cues;
        // Removed so that the next case's pass has one entry to handle; a maybe-sent one left here
        // would be looked up in that pass.
        ASSERT_TRUE(h.state->store->delete_outbox(q.id));
    }
}

TEST_F(OutboxSender, ADropAfterTheFinalDotIsLookedUpBeforeAnyResend) {
    cues(R"({"drop_after_data": true})");
    const auto q = queue(account, queued_at(T0));
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id), queued_at(T0, true, 1));
    cues("{}");
    // The clock moves by one second to show where the new due time comes from: it is the time of
    // the look-up, T0 + 1, and not the old due time T0. The attempt count stays at 1, since a
    // look-up is not an attempt.
    now = T0 + 1;
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id), queued_at(T0 + 1, false, 1)) << "not in Sent: due now, sent by the next pass";
    // The look-up and the resend take separate passes. This one sees an ordinary queued entry that
    // is due, and sends it.
    ASSERT_TRUE(pass());
    EXPECT_FALSE(item(q.id));
    // The sink kept the dropped one: a password account's copy in Sent follows only a stored delivery.
    EXPECT_EQ(sink_deliveries(q.message_id), 2u);
    EXPECT_EQ(sent_copies(q.message_id), 1u);
}

// The hinted folder is tried first and the account's recorded Sent folder is the fallback when the
// hint is refused or absent. A finished search that finds nothing is a clear answer as well: the
// entry may be sent again.
TEST_F(OutboxSender, LookUpsInDovecotsSent) {
    struct Case {
        const char* name;
        std::optional<std::string> hint;
        bool in_sent;
        OutboxState state;
    };
    const Case cases[] = {
        {"found", "Sent", true, OutboxState::Sent{T0}},
        {"not found", "Sent", false, OutboxState::Queued{T0, false}},
        {"hint refused, found in Sent", "No such folder", true, OutboxState::Sent{T0}},
        {"no hint, found in Sent", std::nullopt, true, OutboxState::Sent{T0}},
    };
    for (const auto& c : cases) {
        // Due in 500 s, so a change in this pass can come only from the look-up. The expected
        // states carry T0, the time of the look-up, in place of T0 + 500.
        const auto q = queue(account, queued_at(T0 + 500, true, 1), c.hint);
        if (c.in_sent) file_in_sent(q.message_id);
        ASSERT_TRUE(pass()) << c.name;
        EXPECT_EQ(item(q.id), (OutboxItem{1, c.state})) << c.name << ": looked up although not due";
        if (c.in_sent) {
            // The next pass finds "sent": the look-up finds the copy, so no second one is filed.
            ASSERT_TRUE(pass());
            EXPECT_FALSE(item(q.id)) << c.name;
            EXPECT_EQ(sent_copies(q.message_id), 1u) << c.name;
            EXPECT_EQ(sink_deliveries(q.message_id), 0u) << c.name;
        } else {
            // An entry that was not found is queued and due now, so if it stayed, the next case's
            // pass would send it.
            ASSERT_TRUE(h.state->store->delete_outbox(q.id));
        }
    }
}

// Three entries that can't be confirmed fail for good in a single pass, each with its own text and
// with the attempt count left at 1. None of them is queued again, because the message may already
// have been delivered.
TEST_F(OutboxSender, LookUpsThatCannotConfirm) {
    const auto dovecot =
        mail_store::accounts::ServerConfig{"localhost", p->port("IMAPS_PORT"), Security::tls};
    // No connection may be needed for these two: nothing listens on port 1.
    const auto nowhere = mail_store::accounts::ServerConfig{"127.0.0.1", 1, Security::tls};
    // The recorded folder and the hint name two different folders that Dovecot does not have, so
    // the look-up has to be refused by both before it gives up.
    const auto refused = add_account(AuthKind::password, dovecot);
    ASSERT_TRUE(h.state->store->upsert_folder(
        refused.id, {"Gone too", "Gone too", "/", mail_core::folders::FolderRole::sent}));
    // This account has no recorded folder. With no hint either, there is nowhere to look; the
    // third case does give a hint, so that the missing Message-ID is its one reason to fail.
    const auto bare = add_account(AuthKind::password, nowhere);
    struct Case {
        const char* name;
        Queued q;
        std::string_view message;
    };
    const Case cases[] = {
        {"every folder refused", queue(refused, queued_at(T0, true, 1), "Gone either"), outbox::SENT_REFUSED},
        {"no folder", queue(bare, queued_at(T0, true, 1), std::nullopt), outbox::NO_SENT_FOLDER},
        {"no Message-ID", queue(bare, queued_at(T0, true, 1), "Sent", false), outbox::NO_MESSAGE_ID},
    };
    ASSERT_TRUE(pass());
    for (const auto& c : cases)
        EXPECT_EQ(item(c.q.id),
                  (OutboxItem{1, OutboxState::Failed{FailureReason::unconfirmed, std::string(c.message)}}))
            << c.name;
}

// The fake's login and capability exchange, then `after`.
Lines logged_in(const Lines& after) {
    // Lines marked C are what the client must send and lines marked S are what the fake answers.
    // The login uses up the tags a1 and a2, so the lines passed in have to start at a3.
    return Lines{"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready",
                 "C: a1 LOGIN \"alice@example.test\" \"alice-pass\"",
                 "S: a1 OK [CAPABILITY IMAP4rev1] Logged in",
                 "C: a2 CAPABILITY",
                 "S: * CAPABILITY IMAP4rev1",
                 "S: a2 OK done"} +
           after;
}

// The hint and the recorded folder are both "Sent". The script has one SELECT and one search
// before the LOGOUT, so a second search of the same folder would not match it.
TEST_F(OutboxSender, AHintEqualToTheSentFolderIsSearchedOnce) {
    const auto mid = "<once." + std::to_string(::getpid()) + "@example.test>";
    FakeServer server(
        transcript(logged_in({"C: a3 SELECT \"Sent\"", "S: * OK [UIDVALIDITY 7] ok", "S: a3 OK done",
                              "C: a4 UID SEARCH HEADER Message-ID \"" + mid + "\"", "S: * SEARCH",
                              "S: a4 OK done", "C: a5 LOGOUT", "S: * BYE bye", "S: a5 OK done", "X:"})),
        server_tls());
    const auto fake = add_account(AuthKind::password, {"127.0.0.1", server.port(), Security::tls});
    ASSERT_TRUE(
        h.state->store->upsert_folder(fake.id, {"Sent", "Sent", "/", mail_core::folders::FolderRole::sent}));
    // The script had to name the Message-ID before the entry existed, so the header is replaced in
    // this copy of the entry. The stored one keeps its generated value, which doesn't matter as
    // check_sent() is handed the copy directly.
    auto entry = h.state->store->get_outbox(queue(fake, queued_at(T0, true, 1)).id)->entry;
    entry.message_id_header = mid;
    const auto check = on_runtime(outbox::check_sent(h.state, tuning, entry));
    ASSERT_TRUE(check);
    // The search was completed and found nothing, which is a different answer from a look-up that
    // could not be made.
    EXPECT_EQ(*check, (SentCheck{SentCheck::Searched{false}}));
    mail_sync_testing::sent_nothing_more(server);
}

TEST_F(OutboxSender, ASearchThatTimesOutIsAskedAgainOnlyAfterTheBackOff) {
    // The script gives no answer to the search, so this limit is what ends the look-up.
    tuning.imap.time.imap_step = 1s;
    const auto mid = "slow." + std::to_string(::getpid()) + "@example.test";
    FakeServer server(
        transcript(logged_in({"C: a3 SELECT \"Sent\"", "S: * OK [UIDVALIDITY 7] ok", "S: a3 OK done",
                              "C: a4 UID SEARCH HEADER Message-ID \"<" + mid + ">\"", "P: 2500"})),
        server_tls());
    const auto fake = add_account(AuthKind::password, {"127.0.0.1", server.port(), Security::tls});
    // The Message-ID is passed in because the script above already expects it in the search.
    const auto q = queue(fake, queued_at(T0, true, 1), "Sent", true, "Hello.\r\n", mid);
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id), queued_at(T0, true, 1)) << "unchanged, looked up again later";
    ASSERT_TRUE(server.connected());
    // The failed look-up is recorded in `memory` while the stored entry stays as it was. The first
    // failure puts the next look-up at T0 + 10; the second, made at T0 + 10, adds 20 s and gives
    // T0 + 30.
    ASSERT_EQ(memory.deferred.at(q.id).failures, 1u);
    EXPECT_EQ(memory.deferred.at(q.id).next_at, T0 + 10);
    now = T0 + 9;
    ASSERT_TRUE(pass());
    EXPECT_EQ(memory.deferred.at(q.id).failures, 1u) << "no look-up within the back-off";
    now = T0 + 10;
    ASSERT_TRUE(pass()); // the fake is gone: NotNow again
    EXPECT_EQ(memory.deferred.at(q.id).failures, 2u);
    EXPECT_EQ(memory.deferred.at(q.id).next_at, T0 + 30);
    // A change of the entry (send now) ends the back-off.
    auto changed = *item(q.id);
    ASSERT_TRUE(changed.send_now(T0 + 11));
    ASSERT_TRUE(h.state->store->update_outbox_item(q.id, changed));
    now = T0 + 11;
    ASSERT_TRUE(pass());
    // A count of 1 and not 3 shows two things: the look-up was made at T0 + 11, well before T0 +
    // 30, and the count started afresh for the changed entry.
    EXPECT_EQ(memory.deferred.at(q.id).failures, 1u);
}

TEST_F(OutboxSender, AWakeEndsTheBackOffOfALookUpThatCouldNotBeMade) {
    // Passes 30 s apart but for a wake, on a clock that stands still: only a wake can end a back-off.
    tuning.second = 1s;
    // Without the password neither entry can get anywhere: the look-up can't log in to IMAP, and
    // the ordinary entry's attempt fails and moves to T0 + 10.
    ASSERT_TRUE(h.state->secrets->remove(credentials::password_key(account.id)));
    const auto maybe = queue(account, queued_at(T0, true, 1));
    // Listed after it: its failed attempt shows that the pass went by.
    const auto after = queue(account, queued_at(T0));
    start_sender();
    ASSERT_TRUE(eventually([&] { return item(after.id) == queued_at(T0 + 10, false, 1); }));
    EXPECT_EQ(item(maybe.id), queued_at(T0, true, 1)) << "no login: the look-up could not be made";

    // The login is back, and the user checks for mail.
    ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account.id), p->get("PASS1")));
    ASSERT_TRUE(mail::sync_now(h.state, std::nullopt));
    EXPECT_TRUE(eventually([&] {
        // The entry may already be gone when it is polled: once the look-up finds no copy it is
        // due at once, and a later pass can send and delete it between two checks.
        const auto got = item(maybe.id);
        return !got || *got != queued_at(T0, true, 1);
    })) << "looked up at the wake, not after the back-off";
}

TEST_F(OutboxSender, APassThatThrowsIsContainedAndItsEntryLookedUpBeforeAnyResend) {
    // Short waits between passes, so that the crash, the look-up and the resend fit within the 15
    // s of eventually().
    tuning.second = 10ms;
    auto thrown = std::make_shared<std::atomic<int>>(0);
    // The hook throws the first time a pass reaches the sending step and only counts after that.
    // The expected total of 2 is therefore the crashed attempt and the one that delivered.
    tuning.at = [thrown](outbox::Step step) {
        if (step == outbox::Step::sending && thrown->fetch_add(1) == 0) throw std::runtime_error("boom");
    };
    const auto q = queue(account, queued_at(T0));
    std::string err;
    bool gone = false;
    // The task is started inside the capture so that the line about the crashed pass, written from
    // the runtime, is caught. Polling inside it keeps the capture open until the entry has gone.
    err = mail_sync_testing::stderr_of([&] {
        start_sender();
        gone = eventually([&] { return !item(q.id); });
    });
    EXPECT_TRUE(gone) << "sending went on after the throw";
    EXPECT_EQ(thrown->load(), 2);
    EXPECT_NE(err.find("outbox: " + std::string(outbox::CRASHED_PASS) + "\n"), std::string::npos) << err;
    EXPECT_EQ(sink_deliveries(q.message_id), 1u);
    EXPECT_EQ(sent_copies(q.message_id), 1u);
    // Left "sending" by the throw, it went through the look-up first, as after a stop.
    std::vector<std::string> states;
    for (const auto& e : h.sink->events()) {
        const auto& entries = e.payload["entries"];
        // An empty list only says that the entry was deleted, which has been checked above. The
        // two kinds of "queued" get different labels, as the order of look-up and resend is the
        // point here.
        if (entries.empty()) continue;
        const auto& status = entries[0]["status"];
        const auto state = status["state"].get<std::string>();
        states.push_back(state == "queued" && status["maybe_sent"].get<bool>() ? "maybe sent" : state);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"sending", "maybe sent", "queued", "sending", "sent"}));
}

// The same stored state can fail with two texts. A sender whose `memory` saw the attempt go
// unanswered says so, while one without that knowledge reports just that there is no Sent folder
// to check.
TEST_F(OutboxSender, AnUnansweredFinalDotThatCannotBeConfirmedSaysSoWithoutAStop) {
    const auto dovecot =
        mail_store::accounts::ServerConfig{"localhost", p->port("IMAPS_PORT"), Security::tls};
    const auto bare = add_account(AuthKind::password, dovecot); // no Sent folder
    cues(R"({"drop_after_data": true})");
    const auto q = queue(bare, queued_at(T0), std::nullopt);
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id), queued_at(T0, true, 1));
    ASSERT_TRUE(pass());
    EXPECT_EQ(item(q.id),
              (OutboxItem{1, OutboxState::Failed{FailureReason::unconfirmed,
                                                 std::string(outbox::UNANSWERED_NO_SENT_FOLDER)}}));
    // After a stop (a task that knows nothing of the attempt), the stop's text.
    ASSERT_TRUE(h.state->store->delete_outbox(q.id));
    const auto stopped = queue(bare, queued_at(T0, true, 1), std::nullopt);
    // An empty Memory puts the pass in the position of a newly started task: it sees a maybe-sent
    // entry but not how it came about.
    outbox::Memory fresh;
    ASSERT_TRUE(on_runtime(outbox::process(h.app, h.state, tuning, fresh)));
    EXPECT_EQ(item(stopped.id), (OutboxItem{1, OutboxState::Failed{FailureReason::unconfirmed,
                                                                   std::string(outbox::NO_SENT_FOLDER)}}));
}

// Being sent and having a copy in Sent are settled separately. The mark on the answered message is
// made at once, while the entry stays in state "sent" until the copy can be filed, and repeated
// passes must not repeat the mark.
TEST_F(OutboxSender, ASentEntryWhoseCopyWaitsForTheLoginIsSentForEverythingElse) {
    auto inbox = h.state->store->upsert_folder(
        account.id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    ASSERT_TRUE(inbox);
    // The queued flag change names its message by folder, UID and UIDVALIDITY, so the original
    // needs a folder with a known UIDVALIDITY and a UID, here 42 and 7.
    ASSERT_TRUE(h.state->store->set_uidvalidity(*inbox, 42));
    mail_core::message::MessageSummary summary;
    summary.subject = "Question";
    auto original = h.state->store->upsert_message(*inbox, 7, summary, true, false, false, 100);
    ASSERT_TRUE(original);
    // Sent before a stop; the password can't be read at the next start.
    const auto mid = "pending." + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}()) +
                     "@example.test";
    const mail_store::outbox::NewOutbox m{.account_id = account.id,
                                          .created_at = T0,
                                          .to = {{std::nullopt, "bob@example.test"}},
                                          .subject = "Re: Question",
                                          .preview = "",
                                          .raw = "From: alice@example.test\r\nTo: bob@example.test\r\n"
                                                 "Subject: Re: Question\r\nMessage-ID: <" +
                                                 mid + ">\r\n\r\nYes.\r\n",
                                          .recipients = {"bob@example.test"},
                                          .message_id_header = "<" + mid + ">",
                                          .reply_to_message_id = *original,
                                          .sent_folder_hint = "Sent",
                                          .item = {1, OutboxState::Sent{T0}}};
    const auto id = *h.state->store->insert_outbox(m);
    // With no password the IMAP login is impossible, so filing the copy has to wait. The message
    // itself needs no sending, as the entry is already "sent".
    ASSERT_TRUE(h.state->secrets->remove(credentials::password_key(account.id)));

    std::expected<std::uint64_t, AppError> wait;
    const auto err = mail_sync_testing::stderr_of([&] { wait = pass(); });
    ASSERT_TRUE(wait);
    EXPECT_EQ(err, std::string(outbox::COPY_PENDING_LINE) + "\n");
    EXPECT_TRUE(h.state->store->get_message(*original)->item.answered) << "sent: its answer is marked";
    // One queued operation, the change of the answered flag that has still to reach the IMAP
    // server.
    EXPECT_EQ(h.state->store->list_ops(account.id)->size(), 1u);
    EXPECT_EQ(item(id), (OutboxItem{1, OutboxState::Sent{T0}})) << "kept for its copy";
    EXPECT_EQ(sent_copies(mid), 0u);

    // Asked again after its back-off: nothing more is said or queued.
    now = T0 + 10;
    const auto again = mail_sync_testing::stderr_of([&] { wait = pass(); });
    EXPECT_EQ(again, "");
    EXPECT_EQ(item(id), (OutboxItem{1, OutboxState::Sent{T0}}));

    // The login is back: the copy is filed once and the entry goes; the mark is not queued twice.
    ASSERT_TRUE(h.state->secrets->set(credentials::password_key(account.id), p->get("PASS1")));
    // Late enough to be past the back-off that the second failure at T0 + 10 began.
    now = T0 + 100;
    ASSERT_TRUE(pass());
    EXPECT_FALSE(item(id));
    EXPECT_EQ(sent_copies(mid), 1u);
    EXPECT_EQ(h.state->store->list_ops(account.id)->size(), 1u);
}

// Pins the limit to the byte: 400 is accepted and 401 is not. Message size is headers plus body,
// so the test first measures the headers and then searches for bodies that hit both sizes exactly.
TEST_F(OutboxSender, SizeLimit) {
    const auto dovecot =
        mail_store::accounts::ServerConfig{"localhost", p->port("IMAPS_PORT"), Security::tls};
    const auto small = add_account(AuthKind::password, dovecot, 400);
    const auto exact = queue(small, queued_at(T0), "Sent", true, std::string(400, 'x'));
    const auto size = h.state->store->get_outbox(exact.id)->raw.size();
    ASSERT_GT(size, 400u);
    // The measured message must not be in the outbox when the pass runs.
    ASSERT_TRUE(h.state->store->delete_outbox(exact.id));
    // The headers' length varies a little between messages (the generated Message-ID), so each body
    // is sized against its own message.
    const auto sized = [&](std::size_t target) {
        // `size` was measured with a body of 400, so the headers take size - 400 and the body gets
        // what is left of the target. With a size of 560 the headers are 160, and a target of 400
        // gives a body of 240. Adding before subtracting keeps the unsigned value from wrapping.
        std::size_t body = 400 + target - size;
        // A body one byte longer can make the message two longer (a line break), so after a few steps
        // the body also moves by one either way and a new Message-ID is tried at each length.
        for (int attempt = 0;; ++attempt) {
            auto entry = queue(small, queued_at(T0), "Sent", true, std::string(body, 'x'));
            const auto got = h.state->store->get_outbox(entry.id)->raw.size();
            // After 41 tries the last entry is returned even if its size is wrong; the two size
            // assertions below then stop the test.
            if (got == target || attempt == 40) return entry;
            EXPECT_TRUE(h.state->store->delete_outbox(entry.id));
            // Corrects the body by the amount missed: a message of 402 for a target of 400 makes
            // it 2 shorter. Unsigned arithmetic wraps, so this works in both directions.
            body = body + target - got;
            // Steps by -1, 0 and +1 in turn: attempt 3 gives 3 % 3 - 1 = -1, attempt 4 gives 0 and
            // attempt 5 gives 1. The -1 relies on unsigned wrap-around, which is well defined.
            if (attempt >= 3) body = body + static_cast<std::size_t>(attempt % 3) - 1;
        }
    };
    const auto fits = sized(400);
    const auto over = sized(401);
    ASSERT_EQ(h.state->store->get_outbox(fits.id)->raw.size(), 400u);
    ASSERT_EQ(h.state->store->get_outbox(over.id)->raw.size(), 401u);
    ASSERT_TRUE(pass());
    EXPECT_FALSE(item(fits.id)) << "a message of exactly the limit is sent";
    // The attempt count is still 0: the size is checked against the account's limit before an
    // attempt is counted, so nothing of this message reaches the sink.
    EXPECT_EQ(item(over.id),
              (OutboxItem{0, OutboxState::Failed{
                                 FailureReason::too_large,
                                 "message is about 401 bytes once encoded; the server accepts 400"}}));
    EXPECT_EQ(sink_deliveries(over.message_id), 0u);
}

TEST_F(OutboxSender, AGoogleAccountGetsNoSentCopyButTheAnsweredMark) {
    // Nothing listens on this IMAP port, so trying to file a copy in Sent would fail and leave its
    // line on standard error, which the test looks for below.
    const auto google = add_account(AuthKind::google, {"127.0.0.1", 1, Security::tls});
    // A cached token lets the sender log in to the sink without asking for a new one. Its expiry
    // is counted from state::now() and not from the test's own clock.
    credentials::cache_token(*h.state, google.id, "alice-token", state::now() + 3600);
    auto inbox = h.state->store->upsert_folder(
        google.id, {"INBOX", "Inbox", "/", mail_core::folders::FolderRole::inbox});
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(h.state->store->set_uidvalidity(*inbox, 42));
    mail_core::message::MessageSummary summary;
    summary.subject = "Question";
    auto original = h.state->store->upsert_message(*inbox, 7, summary, true, false, false, 100);
    ASSERT_TRUE(original);
    auto q = queue(google, queued_at(T0));
    // Only through the store: the record of what the message answers.
    {
        // queue() can't set `reply_to_message_id`, so its entry is replaced by one with the same
        // raw text. The text is copied out before the delete, and keeping it means that
        // `q.message_id` still identifies the message in the spool.
        const auto raw = h.state->store->get_outbox(q.id)->raw;
        ASSERT_TRUE(h.state->store->delete_outbox(q.id));
        const mail_store::outbox::NewOutbox m{.account_id = google.id,
                                              .created_at = T0,
                                              .to = {{std::nullopt, "bob@example.test"}},
                                              .subject = "Re: Question",
                                              .preview = "",
                                              .raw = raw,
                                              .recipients = {"bob@example.test"},
                                              .message_id_header = "<" + q.message_id + ">",
                                              .reply_to_message_id = *original,
                                              .sent_folder_hint = "Sent",
                                              .item = queued_at(T0)};
        q.id = *h.state->store->insert_outbox(m);
    }
    std::expected<std::uint64_t, AppError> wait;
    const auto err = mail_sync_testing::stderr_of([&] { wait = pass(); });
    ASSERT_TRUE(wait);
    EXPECT_FALSE(item(q.id));
    EXPECT_EQ(sink_deliveries(q.message_id), 1u);
    EXPECT_EQ(err.find("couldn't save a copy to Sent"), std::string::npos) << err;
    EXPECT_TRUE(h.state->store->get_message(*original)->item.answered);
    const auto ops = h.state->store->list_ops(google.id);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 1u);
    // Compared as exact text. The folder, UID and UIDVALIDITY are those set up above, and the null
    // fields show that just the answered flag is to be changed.
    EXPECT_EQ(
        mail_core::json::write((*ops)[0].payload),
        R"({"answered":true,"flagged":null,"folder":"INBOX","op":"set_flags","seen":null,"uids":[7],"uidvalidity":42})");
}

// Filing a copy uses the hinted folder with no fallback, unlike a look-up, which goes on to the
// recorded Sent folder. A refused folder also differs from a missing login: the failure is
// reported once and the entry is deleted, not kept for another try.
TEST_F(OutboxSender, ASentAppendThatFailsIsOneLineAndTheEntryStillGoes) {
    const auto q = queue(account, queued_at(T0), "No such folder");
    std::expected<std::uint64_t, AppError> wait;
    const auto err = mail_sync_testing::stderr_of([&] { wait = pass(); });
    ASSERT_TRUE(wait);
    EXPECT_FALSE(item(q.id));
    EXPECT_EQ(sink_deliveries(q.message_id), 1u);
    // The reason after the colon comes from the server's refusal, so the test pins the start of
    // the line and the number of line breaks and leaves the rest open.
    EXPECT_TRUE(err.starts_with("couldn't save a copy to Sent: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(sent_copies(q.message_id), 0u) << "no other folder is tried";
}

} // namespace

} // namespace outbox_sender_peers_test
