// The supervisor of an account's task with scripted sessions and one second shortened to 10 ms: the
// back-off figures, the status events, wakes given during a session and during a back-off, a crash, the
// end of the task when its account goes, and one task per account. The long wait after a refused login
// lasts 18 s here, so a wake that ends it shows as a gap a fraction of that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "state/task.hpp"
#include "support.hpp"
#include "sync/supervisor.hpp"
// The mail clients' test support (standard-error capture); found by the include path.
#include <support.hpp>

namespace sync_supervisor_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using error::Kind;
using Clock = std::chrono::steady_clock;

// Only the address varies between callers. The hosts and ports are plain data here, since the
// scripted sessions never open a connection.
mail_store::accounts::NewAccount account_for(const std::string& email) {
    return {email,
            "Ann",
            mail_store::accounts::AuthKind::password,
            "#2450C8",
            {"imap.example.org", 993, mail_store::accounts::Security::tls},
            {"smtp.example.org", 465, mail_store::accounts::Security::tls},
            std::nullopt,
            0};
}

TEST(SyncSupervisor, BackoffDoublesToItsCapAndWaitsLongAfterLoginOrSettingsFailures) {
    // The two lists may differ in length, because a clean end adds no wait: the last case has four
    // sessions but three figures.
    struct Case {
        std::string name;
        std::vector<std::optional<Kind>> sessions; // none: a clean end
        std::vector<std::uint32_t> waits;          // one per failure
    };
    // Doubling runs 15, 30, 60, 120, 240, and the next step, 480, is cut to the cap of 300. In the
    // second case auth answers 1800 yet still uses up the 15, so connect gets 30; config answers
    // 1800 and uses up the 60, so internal gets 120.
    const std::vector<Case> cases{
        {"seven connect failures",
         {Kind::connect, Kind::connect, Kind::connect, Kind::connect, Kind::connect, Kind::connect,
          Kind::connect},
         {15, 30, 60, 120, 240, 300, 300}},
        {"auth keeps doubling underneath",
         {Kind::auth, Kind::connect, Kind::config, Kind::internal},
         {1800, 30, 1800, 120}},
        {"keyring is no login failure", {Kind::keyring, Kind::tls}, {15, 30}},
        {"a clean end resets", {Kind::storage, Kind::storage, std::nullopt, Kind::connect}, {15, 30, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Backoff for each case, or the doubled figure of one row would leak into the next.
        sync::Backoff backoff;
        std::vector<std::uint32_t> waits;
        for (const auto& kind : c.sessions) {
            // after_failure both returns the wait and moves the doubling on, so it is called
            // exactly once per failure.
            if (kind)
                waits.push_back(backoff.after_failure(*kind));
            else
                backoff.reset();
        }
        EXPECT_EQ(waits, c.waits);
    }
}

TEST(SyncSupervisor, StopIfDisconnectedEndsOnConnectionKindsAndKeepsTheFirstOtherError) {
    // Each of these kinds ends the pass: the error comes back to the caller, and it is neither
    // logged nor kept in first.
    for (const auto kind : {Kind::tls, Kind::auth, Kind::config, Kind::connect, Kind::keyring}) {
        std::optional<AppError> first;
        const AppError e(kind, "gone");
        std::expected<void, AppError> r;
        // The result is assigned inside the lambda because stderr_of itself returns the captured
        // text.
        const auto err = mail_sync_testing::stderr_of([&] { r = sync::stop_if_disconnected(e, first); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), e);
        EXPECT_FALSE(first);
        EXPECT_EQ(err, "");
    }
    // For the other kinds the function returns success, so the pass can go on. Every error is
    // logged, but only the earliest is kept: "two" and "three" don't replace "one".
    std::optional<AppError> first;
    std::string err = mail_sync_testing::stderr_of([&] {
        EXPECT_TRUE(sync::stop_if_disconnected(AppError::internal("one"), first));
        EXPECT_TRUE(sync::stop_if_disconnected(AppError::internal("two"), first));
        EXPECT_TRUE(sync::stop_if_disconnected(AppError(Kind::not_found, "three"), first));
    });
    EXPECT_EQ(err, "mail sync: one\nmail sync: two\nmail sync: three\n");
    EXPECT_EQ(first, AppError::internal("one"));
}

// One scripted session: how it ends, and whether it gives a wake while it runs.
struct Step {
    // A clean end and a failure come back as values, a crash leaves as an exception, and
    // remove_account deletes the account's row and then ends cleanly.
    enum class End { clean, fail, crash, remove_account } end = End::clean;
    // Read only when the step ends with End::fail.
    AppError error{Kind::internal, ""};
    bool wake = false;
};

// Fill steps before the task starts, because sessions read them without the mutex, which guards
// starts alone. next is atomic so that a test can poll it while the task runs. The sessions point
// back to this object, so it has to outlive the task.
struct Script {
    std::vector<Step> steps;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::atomic<std::size_t> next{0};

    // The same callable serves each session of the task, and next decides which step a call plays.
    // The coroutine reaches the captured pointer through the closure, so the Session must stay
    // alive while a session runs.
    sync::Session session() {
        return
            [this](
                AppHandle, StatePtr state, mail_store::accounts::Account account,
                std::shared_ptr<state::WakeSignal> wake) -> asio::awaitable<std::expected<void, AppError>> {
                {
                    // The start is noted before the step is taken, so once next has risen the
                    // matching entry in starts is already there.
                    std::lock_guard lock(mutex);
                    starts.push_back(Clock::now());
                }
                // One session more than was scripted throws std::out_of_range here instead of
                // reading past the end.
                const auto& step = steps.at(next++);
                // The supervisor is running the session at this moment and not waiting, so the
                // wake has to be stored until the back-off begins.
                if (step.wake) wake->give();
                switch (step.end) {
                case Step::End::clean:
                    co_return std::expected<void, AppError>{};
                case Step::End::fail:
                    co_return std::unexpected(step.error);
                case Step::End::crash:
                    throw std::runtime_error("boom");
                case Step::End::remove_account:
                    (void)state->store->delete_account(account.id);
                    // The session itself reports success, so what ends the task is the missing
                    // account and not a failure.
                    co_return std::expected<void, AppError>{};
                }
                co_return std::expected<void, AppError>{};
            };
    }
    // Measured from start to start: gaps[i] covers session i and the wait after it. Scripted
    // sessions return without waiting, so a gap is nearly all back-off. With no start or just one
    // the result is empty.
    std::vector<Clock::duration> gaps() {
        std::lock_guard lock(mutex);
        std::vector<Clock::duration> out;
        for (std::size_t i = 1; i < starts.size(); ++i) out.push_back(starts[i] - starts[i - 1]);
        return out;
    }
};

// Keeps the order of the events and drops those of other names. A null message becomes an empty
// string, so the expected lists can be written as plain pairs.
std::vector<std::pair<std::string, std::string>> statuses(tovik_test::RecordingSink& sink) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : sink.events()) {
        if (e.name != events::SYNC_STATUS) continue;
        const auto& m = e.payload["message"];
        out.emplace_back(e.payload["state"].get<std::string>(), m.is_null() ? "" : m.get<std::string>());
    }
    return out;
}

// The length given to the supervisor for one second: a back-off of 15 lasts 150 ms and one of 30
// lasts 300 ms.
constexpr std::chrono::milliseconds SECOND{10};

// The harness is declared first because the account and the wake are both built from it.
struct Supervised {
    tovik_test::Harness h;
    mail_store::accounts::Account account =
        h.state->store->insert_account(account_for("ann@example.org")).value();
    std::shared_ptr<state::WakeSignal> wake = std::make_shared<state::WakeSignal>(h.runtime.executor());
    tovik_test::Latch<bool> ended;

    // Runs run_with directly rather than through start_with, so that the completion handler can
    // tell how the task ended: true without an exception, false with one. The handler writes to
    // this object, which therefore must live until ended is set.
    void start(Script& script) {
        sync::Supervision supervision{script.session(), SECOND};
        (void)state::spawn(h.runtime.executor(),
                           sync::run_with(h.app, h.state, account.id, wake, std::move(supervision)),
                           [this](std::exception_ptr e) { ended.set(e == nullptr); });
    }
};

TEST(SyncSupervisor, StatusesBackoffsWakesAndACrash) {
    Supervised r;
    const AppError offline(Kind::connect, "Couldn't connect to imap.example.org:993.");
    const AppError refused(Kind::auth, "The server refused the login.");
    Script script;
    script.steps = {
        {Step::End::fail, offline},       // waits 15
        {Step::End::fail, offline},       // waits 30
        {Step::End::fail, refused, true}, // 1800, but the wake given during the session ends it at once
        {Step::End::clean},               // back-off back to 15; the next follows at once
        {Step::End::crash},               // waits 15
        {Step::End::remove_account},      // the task ends at its next read, with no event
    };
    std::string err = mail_sync_testing::stderr_of([&] {
        // Started and awaited inside the capture, so that the line logged after the crash is
        // caught before standard error is given back.
        r.start(script);
        ASSERT_EQ(r.ended.wait().size(), 1u);
    });
    EXPECT_EQ(r.ended.wait().front(), true); // ended by itself, not by an abort or an exception
    EXPECT_EQ(err, "mail sync stopped unexpectedly; restarting it\n");
    using S = std::pair<std::string, std::string>;
    // Each of the six sessions announces "syncing" first. A clean end adds no event, hence two
    // "syncing" in a row. A connect failure shows as "offline" and a refused login as "error",
    // both with their own message, while the crash gets a fixed text without the exception's
    // "boom".
    const std::vector<S> expected{
        {"syncing", ""},
        {"offline", offline.message()},
        {"syncing", ""},
        {"offline", offline.message()},
        {"syncing", ""},
        {"error", refused.message()},
        {"syncing", ""},
        {"syncing", ""},
        {"error", "Mail sync stopped unexpectedly. Restarting it."},
        {"syncing", ""},
    };
    EXPECT_EQ(statuses(*r.h.sink), expected);
    // Six starts give five gaps. Waits that must run out get lower bounds, which a slow machine
    // can't break. gaps[3] follows the clean end, where no wait is due, and is left unchecked.
    const auto gaps = script.gaps();
    ASSERT_EQ(gaps.size(), 5u);
    EXPECT_GE(gaps[0], 15 * SECOND);
    EXPECT_GE(gaps[1], 30 * SECOND);
    EXPECT_LT(gaps[2], 600 * SECOND); // not the 1800 of an auth failure: the stored wake ended it
    EXPECT_GE(gaps[4], 15 * SECOND);
    // The back-off used up the stored wake; left pending, it would also cut short the next wait.
    EXPECT_FALSE(r.wake->pending());
}

TEST(SyncSupervisor, AWakeEndsALongWaitAndTheBackoffStillDoubles) {
    Supervised r;
    Script script;
    script.steps = {
        {Step::End::fail, AppError(Kind::config, "Enter the server's address.")}, // 1800
        {Step::End::fail, AppError(Kind::connect, "offline")},                    // 30, not 15
        {Step::End::remove_account},
    };
    r.start(script);
    // Polls for up to 30 s and goes on as soon as the first session has taken its step.
    for (int i = 0; i < 3000 && script.next.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(script.next.load(), 1u) << "the first session did not start";
    // 500 ms is longer than the ordinary waits of 150 and 300 ms, so a count still at one shows
    // that the long wait is running.
    std::this_thread::sleep_for(50 * SECOND);
    EXPECT_EQ(script.next.load(), 1u); // still waiting out the 1800
    // No session is running now, so this wake reaches the back-off itself, unlike the stored one
    // in the test above.
    r.wake->give();
    ASSERT_EQ(r.ended.wait().size(), 1u);
    const auto gaps = script.gaps();
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_GE(gaps[0], 50 * SECOND);
    EXPECT_LT(gaps[0], 600 * SECOND);
    // The wake cut the wait short but didn't reset the doubling: the config failure used up the
    // 15, so this wait is 30, or 300 ms.
    EXPECT_GE(gaps[1], 30 * SECOND);
}

TEST(SyncSupervisor, StartKeepsOneTaskPerAccountAndAnAbortIsNoCrash) {
    tovik_test::Harness h;
    const auto account = h.state->store->insert_account(account_for("ann@example.org")).value();
    // Sessions hold references to both counters, so the test waits for both sessions to end before
    // it returns.
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    // Counts in its destructor, so a session is counted as ended even when an abort keeps it from
    // reaching its co_return.
    struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }
    };
    sync::Session forever =
        [&](AppHandle, StatePtr, mail_store::accounts::Account,
            std::shared_ptr<state::WakeSignal>) -> asio::awaitable<std::expected<void, AppError>> {
        ++started;
        Count count{ended};
        // An hour is far beyond the test's run time, so only an abort can end this session.
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        co_await timer.async_wait(asio::use_awaitable);
        co_return std::expected<void, AppError>{};
    };
    // Waits up to 5 s for exactly this value; a counter that has gone past it makes the check
    // fail.
    const auto wait_for = [](const std::atomic<int>& n, int value) {
        for (int i = 0; i < 1000 && n.load() != value; ++i) std::this_thread::sleep_for(5ms);
        return n.load() == value;
    };
    sync::start_with(h.app, h.state, account.id, {forever, 1ms});
    ASSERT_TRUE(wait_for(started, 1));
    // Holding a copy keeps the first signal alive, so its address can't be reused and the
    // comparison below really tells two signals apart.
    std::shared_ptr<state::WakeSignal> first_wake = state::lock(h.state->engines)->at(account.id).wake;
    sync::start_with(h.app, h.state, account.id, {forever, 1ms});
    ASSERT_TRUE(wait_for(started, 2));
    ASSERT_TRUE(wait_for(ended, 1)); // the older task was aborted inside its session
    {
        auto map = state::lock(h.state->engines);
        ASSERT_EQ(map->size(), 1u);
        EXPECT_NE(map->at(account.id).wake, first_wake);
        // Aborted under the lock, but the block closes before the wait, so the map isn't held
        // while the task winds down.
        map->at(account.id).task.abort();
    }
    ASSERT_TRUE(wait_for(ended, 2));
    // With a second of 1 ms a first back-off lasts 15 ms, so an abort mistaken for a crash would
    // have started a third session by now.
    std::this_thread::sleep_for(20ms);
    for (const auto& [state, message] : statuses(*h.sink)) EXPECT_EQ(state, "syncing");
    EXPECT_EQ(started.load(), 2);
}

} // namespace

} // namespace sync_supervisor_test
