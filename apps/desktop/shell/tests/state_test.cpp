// The shared state and what it rests on (wake signals, task handles, locks, the runtime's blocking
// pool, the idle release), the server-setting conversions, and every conversion into AppError.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "convert/convert.hpp"
#include "error/app_error.hpp"
#include "support.hpp"

namespace state_test {

namespace {

using namespace tovik_mail_desktop_lib;
using tovik_test::Harness;
using tovik_test::Latch;

// Runs `task` on the runtime and waits for it to end.
void run(state::Runtime& rt, asio::awaitable<void> task) {
    // Shared: set_value may still be running on the runtime thread when get() returns here.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The handler holds its own reference to the promise. An exception that ends the task travels
    // through it, so get() throws it again in the test. The call blocks, so it belongs on the
    // test's thread and not on one of the runtime's.
    asio::co_spawn(rt.executor(), std::move(task), [done](std::exception_ptr e) {
        if (e)
            done->set_exception(e);
        else
            done->set_value();
    });
    finished.get();
}

TEST(WakeSignal, TwoWakesToABusyTaskLeaveOnePermit) {
    state::Runtime rt(2, 1);
    state::WakeSignal wake(rt.executor());
    EXPECT_FALSE(wake.pending());
    // A wake is a flag and not a counter: two gives before a wait are used up by that one wait,
    // and nothing is pending after it.
    wake.give();
    wake.give();
    EXPECT_TRUE(wake.pending());
    run(rt, wake.wait()); // consumes the stored wake at once
    EXPECT_FALSE(wake.pending());
}

TEST(WakeSignal, AWaitThatLostARaceLeavesTheSignalWorking) {
    using namespace std::chrono_literals;
    state::Runtime rt(2, 1);
    state::WakeSignal wake(rt.executor());
    // Gives the index of the side that finished first: 0 for the wake, 1 for the timer. The
    // starting value 2 can come from neither. Capturing by reference works because run() blocks
    // until the task is over.
    const auto race = [&](std::chrono::milliseconds delay) {
        std::size_t first = 2;
        auto task = [&]() -> asio::awaitable<void> {
            using namespace asio::experimental::awaitable_operators;
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            auto woken = wake.wait();
            auto expired = timer.async_wait(asio::use_awaitable);
            // Neither operation starts before this line. The operator runs both, cancels the one
            // that loses and waits until it has ended, so no wait is left behind when the race
            // returns.
            first = (co_await (std::move(woken) || std::move(expired))).index();
        };
        run(rt, task());
        return first;
    };
    EXPECT_EQ(race(20ms), 1u); // the timer won; the wait was cancelled
    wake.give();
    EXPECT_TRUE(wake.pending());
    // The wake was stored before this race, so it beats a timer of ten seconds at once. Had the
    // cancelled wait of the first race stayed registered, it could have taken this wake.
    EXPECT_EQ(race(10s), 0u);
    EXPECT_FALSE(wake.pending());
}

TEST(WakeSignal, AWaiterWakesWhenGiven) {
    state::Runtime rt(2, 1);
    auto wake = std::make_shared<state::WakeSignal>(rt.executor());
    Latch<int> woke;
    // The signal and the latch are passed as arguments, which are kept in the coroutine's frame;
    // captures would end with the temporary lambda. The shared pointer keeps the signal alive for
    // a task that nobody joins.
    asio::co_spawn(
        rt.executor(),
        [](std::shared_ptr<state::WakeSignal> w, Latch<int>* out) -> asio::awaitable<void> {
            co_await w->wait();
            out->set(1);
        }(wake, &woke),
        asio::detached);
    // Gives before the waiter is suspended are stored, so the order does not matter.
    wake->give();
    EXPECT_EQ(woke.wait().size(), 1u);
    EXPECT_FALSE(wake->pending());
}

// The loop has no exit of its own, so only an exception out of the wait ends it. Each round is
// reported before the wait, which lets a test know how far the task has come without sleeping.
asio::awaitable<void> counting_task(std::shared_ptr<state::WakeSignal> wake,
                                    std::shared_ptr<std::atomic<int>> rounds, Latch<int>* each) {
    for (;;) {
        ++*rounds;
        each->set(*rounds);
        co_await wake->wait();
    }
}

TEST(TaskHandle, AnAbortedTaskStopsWhileWaiting) {
    state::Runtime rt(2, 1);
    auto wake = std::make_shared<state::WakeSignal>(rt.executor());
    auto rounds = std::make_shared<std::atomic<int>>(0);
    Latch<int> each;
    Latch<std::exception_ptr> ended;
    auto task = state::spawn(rt.executor(), counting_task(wake, rounds, &each),
                             [&](std::exception_ptr e) { ended.set(e); });
    each.wait(1);
    wake->give();
    // The second round is reported only after the wake has been used, so the abort below meets a
    // wait with nothing stored for it.
    each.wait(2);
    task.abort();
    const auto end = ended.wait();
    ASSERT_EQ(end.size(), 1u);
    ASSERT_TRUE(end[0]);
    // The wait ends with the channel's own "cancelled" error.
    EXPECT_THROW(std::rethrow_exception(end[0]), asio::system_error);
    wake->give();
    // The two rounds are the start and the one wake before the abort. The wake after the end finds
    // no task to run.
    EXPECT_EQ(rounds->load(), 2);
}

TEST(TaskHandle, AnAbortDuringBlockingWorkStopsAtTheNextSuspension) {
    state::Runtime rt(2, 1);
    auto wake = std::make_shared<state::WakeSignal>(rt.executor());
    std::promise<void> gate;
    // A shared future can be copied into the job, which holds the pool thread until the test opens
    // the gate.
    auto opened = gate.get_future().share();
    Latch<int> started;
    std::atomic<bool> after_blocking = false;
    std::atomic<bool> after_wait = false;
    Latch<std::exception_ptr> ended;
    // The lambda captures nothing and takes everything as arguments, because the coroutine goes on
    // after the full expression that starts it. The pointers refer to the test's locals, which
    // stay until `ended` has been waited for.
    auto body = [](state::Runtime& r, std::shared_future<void> open, Latch<int>* on_start,
                   std::atomic<bool>* mid, std::atomic<bool>* late,
                   std::shared_ptr<state::WakeSignal> w) -> asio::awaitable<void> {
        auto job = [open, on_start] {
            on_start->set(1);
            open.wait();
            return 0;
        };
        co_await state::blocking(r, job);
        *mid = true;
        co_await w->wait();
        *late = true;
    };
    auto task = state::spawn(rt.executor(), body(rt, opened, &started, &after_blocking, &after_wait, wake),
                             [&](std::exception_ptr e) { ended.set(e); });
    // Without this wait the abort could arrive before the job has begun, and the test would no
    // longer be about an abort during blocking work.
    started.wait();
    task.abort();
    wake->give(); // the wait would end at once, were the task not aborted
    // The job can return only from here on, so the abort is certain to come first.
    gate.set_value();
    ASSERT_EQ(ended.wait().size(), 1u);
    EXPECT_TRUE(ended.wait()[0]);
    // The abort does not cut the blocking call short: its result arrives and the line after it
    // runs. The next wait then ends with an error, even though a wake is stored for it.
    EXPECT_TRUE(after_blocking);
    EXPECT_FALSE(after_wait);
}

TEST(Runtime, BlockingWorkRunsOnThePoolAndAnswersTheCaller) {
    state::Runtime rt(2, 1);
    std::thread::id pool_thread;
    int answer = 0;
    // Plain pointers to the test's locals are enough here, because run() does not return before
    // the coroutine has ended.
    run(rt, [](state::Runtime& r, std::thread::id* where, int* out) -> asio::awaitable<void> {
        auto job = [where] {
            *where = std::this_thread::get_id();
            return 42;
        };
        *out = co_await state::blocking(r, job);
    }(rt, &pool_thread, &answer));
    EXPECT_EQ(answer, 42);
    // This shows that the job left the test's thread. It does not compare the pool with the
    // threads that run the coroutines.
    EXPECT_NE(pool_thread, std::this_thread::get_id());
}

TEST(AsyncMutex, ASecondRunWaitsForTheFirst) {
    state::Runtime rt(2, 1);
    state::AsyncMutex mutex(rt.executor());
    Latch<std::string> order;
    Latch<int> finished;
    auto wake = std::make_shared<state::WakeSignal>(rt.executor());
    auto first = [](state::AsyncMutex& m, std::shared_ptr<state::WakeSignal> w,
                    Latch<std::string>* log) -> asio::awaitable<void> {
        // The guard gives the lock back when the coroutine's frame ends. "first releases" is
        // therefore logged while the lock is still held, and the second run cannot log before it.
        auto held = co_await m.lock();
        log->set("first holds");
        co_await w->wait();
        log->set("first releases");
    };
    auto second = [](state::AsyncMutex& m, Latch<std::string>* log) -> asio::awaitable<void> {
        auto held = co_await m.lock();
        log->set("second holds");
    };
    auto count = [&finished](std::exception_ptr) { finished.set(1); };
    asio::co_spawn(rt.executor(), first(mutex, wake, &order), count);
    // The second run is started only when the first has the lock; otherwise either of them could
    // get it first.
    order.wait(1);
    EXPECT_TRUE(mutex.locked());
    asio::co_spawn(rt.executor(), second(mutex, &order), count);
    wake->give();
    ASSERT_EQ(finished.wait(2).size(), 2u); // both runs are over before the mutex goes
    const auto log = order.wait(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "first releases");
    EXPECT_EQ(log[2], "second holds");
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, AWaitGivenUpLeavesTheLockUsable) {
    using namespace asio::experimental::awaitable_operators;
    state::Runtime rt(2, 1);
    state::AsyncMutex mutex(rt.executor());
    auto gave_up = asio::co_spawn(
        rt.executor(),
        // The coroutines take the mutex as an argument: a lambda's captures end with the lambda.
        [](state::AsyncMutex& m) -> asio::awaitable<bool> {
            // The lock is held by this very coroutine, so the second request below cannot be
            // granted and only the timer can end the race. An index of 1 means the timer won.
            auto held = co_await m.lock();
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            auto first = co_await (m.lock() || timer.async_wait(asio::use_awaitable));
            co_return first.index() == 1;
        }(mutex),
        asio::use_future);
    // The wait has a limit, so a lock that is never granted shows up as a failed check instead of
    // a test that hangs.
    ASSERT_EQ(gave_up.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(gave_up.get()) << "the second lock was granted while the first was held";
    // The guard went with the coroutine. If the request given up had stayed in the queue, it could
    // have been handed the lock at that moment and kept it.
    EXPECT_FALSE(mutex.locked());
    // The lock still goes to later runs, one after the other.
    auto later = asio::co_spawn(
        rt.executor(),
        [](state::AsyncMutex& m) -> asio::awaitable<int> {
            int held = 0;
            for (int i = 0; i < 3; ++i) {
                // The guard ends with each turn of the loop, so the second and third turns succeed
                // only if the lock really came back.
                auto guard = co_await m.lock();
                ++held;
            }
            co_return held;
        }(mutex),
        asio::use_future);
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the lock stays taken";
    EXPECT_EQ(later.get(), 3);
    EXPECT_FALSE(mutex.locked());
}

// An entry with no task behind it: the handle has a fresh strand and a signal nothing listens to.
// Only the wake signal matters to the test that uses it.
state::EngineHandle engine(state::Runtime& rt) {
    return {
        std::make_shared<state::WakeSignal>(rt.executor()),
        state::TaskHandle(asio::make_strand(rt.executor()), std::make_shared<asio::cancellation_signal>())};
}

TEST(AppState, WakeSyncGivesOneAccountOrEveryAccountAndNothingElse) {
    Harness h;
    h.state->wake_sync(std::nullopt); // no account yet: nothing happens
    h.state->wake_sync("nobody");
    {
        // The inner block limits how long the map is locked, so the test does not hold the lock
        // when it calls wake_sync.
        auto map = state::lock(h.state->engines);
        map->emplace("a", engine(h.runtime));
        map->emplace("b", engine(h.runtime));
    }
    // The map is locked anew for each look. The id must be one of those put in above, since the
    // result of find is used unchecked.
    auto pending = [&](std::string_view id) {
        auto map = state::lock(h.state->engines);
        return map->find(id)->second.wake->pending();
    };
    h.state->wake_sync("a");
    h.state->wake_sync("a");
    // An unknown account is passed over without an error, and it is not taken to mean every
    // account: "b" has no wake yet.
    h.state->wake_sync("nobody");
    EXPECT_TRUE(pending("a"));
    EXPECT_FALSE(pending("b"));
    h.state->wake_sync(std::nullopt);
    EXPECT_TRUE(pending("b"));
    // The outbox has a signal of its own that a sync wake must leave alone, even one for every
    // account. The remaining checks show that tokens, picked files and both locks are untouched.
    EXPECT_FALSE(h.state->outbox_wake->pending());
    EXPECT_TRUE(h.state->tokens.lock()->empty());
    EXPECT_TRUE(h.state->picked.lock()->empty());
    EXPECT_FALSE(h.state->contacts_lock.locked());
    EXPECT_FALSE(h.state->calendar_lock.locked());
}

// Work that ends in a burst (the steps of a pass, the first screen's requests) pays for one release,
// once the burst is over; a release the store could not do is tried again without being asked.
TEST(IdleRelease, ABurstOfSettlingRunsTheJobOnceAfterTheQuietTime) {
    using namespace std::chrono_literals;
    state::Runtime rt(2, 1);
    Latch<int> ran;
    std::atomic<int> refusals = 1;
    // fetch_sub gives the value from before the subtraction. The first run sees 1 and answers
    // false, a refusal; the second sees 0 and answers true, and so does each later one.
    state::IdleRelease idle(rt.executor(), 1s, [&] {
        ran.set(0);
        return refusals.fetch_sub(1) <= 0;
    });
    // Twenty calls in a row ask for one run, which comes after a second of quiet. The check below
    // relies on the loop taking far less than that.
    for (int i = 0; i < 20; ++i) idle.settled();
    EXPECT_EQ(idle.runs(), 0u) << "the quiet time has not passed";
    // The first run is refused (a busy store) and comes again by itself; then it stays done.
    EXPECT_EQ(ran.wait(2).size(), 2u);
    std::this_thread::sleep_for(900ms);
    // The counter includes the refused run: one refusal and one success make two. The twenty calls
    // added no more runs.
    EXPECT_EQ(idle.runs(), 2u);
    idle.settled();
    EXPECT_EQ(ran.wait(3).size(), 3u);
    // The job has told the latch but may not have returned yet: the test's locals it uses stay until it has.
    for (int i = 0; i < 1000 && idle.runs() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(idle.runs(), 3u);
}

TEST(IdleRelease, NothingRunsOnceTheTriggerIsGone) {
    using namespace std::chrono_literals;
    state::Runtime rt(2, 1);
    std::atomic<int> runs = 0;
    {
        // The counter is declared outside the block because the job refers to it. The job answers
        // true, so a run would not be followed by a retry.
        state::IdleRelease idle(rt.executor(), 50ms, [&] { return ++runs > 0; });
        idle.settled();
    }
    // Six times the quiet time: a run that was still waiting when the trigger went would have
    // shown up by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs.load(), 0);
}

// The state's own release: the store's cache goes and every answer stays (the store's tests check
// the answers; here, that the job reaches the store and says it is done).
TEST(IdleRelease, TheStatesJobReleasesTheStore) {
    Harness h;
    ASSERT_TRUE(h.state->store->set_setting("k", "v"));
    // True is the answer that ends the retries; false would make the idle release call the job
    // again.
    EXPECT_TRUE(state::release_memory(*h.state->store));
    const auto value = h.state->store->get_setting("k");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::optional<std::string>("v"));
}

TEST(AppState, NowIsUnixSeconds) {
    const auto t = state::now();
    // The bounds lie in 2023 and 2096. A clock in milliseconds would give about 1.7 million
    // million and fail the upper one.
    EXPECT_GT(t, 1'700'000'000u);
    EXPECT_LT(t, 4'000'000'000u);
}

TEST(Convert, ToStoreTrimsAndLowerCasesTheHostOnly) {
    struct Case {
        const char* host;
        const char* stored;
    };
    // Trimming also takes Unicode spaces such as the no-break and the ideographic space. A host of
    // nothing but white space becomes empty and is not refused here.
    const Case cases[] = {
        {"  IMAP.Example.COM \t", "imap.example.com"},
        {"\u00a0\u2003Mail.Test\u3000", "mail.test"},
        {" \t ", ""},
        {"ÄRGER.Example", "Ärger.example"}, // only A to Z change case
        {"already.lower", "already.lower"},
    };
    for (const auto& c : cases) {
        mail_sync::config::ServerConfig in;
        in.host = c.host;
        in.port = 993;
        in.security = mail_sync::config::Security::StartTls;
        const auto out = convert::to_store(in);
        EXPECT_EQ(out.host, c.stored) << c.host;
        EXPECT_EQ(out.port, 993);
        EXPECT_EQ(out.security, mail_store::accounts::Security::starttls);
        // The way back restores the security mode but not the spelling typed: the host stays
        // trimmed and in lower case.
        const auto back = convert::to_sync(out);
        EXPECT_EQ(back.host, out.host);
        EXPECT_EQ(back.security, mail_sync::config::Security::StartTls);
    }
}

// ---- AppError ---------------------------------------------------------------------------------------

using error::Kind;

TEST(AppError, StoreNotFoundNamesTheThingAndWritesNothing) {
    // The capture has to start before the conversion, because the log line is written while
    // converting. A missing item is an ordinary answer and leaves no line.
    testing::internal::CaptureStderr();
    const auto e = AppError::from(mail_store::StoreError(mail_store::error::NotFound{"message"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(e.kind(), Kind::not_found);
    EXPECT_EQ(e.message(), "That message no longer exists.");
}

TEST(AppError, EveryOtherStoreErrorIsStorageWithOneLine) {
    using namespace mail_store::error;
    // One value for each store error other than "not found", which has its own test above.
    const mail_store::StoreError cases[] = {
        Sqlite{5, "database is locked"}, Json{{"missing field `x`"}}, Invalid{"size limit"},
        Corrupt{"user_version"},         SchemaTooNew{7, 6},          Random{"no entropy"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto e = AppError::from(c);
        // Reading the captured text also ends the capture, so every turn of the loop starts a new
        // one.
        const auto err = testing::internal::GetCapturedStderr();
        // The details go to standard error only. The user gets one fixed sentence, whatever went
        // wrong in the store.
        EXPECT_EQ(err, "database error: " + c.message() + "\n");
        EXPECT_EQ(e.kind(), Kind::storage);
        EXPECT_EQ(e.message(), "Couldn't read or write the local mail database.");
    }
}

TEST(AppError, EverySyncErrorKeepsItsTextAndGetsItsKind) {
    using mail_sync::error::SyncError;
    struct Case {
        SyncError error;
        Kind kind;
    };
    // A dropped connection and a timeout count as connection trouble, just like a failed connect.
    // Protocol errors, refusals and SMTP errors have no kind of their own and become internal.
    const Case cases[] = {
        {SyncError::Connect{"mail.example.com", 993, "connection refused"}, Kind::connect},
        {SyncError::Dropped{}, Kind::connect},
        {SyncError::Timeout{"mail.example.com"}, Kind::connect},
        {SyncError::Tls{"mail.example.com", "bad certificate"}, Kind::tls},
        {SyncError::Auth{}, Kind::auth},
        {SyncError::Protocol{"[SERVERBUG] oops"}, Kind::internal},
        {SyncError::Refused{"no such folder"}, Kind::internal},
        {SyncError::Config{"The port must be between 1 and 65535."}, Kind::config},
        {SyncError::Invalid{"bad input"}, Kind::invalid},
        {SyncError::Keyring{"locked"}, Kind::keyring},
        {SyncError::Smtp{"permanent error (550): no", true}, Kind::internal},
    };
    for (const auto& c : cases) {
        const auto e = AppError::from(c.error);
        EXPECT_EQ(e.kind(), c.kind) << c.error.message();
        EXPECT_EQ(e.message(), c.error.message());
    }
    // The loop compares the text only with what the error itself says. This line pins the wording
    // once, with host, port and the closing full stop.
    EXPECT_EQ(AppError::from(SyncError(SyncError::Connect{"h", 1, "it failed"})).message(),
              "couldn't reach h:1: it failed.");
}

TEST(AppError, EveryAuthErrorKeepsItsTextAndGetsItsKind) {
    using mail_auth::AuthError;
    struct Case {
        AuthError error;
        Kind kind;
    };
    // A sign-in that was declined or has expired is an auth matter. A time-out or an unavailable
    // service is a connection matter, and a missing setup is a config matter.
    const Case cases[] = {
        {AuthError::NotConfigured{mail_auth::Provider::Microsoft}, Kind::config},
        {AuthError::Declined{}, Kind::auth},
        {AuthError::Expired{}, Kind::auth},
        {AuthError::Callback{}, Kind::internal},
        {AuthError::Browser{}, Kind::internal},
        {AuthError::TimedOut{}, Kind::connect},
        {AuthError::Unavailable{}, Kind::connect},
        {AuthError::BadResponse{}, Kind::internal},
    };
    for (const auto& c : cases) {
        const auto e = AppError::from(c.error);
        EXPECT_EQ(e.kind(), c.kind) << c.error.message();
        EXPECT_EQ(e.message(), c.error.message());
    }
    EXPECT_EQ(AppError::from(AuthError(AuthError::NotConfigured{mail_auth::Provider::Microsoft})).message(),
              "Microsoft OAuth is not configured");
}

TEST(AppError, DomainAndFileErrors) {
    // The second half of the message is the system's own text for the error code, so it depends on
    // the C library's wording.
    const auto io = AppError::from(std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(io.kind(), Kind::internal);
    EXPECT_EQ(io.message(), "A file operation failed: No such file or directory");

    const mail_core::limits::TooLarge big{30'000'000, 26'214'400};
    EXPECT_EQ(AppError::from(big), AppError(Kind::too_large, big.message()));

    // The kind is set by hand, so no message has to be parsed. The error's short text is then set
    // into a full sentence, unlike the size and address errors, whose text is used as it is.
    mail_core::message::ParseError empty;
    empty.kind = mail_core::message::ParseError::Kind::empty;
    EXPECT_EQ(AppError::from(empty),
              AppError(Kind::invalid, "This message couldn't be read: message is empty."));

    const mail_core::compose::AddressListError bad{mail_core::compose::AddressListError::Invalid{"ann@"}};
    EXPECT_EQ(AppError::from(bad), AppError(Kind::invalid, bad.message()));
}

TEST(AppError, JsonHasExactlyKindThenMessageAndPrintsTheMessage) {
    const auto e = AppError::create(Kind::not_found, "That account no longer exists.");
    // The texts are compared whole, so a further member or a different order would fail as well.
    EXPECT_EQ(mail_core::json::write(to_json_value(e)),
              R"({"kind":"not_found","message":"That account no longer exists."})");
    EXPECT_EQ(mail_core::json::write(to_json_value(AppError::invalid("x"))),
              R"({"kind":"invalid","message":"x"})");
    // Formatting and streaming give the message alone; the kind appears only in the JSON.
    EXPECT_EQ(fmt::format("{}", AppError::internal("it broke")), "it broke");
    std::ostringstream out;
    out << AppError::internal("it broke");
    EXPECT_EQ(out.str(), "it broke");
    // Walks the table itself, so a new entry is checked without a change here.
    for (const auto& k : error::KIND_NAMES) EXPECT_EQ(error::kind_name(k.value), k.name);
}

} // namespace

} // namespace state_test
