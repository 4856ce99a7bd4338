// The pieces the calendar run shares with the contacts and event commands: the periodic task (pause
// counted from the end of each run, a crashing run contained), the status record's JSON, the write
// register that keeps a command's event from a run in progress, and the "declined by me" rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "calendar/declined.hpp"
#include "calendar/writes.hpp"
#include "events/dav_status.hpp"
#include "state/periodic.hpp"
#include "support.hpp"

namespace calendar_sync_parts_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Span {
    Clock::time_point start, end;
};

asio::awaitable<void> timed_run(std::shared_ptr<tovik_test::Latch<Span>> runs,
                                std::shared_ptr<std::atomic<int>> n) {
    const auto start = Clock::now();
    asio::steady_timer t(co_await asio::this_coro::executor, 15ms);
    co_await t.async_wait(asio::use_awaitable);
    // The second run crashes: the task goes on.
    if (++*n == 2) throw std::runtime_error("boom");
    runs->set({start, Clock::now()});
}

TEST(Periodic, PausesAfterTheEndOfEachRunAndSurvivesACrash) {
    // Long enough that "at once" and "after the pause" stay apart on a busy machine.
    constexpr auto PAUSE = 1500ms;
    auto runs = std::make_shared<tovik_test::Latch<Span>>();
    auto n = std::make_shared<std::atomic<int>>(0);
    std::vector<Span> seen;
    {
        state::Runtime rt(2, 1);
        const auto begun = Clock::now();
        state::start_periodic(rt.executor(), "test", PAUSE, [runs, n] { return timed_run(runs, n); });
        seen = runs->wait(3);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_LT(seen[0].start - begun, PAUSE / 2); // the first run starts at once, not after a pause
    }                                                // the runtime stops the task
    // Runs 1 and 3 are 1 (15 ms), pause, 2 (15 ms, crashed), pause apart.
    EXPECT_GE(seen[1].start - seen[0].end, PAUSE + 15ms + PAUSE);
    EXPECT_GE(n->load(), 4);
}

TEST(DavStatus, WritesItsThreeKeysInOrderWithANullMessage) {
    EXPECT_EQ(mail_core::json::write(to_json_value(events::DavStatus::synced("a1"))),
              R"({"accountId":"a1","state":"synced","message":null})");
    EXPECT_EQ(mail_core::json::write(to_json_value(events::DavStatus::unavailable("a2", "No."))),
              R"({"accountId":"a2","state":"unavailable","message":"No."})");
    EXPECT_EQ(mail_core::json::write(to_json_value(events::DavStatus::error("a3", "Bad."))),
              R"({"accountId":"a3","state":"error","message":"Bad."})");
}

TEST(WriteRegister, KeepsWhatACommandWroteAfterTheMark) {
    calendar::WriteRegister reg;
    reg.record("c1", "/c1/old.ics");
    const auto mark = reg.current();
    int calls = 0;
    EXPECT_EQ(reg.write("c1", "/c1/new.ics", [&] { return ++calls; }), 1);
    reg.record("c2", "/c2/x.ics");

    EXPECT_FALSE(reg.written_since("c1", "/c1/old.ics", mark));
    EXPECT_TRUE(reg.written_since("c1", "/c1/new.ics", mark));
    int out = 0;
    EXPECT_FALSE(reg.unless_written_since(
        "c1", "/c1/new.ics", mark, [&] { return ++calls; }, out));
    EXPECT_TRUE(reg.unless_written_since(
        "c1", "/c1/old.ics", mark, [&] { return ++calls; }, out));
    EXPECT_EQ(out, 2);
    const auto hrefs =
        reg.with_written_since("c1", mark, [](const std::vector<std::string>& h) { return h; });
    EXPECT_EQ(hrefs, std::vector<std::string>{"/c1/new.ics"});
    reg.forget_through(mark);
    EXPECT_EQ(reg.size(), 2u);
    reg.forget_through(reg.current());
    EXPECT_EQ(reg.size(), 0u);
}

TEST(Declined, OnlyTheOwnAddressInAnyCaseWithExactlyDeclined) {
    mail_core::ical::Occurrence o;
    o.attendees = {{"Me@Example.test", std::nullopt, "declined"},
                   {"other@example.test", std::nullopt, "accepted"}};
    const std::optional<std::string> me = "me@example.TEST";
    EXPECT_TRUE(calendar::declined(o, me));
    EXPECT_FALSE(calendar::declined(o, std::nullopt));
    EXPECT_FALSE(calendar::declined(o, std::optional<std::string>("other@example.test")));
    o.attendees[0].status = "tentative";
    EXPECT_FALSE(calendar::declined(o, me));
    o.attendees = {{"me@example.test", std::nullopt, "declined"}};
    EXPECT_FALSE(calendar::declined(o, std::optional<std::string>("me@example.tesu")));

    mail_store::accounts::Account a;
    a.id = "a1";
    a.email = "me@example.test";
    const std::vector<mail_store::calendar::Calendar> cals{
        {"k1", "a1", "https://h/k1/", "K", std::nullopt}, {"k2", "gone", "https://h/k2/", "K", std::nullopt}};
    EXPECT_EQ(calendar::own_address("k1", cals, {a}), "me@example.test");
    EXPECT_EQ(calendar::own_address("k2", cals, {a}), std::nullopt);
    EXPECT_EQ(calendar::own_address("k3", cals, {a}), std::nullopt);
}

} // namespace

} // namespace calendar_sync_parts_test
