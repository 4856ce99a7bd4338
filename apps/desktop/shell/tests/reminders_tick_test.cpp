// One reminder check at a time on a store on disk, under a test zone and a test clock, with the notices
// shown on a mock notification daemon: each reminder moment raised once across consecutive checks,
// the last check recorded after the notices (a check whose write fails is repeated whole), reminders
// switched off, a clock set back, and an event stored after its reminder's moment.
#include <gtest/gtest.h>

#include <atomic>

#include "calendar_sync_support.hpp"
#include "mail_core/ical_tz.hpp"
#include "notification_bus.hpp"
#include "reminders/reminders.hpp"

namespace reminders_tick_test {

namespace {

using namespace tovik_mail_desktop_lib;
namespace ical = mail_core::ical;

constexpr std::int64_t NOW = 1'781'517'600; // 2026-06-15 10:00 UTC, 12:00 in Berlin

tovik_test::NotificationBus* bus = nullptr;
std::atomic<std::int64_t> clock_now{NOW};

std::string event(std::string_view title, std::int64_t start, std::string_view alarms) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:{}\r\n"
                       "DTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\nLOCATION: Room 1 \r\n{}END:VEVENT\r\n"
                       "END:VCALENDAR\r\n",
                       title, ical::utc_stamp(start), ical::utc_stamp(start + 3'600), title, alarms);
}
constexpr std::string_view ALARM_15 = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";

class RemindersTick : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bus = new tovik_test::NotificationBus();
        ical::set_local_zone_for_tests(ical::find_zone("Europe/Berlin"));
        reminders::set_clock_for_tests([] { return clock_now.load(); });
    }
    static void TearDownTestSuite() {
        reminders::set_clock_for_tests({});
        ical::set_local_zone_for_tests(std::nullopt);
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        if (!bus->missing().empty()) GTEST_SKIP() << "no notification bus: " << bus->missing();
        bus->clear();
        clock_now = NOW;
        const auto a = h.account("me@example.test", "pw");
        const auto cal = h.calendar(a, "https://localhost/me/work/");
        // Its 15-minute reminder falls due at NOW + 45.
        ASSERT_TRUE(h.state->store->put_calendar_event(cal.id, "/me/work/a.ics", std::nullopt,
                                                       event("Review", NOW + 15 * 60 + 45, ALARM_15)));
    }

    std::expected<void, AppError> tick_at(std::int64_t at) {
        clock_now = at;
        return reminders::tick(*h.app, *h.state);
    }
    std::optional<std::string> checked() { return *h.state->store->get_setting(reminders::CHECKED_KEY); }

    tovik_test::DiskHarness h{"reminders"};
};

TEST_F(RemindersTick, EachMomentIsRaisedOnceAcrossConsecutiveChecks) {
    for (std::int64_t at = NOW; at <= NOW + 150; at += 30) {
        ASSERT_TRUE(tick_at(at));
        EXPECT_EQ(checked(), fmt::format("{}", at));
    }
    const auto shown = bus->notices();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Tovik Mail");
    EXPECT_EQ(shown[0].title, "Review");
    EXPECT_EQ(shown[0].body, "In 15 minutes \u00b7 12:15\u201313:15 \u00b7 Room 1");
}

TEST_F(RemindersTick, AFailedWriteOfTheLastCheckRepeatsItsInterval) {
    ASSERT_TRUE(tick_at(NOW));
    h.sql("CREATE TRIGGER no_check BEFORE UPDATE ON settings WHEN NEW.key = 'reminders:checked' "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    testing::internal::CaptureStderr();
    const auto failed = tick_at(NOW + 60);
    const auto said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), error::STORAGE_MESSAGE);
    EXPECT_NE(said.find("database error: "), std::string::npos) << said;
    EXPECT_EQ(bus->notices().size(), 1u); // shown before the write failed
    EXPECT_EQ(checked(), fmt::format("{}", NOW));

    h.sql("DROP TRIGGER no_check;");
    ASSERT_TRUE(tick_at(NOW + 90));
    EXPECT_EQ(bus->notices().size(), 2u); // the same reminder again: the lesser harm
    ASSERT_TRUE(tick_at(NOW + 120));
    EXPECT_EQ(bus->notices().size(), 2u);
}

TEST_F(RemindersTick, SwitchedOffShowsNothingButTheCheckAdvances) {
    ASSERT_TRUE(h.state->store->set_setting("settings", R"({"eventReminders":false})"));
    ASSERT_TRUE(tick_at(NOW + 60));
    EXPECT_TRUE(bus->notices().empty());
    EXPECT_EQ(checked(), fmt::format("{}", NOW + 60));
    // Switched on again: what fell due meanwhile stays missed.
    ASSERT_TRUE(h.state->store->set_setting("settings", R"({"eventReminders":true})"));
    ASSERT_TRUE(tick_at(NOW + 90));
    EXPECT_TRUE(bus->notices().empty());
}

TEST_F(RemindersTick, AnEventThatReachesTheStoreAfterItsMomentIsRemindedOnce) {
    ASSERT_TRUE(tick_at(NOW + 60));
    ASSERT_TRUE(tick_at(NOW + 400));
    bus->clear();
    // Made elsewhere for 12:20 with its reminder at 12:05, before the last check, and synchronised in
    // after it.
    const auto cal = h.state->store->list_calendars().value().at(0);
    ASSERT_TRUE(h.state->store->put_calendar_event(cal.id, "/me/work/late.ics", std::nullopt,
                                                   event("Late", NOW + 20 * 60, ALARM_15), NOW + 500));
    ASSERT_TRUE(tick_at(NOW + 505));
    const auto shown = bus->notices();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Late");
    EXPECT_EQ(shown[0].body, "In 12 minutes \u00b7 12:20\u201313:20 \u00b7 Room 1");
    ASSERT_TRUE(tick_at(NOW + 535));
    EXPECT_EQ(bus->notices().size(), 1u) << "raised once";
}

TEST_F(RemindersTick, AClockSetBackLooksBackOneMinute) {
    ASSERT_TRUE(h.state->store->set_setting(reminders::CHECKED_KEY, fmt::format("{}", NOW + 3'600)));
    ASSERT_TRUE(tick_at(NOW + 100)); // the moment was 55 s ago
    EXPECT_EQ(bus->notices().size(), 1u);
    EXPECT_EQ(checked(), fmt::format("{}", NOW + 100));
}

} // namespace

} // namespace reminders_tick_test
