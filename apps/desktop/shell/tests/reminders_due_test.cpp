// The pure half of the reminders under a test zone: the checked interval from the stored value, the
// when-texts and their boundaries, clock times and bodies, local midnight across clock changes, and
// the scan of stored events (catch-up cap, exactly-once edges, declined instances, ended events, events
// that arrived after their moment).
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "mail_core/ical_tz.hpp"
#include "reminders/reminders.hpp"

namespace reminders_due_test {

namespace {

using namespace tovik_mail_desktop_lib;
namespace ical = mail_core::ical;
using reminders::Due;

constexpr std::int64_t NOW = 1'781'517'600; // 2026-06-15 10:00 UTC, 12:00 in Berlin
constexpr std::int64_t MIN = 60;
constexpr std::int64_t HOUR = 3'600;
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

ical::ZoneChoice zone(std::string_view name) {
    auto z = ical::find_zone(name);
    EXPECT_TRUE(z.has_value()) << name;
    return z;
}

// One timed event under the UID of its title, with one alarm per entry of `alarms` (minutes ahead).
std::string ics(std::string_view title, std::int64_t start, std::int64_t end,
                const std::vector<int>& alarms = {15}, std::string_view location = "",
                std::string_view extra = "", std::string_view after = "") {
    std::string lines;
    for (int m : alarms)
        lines += fmt::format("BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT{}M\r\nEND:VALARM\r\n", m);
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:{}\r\n"
                       "DTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\nLOCATION:{}\r\n{}{}END:VEVENT\r\n{}"
                       "END:VCALENDAR\r\n",
                       title, ical::utc_stamp(start), ical::utc_stamp(end), title, location, extra, lines,
                       after);
}

std::string all_day(std::string_view day, std::string_view next, int alarm) {
    return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:ad\r\n"
                       "DTSTART;VALUE=DATE:{}\r\nDTEND;VALUE=DATE:{}\r\nSUMMARY:Holiday\r\nBEGIN:VALARM\r\n"
                       "ACTION:DISPLAY\r\nTRIGGER:-PT{}M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       day, next, alarm);
}

const std::vector<mail_store::calendar::Calendar> CALENDARS{
    {"k1", "a1", "https://h/k1/", "Work", std::nullopt}};
std::vector<mail_store::accounts::Account> accounts() {
    mail_store::accounts::Account a;
    a.id = "a1";
    a.email = "me@example.test";
    return {a};
}

// The texts are stored as "id0", "id1", ...; `arrived` names those that reached the store since from.
std::vector<Due> scan(const std::vector<std::string>& texts, std::int64_t from, std::int64_t now = NOW,
                      std::unordered_set<std::string> arrived = {}) {
    std::vector<mail_store::calendar::StoredEvent> events;
    for (std::size_t i = 0; i < texts.size(); ++i)
        events.push_back(
            {fmt::format("id{}", i), "k1", fmt::format("/k1/{}.ics", i), std::nullopt, texts[i]});
    return reminders::due(events, CALENDARS, accounts(),
                          {from, now, zone("Europe/Berlin"), std::move(arrived)});
}

std::vector<std::string> titles(const std::vector<Due>& d) {
    std::vector<std::string> out;
    for (const auto& n : d) out.push_back(n.title);
    return out;
}

TEST(RemindersFrom, UnusableValuesLookBackOneMinuteAndTheCatchUpIsCapped) {
    struct Case {
        std::optional<std::string> stored;
        std::int64_t from;
    };
    const Case cases[] = {
        {std::nullopt, NOW - 60},
        {"letters", NOW - 60},
        {"+", NOW - 60},
        {"-", NOW - 60},
        {"", NOW - 60},
        {" 1781517000", NOW - 60},
        {"1781517000 ", NOW - 60},
        {"+-1781517000", NOW - 60},
        {"99999999999999999999", NOW - 60},
        {fmt::format("{}", NOW + 1), NOW - 60}, // the clock was set back
        {fmt::format("{}", NOW), NOW},
        {fmt::format("+{}", NOW - 3 * HOUR), NOW - 3 * HOUR},
        {fmt::format("{}", NOW - 2 * 86'400), NOW - 86'400},
        {"-5", NOW - 86'400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reminders::from_of(c.stored, NOW), c.from) << c.stored.value_or("(none)");
    // Saturating at the ends of the range.
    EXPECT_EQ(reminders::from_of(std::nullopt, I64_MIN + 10), I64_MIN);
    EXPECT_EQ(reminders::from_of(std::string("-9223372036854775808"), I64_MIN + 5), I64_MIN);
}

TEST(RemindersWhen, RaisedExactlyAtTheirMomentAndAtTheBoundaries) {
    struct Case {
        std::int64_t minutes;
        const char* text;
    };
    const Case at_moment[] = {{0, "Now"},
                              {1, "In 1 minute"},
                              {15, "In 15 minutes"},
                              {60, "In 1 hour"},
                              {90, "In 2 hours"},
                              {120, "In 2 hours"},
                              {1'440, "Tomorrow"},
                              {2'880, "In 2 days"},
                              {10'080, "In 7 days"},
                              {40'320, "In 28 days"}};
    for (const auto& c : at_moment)
        EXPECT_EQ(reminders::when_text(NOW + c.minutes * MIN, NOW), c.text) << c.minutes;
    EXPECT_EQ(reminders::when_text(NOW + 1'440 * MIN - 40, NOW), "In 24 hours");

    struct Lead {
        std::int64_t lead; // seconds, the 30 s included
        const char* text;
    };
    const Lead leads[] = {{59, "Now"},           {60, "In 1 minute"},      {119, "In 1 minute"},
                          {120, "In 2 minutes"}, {3'599, "In 59 minutes"}, {3'600, "In 1 hour"},
                          {5'399, "In 1 hour"},  {5'400, "In 2 hours"},    {86'399, "In 24 hours"},
                          {86'400, "Tomorrow"},  {172'799, "Tomorrow"},    {172'800, "In 2 days"}};
    for (const auto& c : leads) EXPECT_EQ(reminders::when_text(NOW + c.lead - 30, NOW), c.text) << c.lead;
    EXPECT_EQ(reminders::when_text(NOW - HOUR, NOW), "Now"); // already begun
    EXPECT_EQ(reminders::when_text(I64_MIN, I64_MAX), "Now");
    EXPECT_EQ(reminders::when_text(I64_MAX, I64_MIN),
              fmt::format("In {} days", (I64_MAX / 60 + 720) / 1'440));
}

TEST(RemindersText, ClockTimesBodiesAndTitles) {
    const auto berlin = zone("Europe/Berlin");
    ical::Occurrence o;
    o.title = "  Review  ";
    o.location = "  Room 4.1 ";
    // 09:00 to 10:00 in Berlin, reminded 15 minutes ahead.
    const std::int64_t start = NOW - 3 * HOUR, end = NOW - 2 * HOUR;
    EXPECT_EQ(reminders::compose(o, start, end, start - 15 * MIN, berlin),
              (Due{"Review", "In 15 minutes \u00b7 09:00\u201310:00 \u00b7 Room 4.1"}));
    o.location = "   ";
    o.title = " \t ";
    EXPECT_EQ(reminders::compose(o, start, start, start, berlin), (Due{"(No title)", "Now \u00b7 09:00"}));
    o.all_day = true;
    EXPECT_EQ(reminders::compose(o, start, end, start - 86'400, berlin).body, "Tomorrow \u00b7 all day");
    EXPECT_EQ(reminders::clock_time(berlin, I64_MAX), "");
    EXPECT_EQ(reminders::clock_time(zone("America/Havana"), 1'772'946'000), "01:00");
}

TEST(RemindersMidnight, LocalMidnightAcrossClockChanges) {
    struct Case {
        const char* zone;
        std::int64_t utc_midnight;
        std::int64_t local;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1'781'481'600, 1'781'481'600 - 2 * HOUR}, // summer
        {"Europe/Berlin", 1'774'742'400, 1'774'742'400 - HOUR},     // the day the clocks go forward
        {"Europe/Berlin", 1'774'828'800, 1'774'828'800 - 2 * HOUR}, // the day after
        {"America/Havana", 1'772'928'000, 1'772'928'000},           // midnight skipped: unchanged
        {"America/Havana", 1'793'491'200, 1'793'505'600},           // midnight twice: the earlier
        {"Europe/Berlin", I64_MAX, I64_MAX},                        // out of range: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(reminders::local_midnight(zone(c.zone), c.utc_midnight), c.local)
            << c.zone << " " << c.utc_midnight;
}

TEST(RemindersScan, TheIntervalIsOpenAtFromAndClosedAtNow) {
    // Moments 50 s and 70 s ago, with no usable last check (from = now - 60).
    const auto recent = ics("Recent", NOW + 15 * MIN - 50, NOW + HOUR);
    const auto older = ics("Older", NOW + 15 * MIN - 70, NOW + HOUR);
    EXPECT_EQ(titles(scan({recent, older}, NOW - 60)), std::vector<std::string>{"Recent"});
    // A moment equal to the previous check's now belongs to that check.
    const auto edge = ics("Edge", NOW + 15 * MIN - 30, NOW + 15 * MIN - 30 + HOUR);
    EXPECT_TRUE(scan({edge}, NOW - 30).empty());
    EXPECT_EQ(titles(scan({edge}, NOW - 31)), std::vector<std::string>{"Edge"});
    const auto exactly_now = ics("Exact", NOW + 15 * MIN, NOW + 15 * MIN + HOUR);
    EXPECT_EQ(scan({exactly_now}, NOW - 30).size(), 1u);
}

TEST(RemindersScan, CatchUpAfterAPause) {
    const auto soon = ics("Soon", NOW + 5 * MIN, NOW + HOUR);
    const auto running = ics("Running", NOW - 10 * MIN, NOW + HOUR);
    const auto over = ics("Over", NOW - 20 * MIN, NOW - MIN);
    const auto silent = ics("Silent", NOW + 5 * MIN, NOW + 5 * MIN + HOUR, {});
    const auto found = scan({soon, running, over, silent}, NOW - 3 * HOUR);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Due{"Soon", "In 5 minutes \u00b7 12:05\u201313:00"}));
    EXPECT_EQ(found[1], (Due{"Running", "Now \u00b7 11:50\u201313:00"}));
    // Two days away: the cap leaves a moment 25 hours ago out.
    const auto long_ago = ics("Long", NOW - 25 * HOUR + 15 * MIN, NOW + HOUR);
    EXPECT_TRUE(scan({long_ago}, reminders::from_of(fmt::format("{}", NOW - 2 * 86'400), NOW)).empty());
}

TEST(RemindersScan, AnEventThatArrivedAfterItsMomentIsRemindedWithinTheDay) {
    // Made elsewhere at 11:55 for 12:05 with a 15-minute reminder (11:50), synchronised in at 12:00.
    const auto soon = ics("Soon", NOW + 5 * MIN, NOW + HOUR);
    const auto running = ics("Running", NOW - 10 * MIN, NOW + HOUR);
    const auto over = ics("Over", NOW - 20 * MIN, NOW - MIN);
    const auto long_ago = ics("Long", NOW - 25 * HOUR + 15 * MIN, NOW + HOUR);
    const std::vector<std::string> texts{soon, running, over, long_ago};
    EXPECT_TRUE(scan(texts, NOW - 30).empty()) << "long known: their moments belong to earlier checks";
    const auto found = scan(texts, NOW - 30, NOW, {"id0", "id1", "id2", "id3"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Due{"Soon", "In 5 minutes \u00b7 12:05\u201313:00"}));
    EXPECT_EQ(found[1], (Due{"Running", "Now \u00b7 11:50\u201313:00"}));
    // Only the events that arrived are looked at further back.
    EXPECT_EQ(titles(scan(texts, NOW - 30, NOW, {"id1"})), std::vector<std::string>{"Running"});
}

TEST(RemindersScan, OneNoticePerOccurrenceAndCheck) {
    const auto two = ics("Two", NOW + 12 * MIN, NOW + 12 * MIN + HOUR, {10, 15});
    // Each moment in its own check...
    EXPECT_EQ(scan({two}, NOW - 3 * MIN - 30, NOW - 3 * MIN).size(), 1u); // the 15-minute one
    EXPECT_EQ(scan({two}, NOW + 2 * MIN - 30, NOW + 2 * MIN).size(), 1u); // the 10-minute one
    // ...and both in one check after a pause: one notice, for the first in the list (15 minutes).
    const auto both = scan({two}, NOW - 10 * MIN, NOW + 2 * MIN);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].body, "In 10 minutes \u00b7 12:12\u201313:12");
}

TEST(RemindersScan, DeclinedInstancesOfASeriesAndOtherCase) {
    // Daily at 12:15 Berlin; the instance of tomorrow is declined by the owner in other letter case.
    const std::int64_t first = NOW + 15 * MIN;
    const std::string override_ = fmt::format(
        "BEGIN:VEVENT\r\nUID:Daily\r\nRECURRENCE-ID:{}\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:Daily\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:ME@Example.Test\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
        "TRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n",
        ical::utc_stamp(first + 86'400), ical::utc_stamp(first + 86'400),
        ical::utc_stamp(first + 86'400 + HOUR));
    const auto series =
        ics("Daily", first, first + HOUR, {15}, "", "RRULE:FREQ=DAILY;COUNT=3\r\n", override_);
    for (int day = 0; day < 3; ++day) {
        const std::int64_t at = NOW + day * 86'400;
        EXPECT_EQ(scan({series}, at - 30, at).size(), day == 1 ? 0u : 1u) << day;
    }
    const auto tentative =
        ics("Maybe", first, first + HOUR, {15}, "", "ATTENDEE;PARTSTAT=TENTATIVE:mailto:me@example.test\r\n");
    const auto others = ics("Theirs", first, first + HOUR, {15}, "",
                            "ATTENDEE;PARTSTAT=DECLINED:mailto:you@example.test\r\n");
    EXPECT_EQ(titles(scan({tentative, others}, NOW - 30)), (std::vector<std::string>{"Maybe", "Theirs"}));
}

TEST(RemindersScan, AllDayEventsAtLocalMidnightAcrossTheClockChange) {
    // 2026-03-29 in Berlin begins at 23:00 UTC the day before; a day ahead is 2026-03-27 23:00 UTC.
    const auto holiday = all_day("20260329", "20260330", 1'440);
    const std::int64_t moment = 1'774'738'800 - 86'400;
    const auto raised = scan({holiday}, moment - 30 + 10, moment + 10);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], (Due{"Holiday", "Tomorrow \u00b7 all day"}));
    EXPECT_TRUE(scan({holiday}, moment, moment + 30).empty());
    // The day after the change begins at 22:00 UTC.
    const auto next = all_day("20260330", "20260331", 60);
    EXPECT_EQ(scan({next}, 1'774'821'600 - HOUR - 1, 1'774'821'600 - HOUR).size(), 1u);
    // A reminder further ahead than the look-ahead is never raised.
    const auto far = ics("Far", NOW + 30 * 86'400, NOW + 30 * 86'400 + HOUR, {30 * 1'440});
    EXPECT_TRUE(scan({far}, NOW - 30).empty());
    EXPECT_TRUE(scan({"not a calendar"}, NOW - 30).empty());
}

} // namespace

} // namespace reminders_due_test
