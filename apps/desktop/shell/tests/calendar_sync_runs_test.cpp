// Calendar runs as their starters see them, without a server: the command through the dispatcher,
// the task, the one-shot runs; runs that never overlap and send their event exactly once each, also
// with no accounts; accounts that cannot be listed; an event the shell refuses.
#include <gtest/gtest.h>

#include "calendar/calendar.hpp"
#include "calendar_sync_support.hpp"
#include "commands/dispatch.hpp"
#include "dav_testing.hpp"
#include "state/app_state.hpp"

namespace calendar_sync_runs_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
namespace json = mail_core::json;

std::string dispatch_sync(tovik_test::DiskHarness& h) {
    auto latch = std::make_shared<tovik_test::Latch<commands::Answer>>();
    EXPECT_TRUE(commands::dispatch({.command = "sync_calendars",
                                    .arguments = json::Value::object(),
                                    .respond = [latch](commands::Answer a) { latch->set(std::move(a)); },
                                    .app = h.app}));
    const auto answers = latch->wait();
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return "";
    EXPECT_EQ(answers[0].kind, commands::Answer::Kind::value);
    return answers[0].body;
}

std::vector<tovik_test::Event> wait_events(tovik_test::DiskHarness& h, std::size_t n) {
    for (int i = 0; i < 1000 && h.sink->events().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return h.sink->events();
}

TEST(CalendarRuns, NoAccountsStillSendsTheEventOnce) {
    tovik_test::DiskHarness h("calendar-runs");
    EXPECT_EQ(dispatch_sync(h), "[]");
    const auto sent = h.sink->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "mail://calendar-changed");
    EXPECT_EQ(json::write(sent[0].payload), R"({"calendars":[]})");
}

TEST(CalendarRuns, AccountsThatCannotBeListedGiveNothingAndSendNothing) {
    tovik_test::DiskHarness h("calendar-runs");
    h.sql("ALTER TABLE accounts RENAME TO accounts_gone;");
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch_sync(h), "[]");
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("calendar: couldn't list accounts: ")) << said;
    EXPECT_TRUE(h.sink->events().empty());
}

TEST(CalendarRuns, TaskOneShotsAndCommandNeverOverlapAndEachSendsOnce) {
    tovik_test::DiskHarness h("calendar-runs");
    const auto google = h.account("g@example.test", "", "localhost", mail_store::accounts::AuthKind::google);
    const auto ann = h.account("ann@example.test", "pw");
    // Nothing listens there: the password account's run fails fast, after its credential read.
    calendar::detail::set_client_hook(
        [](mail_sync::dav::DavClient& c) { mail_sync_testing::connect_to(c, "localhost", 443, 1); });
    h.secrets->delay = 50ms;
    testing::internal::CaptureStderr();
    calendar::soon(h.app, h.state);
    calendar::soon(h.app, h.state);
    calendar::start(h.app, h.state);
    const auto answer = json::parse(dispatch_sync(h));
    const auto sent = wait_events(h, 4);
    std::this_thread::sleep_for(200ms); // the task now pauses: no fifth run
    const auto said = testing::internal::GetCapturedStderr();
    calendar::detail::set_client_hook({});

    EXPECT_FALSE(h.secrets->overlapped.load());
    EXPECT_EQ(h.secrets->reads.load(), 4); // one per run, the Google account's none
    EXPECT_EQ(h.sink->events().size(), 4u);
    ASSERT_TRUE(answer && answer->is_array() && answer->size() == 2) << said;
    EXPECT_EQ((*answer)[0]["state"], "unavailable");
    EXPECT_EQ((*answer)[1]["accountId"], ann.id);
    EXPECT_EQ((*answer)[1]["state"], "error");
    for (const auto& e : sent) {
        EXPECT_EQ(e.name, "mail://calendar-changed");
        EXPECT_EQ(e.payload["calendars"], *answer);
    }
    EXPECT_EQ((*answer)[0]["accountId"], google.id);
}

TEST(CalendarRuns, ARefusedEventLeavesTheStatuses) {
    tovik_test::DiskHarness h("calendar-runs");
    h.sink->refuse();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch_sync(h), "[]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "couldn't emit calendar-changed: the window is gone\n");
}

} // namespace

} // namespace calendar_sync_runs_test
