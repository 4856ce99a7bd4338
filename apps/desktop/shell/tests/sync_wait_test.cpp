// The figures of the wait between passes as tables (interval, lifetime, what is left, the poll delay,
// the Inbox), and the timer-or-wake wait with its one stored wake.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "support.hpp"
#include "sync/wait.hpp"

namespace sync_wait_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The interval is the minutes times 60, and the lifetime is the interval but at least 600: 10
// minutes still give 600, 15 give 900. No setting counts as 2 minutes.
TEST(SyncWait, IntervalAndLifetime) {
    struct Case {
        std::optional<std::uint32_t> minutes;
        std::uint32_t interval;
        std::uint32_t lifetime;
    };
    const std::vector<Case> cases{
        {1, 60, 600},   {2, 120, 600},    {10, 600, 600},
        {15, 900, 900}, {30, 1800, 1800}, {std::nullopt, 120, 600},
    };
    for (const auto& c : cases) {
        const auto t = sync::timing(c.minutes);
        EXPECT_EQ(t.interval, c.interval);
        EXPECT_EQ(t.lifetime, c.lifetime);
    }
}

TEST(SyncWait, RemainingAndPollDelay) {
    // What is left is the lifetime less the time used, and it stops at zero instead of going
    // negative.
    EXPECT_EQ(sync::remaining(600s, 100s), 500s);
    EXPECT_EQ(sync::remaining(600s, 600s), 0s);
    EXPECT_EQ(sync::remaining(600s, 900s), 0s);
    struct Case {
        milliseconds remaining;
        milliseconds interval;
        milliseconds expected;
    };
    const std::vector<Case> cases{
        {500s, 120s, 120s},
        {119'999ms, 120s, 119'999ms}, // 119 whole seconds: fewer than the interval's
        {120'500ms, 120s, 120s},      // 120 whole seconds: not fewer
        {1800s - 5s, 1800s, 1795s},   // a 30-minute interval: the rest of the lifetime
    };
    for (const auto& c : cases) EXPECT_EQ(sync::poll_delay(c.remaining, c.interval, 1s), c.expected);
}

TEST(SyncWait, TheInboxIsTheFirstFolderOfThatRole) {
    std::vector<mail_store::folders::Folder> folders(3);
    folders[0].path = "Sent";
    folders[0].role = mail_core::folders::FolderRole::sent;
    folders[1].path = "INBOX";
    folders[1].role = mail_core::folders::FolderRole::inbox;
    folders[2].path = "Other Inbox";
    folders[2].role = mail_core::folders::FolderRole::inbox;
    EXPECT_EQ(sync::inbox_path(folders), "INBOX");
    // Removes both folders with the inbox role and leaves "Sent", so the answer is no path at all
    // rather than an empty one.
    folders.erase(folders.begin() + 1, folders.end());
    EXPECT_EQ(sync::inbox_path(folders), std::nullopt);
}

TEST(SyncWait, TimerOrWakeKeepsOneStoredWake) {
    state::Runtime runtime(2, 1);
    state::WakeSignal wake(runtime.executor());
    // Blocks the test's thread until the wait is over. The closure stays in scope until get
    // returns, which the coroutine needs because it reads its captures through it.
    const auto wait = [&](milliseconds delay) {
        auto task = [&]() -> asio::awaitable<std::pair<bool, Clock::duration>> {
            const auto began = Clock::now();
            const bool woken = co_await sync::timer_or_wake(wake, delay);
            co_return std::pair{woken, Clock::now() - began};
        };
        return asio::co_spawn(asio::make_strand(runtime.executor()), task(), asio::use_future).get();
    };
    // Nothing was given, so the full delay passes and the result is false.
    const auto expired = wait(30ms);
    EXPECT_FALSE(expired.first);
    EXPECT_GE(expired.second, 30ms);

    wake.give();
    wake.give(); // several count as one
    // The wake came before anyone waited, so the wait ends at once instead of after 10 s.
    const auto stored = wait(10s);
    EXPECT_TRUE(stored.first);
    EXPECT_LT(stored.second, 1s);
    // The wait above took the only stored wake; had the two gives been counted separately, this
    // one would end early with true.
    EXPECT_FALSE(wait(20ms).first);
}

} // namespace

} // namespace sync_wait_test
