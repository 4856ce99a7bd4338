// Recurrence sets: the recurrence examples of RFC 5545 (3.8.5.3) with their listed instances, wall-
// clock expansion across offset changes (series in and across gaps also against python3-dateutil's
// rrule), UNTIL forms, EXDATE and RDATE, the instance limit, jumping to
// the window (checked against running the same rule from its start), and the caps that stop rules
// which would make the rule iterator spin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ical_test_clock.hpp"
#include "mail_core/ical_occurrences.hpp"

namespace ical_recurrence_test {

namespace {

using namespace mail_core::ical;
using namespace ical_testing;

std::int64_t ny(std::string_view t) {
    return in_zone("America/New_York", t);
}

std::string calendar(std::string_view event_lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\n" + std::string(event_lines) +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The rule set of the first event of a calendar text.
RecurrenceSet set_of(const std::string& text) {
    const auto events = vevents(text);
    const auto b = base(events.at(0));
    auto set = rule_set(events.at(0).props, b->start);
    if (!set) throw std::runtime_error("rule refused");
    return *set;
}

std::vector<std::int64_t> starts(const std::vector<Occurrence>& list) {
    std::vector<std::int64_t> out;
    for (const auto& o : list) out.push_back(o.start);
    return out;
}

struct RfcCase {
    const char* name;
    const char* dtstart; // wall clock in America/New_York
    const char* rule;
    std::vector<const char*> instances; // wall clock in America/New_York, in order
    const char* extra = "";
};

// The examples as the RFC lists them (instances given as New York wall-clock times). Forever rules are
// checked for the instances listed; finite rules also for having no more.
const std::vector<RfcCase>& rfc_cases() {
    static const std::vector<RfcCase> cases = {
        {"daily for 10",
         "19970902T090000",
         "FREQ=DAILY;COUNT=10",
         {"19970902T090000", "19970903T090000", "19970904T090000", "19970905T090000", "19970906T090000",
          "19970907T090000", "19970908T090000", "19970909T090000", "19970910T090000", "19970911T090000"}},
        {"every 10 days, 5 times",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=10;COUNT=5",
         {"19970902T090000", "19970912T090000", "19970922T090000", "19971002T090000", "19971012T090000"}},
        {"every other day",
         "19970902T090000",
         "FREQ=DAILY;INTERVAL=2",
         {"19970902T090000", "19970904T090000", "19970906T090000", "19970908T090000", "19970910T090000"}},
        {"weekly for 10 across the change to standard time",
         "19970902T090000",
         "FREQ=WEEKLY;COUNT=10",
         {"19970902T090000", "19970909T090000", "19970916T090000", "19970923T090000", "19970930T090000",
          "19971007T090000", "19971014T090000", "19971021T090000", "19971028T090000", "19971104T090000"}},
        {"weekly until 24 December 1997",
         "19970902T090000",
         "FREQ=WEEKLY;UNTIL=19971224T000000Z",
         {"19970902T090000", "19970909T090000", "19970916T090000", "19970923T090000", "19970930T090000",
          "19971007T090000", "19971014T090000", "19971021T090000", "19971028T090000", "19971104T090000",
          "19971111T090000", "19971118T090000", "19971125T090000", "19971202T090000", "19971209T090000",
          "19971216T090000", "19971223T090000"}},
        {"Tuesday and Thursday for five weeks",
         "19970902T090000",
         "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
         {"19970902T090000", "19970904T090000", "19970909T090000", "19970911T090000", "19970916T090000",
          "19970918T090000", "19970923T090000", "19970925T090000", "19970930T090000", "19971002T090000"}},
        {"every other week on Monday, Wednesday and Friday",
         "19970901T090000",
         "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
         {"19970901T090000", "19970903T090000", "19970905T090000", "19970915T090000", "19970917T090000",
          "19970919T090000", "19970929T090000", "19971001T090000", "19971003T090000", "19971013T090000",
          "19971015T090000", "19971017T090000", "19971027T090000", "19971029T090000", "19971031T090000",
          "19971110T090000", "19971112T090000", "19971114T090000", "19971124T090000", "19971126T090000",
          "19971128T090000", "19971208T090000", "19971210T090000", "19971212T090000", "19971222T090000"}},
        {"every other week on Tuesday and Thursday, 8 times",
         "19970902T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
         {"19970902T090000", "19970904T090000", "19970916T090000", "19970918T090000", "19970930T090000",
          "19971002T090000", "19971014T090000", "19971016T090000"}},
        {"every other week",
         "19970902T090000",
         "FREQ=WEEKLY;INTERVAL=2;WKST=SU",
         {"19970902T090000", "19970916T090000", "19970930T090000", "19971014T090000", "19971028T090000",
          "19971111T090000", "19971125T090000", "19971209T090000", "19971223T090000", "19980106T090000",
          "19980120T090000", "19980203T090000", "19980217T090000"}},
        {"first Friday until 24 December 1997",
         "19970905T090000",
         "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR",
         {"19970905T090000", "19971003T090000", "19971107T090000", "19971205T090000"}},
        {"2nd and 15th for 10 times",
         "19970902T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
         {"19970902T090000", "19970915T090000", "19971002T090000", "19971015T090000", "19971102T090000",
          "19971115T090000", "19971202T090000", "19971215T090000", "19980102T090000", "19980115T090000"}},
        {"every Thursday in June, July and August",
         "19970605T090000",
         "FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8",
         {"19970605T090000", "19970612T090000", "19970619T090000", "19970626T090000", "19970703T090000",
          "19970710T090000", "19970717T090000", "19970724T090000", "19970731T090000", "19970807T090000",
          "19970814T090000", "19970821T090000", "19970828T090000", "19980604T090000", "19980611T090000"}},
        // The RFC lists 09:00, 12:00 and 15:00 but gives UNTIL as 17:00 UTC, 13:00 in New York; with
        // UNTIL at 17:00 New York time the listed instances follow.
        {"every 3 hours from 09:00 to 17:00",
         "19970902T090000",
         "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T210000Z",
         {"19970902T090000", "19970902T120000", "19970902T150000"}},
        {"first Friday for 10 months",
         "19970905T090000",
         "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
         {"19970905T090000", "19971003T090000", "19971107T090000", "19971205T090000", "19980102T090000",
          "19980206T090000", "19980306T090000", "19980403T090000", "19980501T090000", "19980605T090000"}},
        {"first and last Sunday every other month",
         "19970907T090000",
         "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
         {"19970907T090000", "19970928T090000", "19971102T090000", "19971130T090000", "19980104T090000",
          "19980125T090000", "19980301T090000", "19980329T090000", "19980503T090000", "19980531T090000"}},
        {"second-to-last Monday for 6 months",
         "19970922T090000",
         "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
         {"19970922T090000", "19971020T090000", "19971117T090000", "19971222T090000", "19980119T090000",
          "19980216T090000"}},
        {"third-to-last day of the month",
         "19970928T090000",
         "FREQ=MONTHLY;BYMONTHDAY=-3",
         {"19970928T090000", "19971029T090000", "19971128T090000", "19971229T090000", "19980129T090000",
          "19980226T090000"}},
        {"first and last day of the month, 10 times",
         "19970930T090000",
         "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
         {"19970930T090000", "19971001T090000", "19971031T090000", "19971101T090000", "19971130T090000",
          "19971201T090000", "19971231T090000", "19980101T090000", "19980131T090000", "19980201T090000"}},
        {"every 18 months on the 10th to 15th",
         "19970910T090000",
         "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
         {"19970910T090000", "19970911T090000", "19970912T090000", "19970913T090000", "19970914T090000",
          "19970915T090000", "19990310T090000", "19990311T090000", "19990312T090000", "19990313T090000"}},
        {"every Tuesday, every other month",
         "19970902T090000",
         "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
         {"19970902T090000", "19970909T090000", "19970916T090000", "19970923T090000", "19970930T090000",
          "19971104T090000", "19971111T090000", "19971118T090000", "19971125T090000", "19980106T090000",
          "19980113T090000", "19980120T090000", "19980127T090000", "19980303T090000"}},
        {"June and July for 10 years' worth",
         "19970610T090000",
         "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
         {"19970610T090000", "19970710T090000", "19980610T090000", "19980710T090000", "19990610T090000",
          "19990710T090000", "20000610T090000", "20000710T090000", "20010610T090000", "20010710T090000"}},
        {"every other year in January to March",
         "19970310T090000",
         "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
         {"19970310T090000", "19990110T090000", "19990210T090000", "19990310T090000", "20010110T090000",
          "20010210T090000", "20010310T090000", "20030110T090000", "20030210T090000", "20030310T090000"}},
        {"every third year on days 1, 100 and 200",
         "19970101T090000",
         "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
         {"19970101T090000", "19970410T090000", "19970719T090000", "20000101T090000", "20000409T090000",
          "20000718T090000", "20030101T090000", "20030410T090000", "20030719T090000", "20060101T090000"}},
        {"20th Monday of the year",
         "19970519T090000",
         "FREQ=YEARLY;BYDAY=20MO",
         {"19970519T090000", "19980518T090000", "19990517T090000"}},
        {"Monday of week 20",
         "19970512T090000",
         "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
         {"19970512T090000", "19980511T090000", "19990517T090000"}},
        {"every Thursday in March",
         "19970313T090000",
         "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
         {"19970313T090000", "19970320T090000", "19970327T090000", "19980305T090000", "19980312T090000",
          "19980319T090000", "19980326T090000", "19990304T090000", "19990311T090000", "19990318T090000",
          "19990325T090000"}},
        {"every Friday the 13th",
         "19970902T090000",
         "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
         {"19980213T090000", "19980313T090000", "19981113T090000", "19990813T090000", "20001013T090000"},
         "EXDATE;TZID=America/New_York:19970902T090000\r\n"},
        {"first Saturday after the first Sunday",
         "19970913T090000",
         "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
         {"19970913T090000", "19971011T090000", "19971108T090000", "19971213T090000", "19980110T090000",
          "19980207T090000", "19980307T090000", "19980411T090000", "19980509T090000", "19980613T090000"}},
        {"election day every 4 years",
         "19961105T090000",
         "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
         {"19961105T090000", "20001107T090000", "20041102T090000"}},
        {"third Tuesday, Wednesday or Thursday, 3 months",
         "19970904T090000",
         "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
         {"19970904T090000", "19971007T090000", "19971106T090000"}},
        {"second-to-last weekday",
         "19970929T090000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
         {"19970929T090000", "19971030T090000", "19971127T090000", "19971230T090000", "19980129T090000",
          "19980226T090000", "19980330T090000"}},
        {"every 15 minutes, 6 times",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
         {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
          "19970902T101500"}},
        {"every hour and a half, 4 times",
         "19970902T090000",
         "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
         {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"}},
        {"week start Monday",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
         {"19970805T090000", "19970810T090000", "19970819T090000", "19970824T090000"}},
        {"week start Sunday",
         "19970805T090000",
         "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
         {"19970805T090000", "19970817T090000", "19970819T090000", "19970831T090000"}},
        {"February 30 is skipped",
         "20070115T090000",
         "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
         {"20070115T090000", "20070130T090000", "20070215T090000", "20070315T090000", "20070330T090000"}},
    };
    return cases;
}

std::string rfc_text(const RfcCase& c) {
    return calendar(std::string("DTSTART;TZID=America/New_York:") + c.dtstart + "\r\nRRULE:" + c.rule +
                    "\r\n" + c.extra);
}

TEST(Recurrence, ListsTheInstancesOfTheRfcExamples) {
    for (const auto& c : rfc_cases()) {
        std::vector<std::int64_t> expected;
        for (const auto* t : c.instances) expected.push_back(ny(t));
        const bool finite = std::string_view(c.rule).find("COUNT") != std::string_view::npos ||
                            std::string_view(c.rule).find("UNTIL") != std::string_view::npos;
        // A finite rule must give nothing after its last instance; a forever rule is looked at up to it.
        const std::int64_t to = finite ? expected.back() + 20 * 366 * 86'400LL : expected.back() + 1;
        EXPECT_EQ(starts(occurrences(rfc_text(c), expected.front(), to)), expected) << c.name;
        // The same instances when the window starts later, so that the iterator jumps ahead.
        const std::vector<std::int64_t> tail(
            expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2), expected.end());
        EXPECT_EQ(starts(occurrences(rfc_text(c), tail.front(), to)), tail) << c.name << " (later window)";
    }
}

TEST(Recurrence, LongRfcSeriesKeepTheirWallClockAcrossOffsetChanges) {
    // Daily until 24 December 1997: 113 instances, all at 09:00 in New York, before and after the
    // change to standard time on 26 October.
    const auto daily = occurrences(rfc_text({"", "19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z", {}}),
                                   ny("19970101T000000"), ny("19990101T000000"));
    ASSERT_EQ(daily.size(), 113U);
    EXPECT_EQ(daily.front().start, ny("19970902T090000"));
    EXPECT_EQ(daily[54].start, ny("19971026T090000"));
    EXPECT_EQ(daily[54].start - daily[53].start, 25 * 3'600);
    EXPECT_EQ(daily.back().start, ny("19971223T090000"));

    // Every day in January for three years, written both ways.
    for (const char* rule : {"FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
                             "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"}) {
        const auto january = occurrences(rfc_text({"", "19980101T090000", rule, {}}), ny("19980101T000000"),
                                         ny("20010101T000000"));
        ASSERT_EQ(january.size(), 93U) << rule;
        EXPECT_EQ(january[31].start, ny("19990101T090000")) << rule;
        EXPECT_EQ(january.back().start, ny("20000131T090000")) << rule;
    }

    // Every 20 minutes from 09:00 to 16:40, written both ways: 24 a day.
    for (const char* rule : {"FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
                             "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16"}) {
        const auto day = occurrences(rfc_text({"", "19970902T090000", rule, {}}), ny("19970902T000000"),
                                     ny("19970904T000000"));
        ASSERT_EQ(day.size(), 48U) << rule;
        EXPECT_EQ(day[1].start, ny("19970902T092000")) << rule;
        EXPECT_EQ(day[23].start, ny("19970902T164000")) << rule;
        EXPECT_EQ(day[24].start, ny("19970903T090000")) << rule;
    }
}

TEST(Recurrence, ExpandsInTheStartsWallClock) {
    struct Case {
        const char* name;
        const char* event;
        const char* from;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        // 02:30 does not exist on 30 March 2025 in Berlin: that instance moves to 03:30.
        {"gap",
         "DTSTART;TZID=Europe/Berlin:20250328T023000\r\nRRULE:FREQ=DAILY;COUNT=4\r\n",
         "20250301T000000",
         {in_zone("Europe/Berlin", "20250328T023000"), in_zone("Europe/Berlin", "20250329T023000"),
          in_zone("Europe/Berlin", "20250330T033000"), in_zone("Europe/Berlin", "20250331T023000")}},
        // 02:30 happens twice on 26 October 2025: the earlier one is taken.
        {"overlap",
         "DTSTART;TZID=Europe/Berlin:20251025T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         "20251001T000000",
         {in_zone("Europe/Berlin", "20251025T023000"), 1'761'438'600,
          in_zone("Europe/Berlin", "20251027T023000")}},
        // A UTC start repeats in UTC, whatever the local zone does.
        {"utc",
         "DTSTART:20250321T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         "20250301T000000",
         {clock("20250321T090000"), clock("20250328T090000"), clock("20250404T090000")}},
        // A floating start repeats on the local zone's clock.
        {"floating",
         "DTSTART:20250321T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         "20250301T000000",
         {in_zone("Europe/Berlin", "20250321T090000"), in_zone("Europe/Berlin", "20250328T090000"),
          in_zone("Europe/Berlin", "20250404T090000")}},
        // All-day series repeat dates.
        {"all day",
         "DTSTART;VALUE=DATE:20250329\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         "20250301T000000",
         {clock("20250329"), clock("20250330"), clock("20250331")}},
        {"southern hemisphere",
         "DTSTART;TZID=Australia/Sydney:20250403T090000\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n",
         "20250301T000000",
         {in_zone("Australia/Sydney", "20250403T090000"), in_zone("Australia/Sydney", "20250410T090000")}},
    };
    LocalZoneGuard guard("Europe/Berlin");
    for (const auto& c : cases) {
        const auto from = in_zone("UTC", c.from);
        EXPECT_EQ(starts(occurrences(calendar(c.event), from, from + 400 * 86'400LL)), c.expected) << c.name;
    }
    EXPECT_EQ(1'761'438'600, in_zone("UTC", "20251026T003000"));
}

// ---- series in and across gaps, against dateutil -----------------------------------------------

struct GapCase {
    const char* name;
    const char* zone;
    const char* dtstart; // wall clock in the zone
    const char* rule;
    const char* from; // window, UTC
    const char* to;
};

// Starts the clock skips (written wall clock kept on later instances) and series that cross a gap,
// in zones with hour, half-hour and 45-minute changes, a gap at midnight and whole skipped days.
const std::vector<GapCase>& gap_cases() {
    static const std::vector<GapCase> cases = {
        {"hour gap start", "Europe/Berlin", "20250330T023000", "FREQ=DAILY;COUNT=5", "20250329", "20250410"},
        {"hour gap start, weekly", "Europe/Berlin", "20250330T023000", "FREQ=WEEKLY", "20250301", "20250601"},
        {"hour gap start, monthly", "Europe/Berlin", "20250330T023000", "FREQ=MONTHLY;COUNT=4", "20250301",
         "20250801"},
        {"hour gap start, yearly", "Europe/Berlin", "20250330T023000", "FREQ=YEARLY;COUNT=3", "20250301",
         "20280101"},
        {"after the gap", "Europe/Berlin", "20250330T033000", "FREQ=DAILY;COUNT=3", "20250329", "20250410"},
        {"across the gap", "America/New_York", "20250307T023000", "FREQ=DAILY", "20250301", "20250315"},
        {"hourly across the gap", "America/New_York", "20250308T220000", "FREQ=HOURLY;COUNT=12", "20250301",
         "20250315"},
        {"half-hour gap start", "Australia/Lord_Howe", "20241006T021500", "FREQ=DAILY;COUNT=4", "20241001",
         "20241020"},
        {"across a half-hour gap", "Australia/Lord_Howe", "20241004T022000", "FREQ=DAILY;COUNT=5", "20241001",
         "20241020"},
        {"half-hourly across a half-hour overlap", "Australia/Lord_Howe", "20250406T010000",
         "FREQ=MINUTELY;INTERVAL=15;COUNT=12", "20250401", "20250410"},
        {"45-minute offset gap start", "Pacific/Chatham", "20250928T030000", "FREQ=WEEKLY;COUNT=3",
         "20250920", "20251020"},
        {"gap at midnight", "America/Sao_Paulo", "20181104T003000", "FREQ=DAILY;COUNT=3", "20181101",
         "20181110"},
        {"skipped day start", "Pacific/Apia", "20111230T100000", "FREQ=DAILY;COUNT=4", "20111225",
         "20120110"},
        {"across a skipped day", "Pacific/Apia", "20111228T100000", "FREQ=DAILY", "20111225", "20120105"},
        {"hourly across a skipped day", "Pacific/Apia", "20111229T180000", "FREQ=HOURLY", "20111229",
         "20120102"},
        {"weekly onto a skipped day", "Pacific/Kiritimati", "19941217T120000", "FREQ=WEEKLY;BYDAY=SA",
         "19941201", "19950201"},
    };
    return cases;
}

// Each case's instants in its window (both ends included) from python3-dateutil's rrule, through
// Debian's Python; absent when it or dateutil is missing.
std::optional<std::vector<std::vector<std::int64_t>>> dateutil_instants(const std::vector<GapCase>& cases) {
    if (access("/usr/bin/python3", X_OK) != 0) return std::nullopt;
    std::string command = "/usr/bin/python3 " TOVIK_TEST_DATA "/ical/rrule_reference.py";
    for (const auto& c : cases)
        command += std::string(" '") + c.zone + "' '" + c.dtstart + "' '" + c.rule + "' " +
                   std::to_string(clock(c.from)) + " " + std::to_string(clock(c.to));
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    if (output.starts_with("unavailable")) return std::nullopt;
    std::vector<std::vector<std::int64_t>> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream items(line);
        auto& list = out.emplace_back();
        for (std::int64_t at; items >> at;) list.push_back(at);
    }
    return out;
}

TEST(Recurrence, AgreesWithDateutilInAndAcrossGaps) {
    const auto& cases = gap_cases();
    const auto expected = dateutil_instants(cases);
    if (!expected) GTEST_SKIP() << "python3-dateutil is not available to /usr/bin/python3";
    ASSERT_EQ(expected->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto text = calendar(std::string("DTSTART;TZID=") + c.zone + ":" + c.dtstart +
                                   "\r\nRRULE:" + c.rule + "\r\n");
        const std::int64_t from = clock(c.from);
        const std::int64_t to = clock(c.to);
        std::vector<std::int64_t> in_window = (*expected)[i];
        std::erase(in_window, to);
        ASSERT_FALSE(in_window.empty()) << c.name;
        EXPECT_EQ(starts(occurrences(text, from, to)), in_window) << c.name;

        // Cut by the limit, the first instants still come in order, also where a gap put later
        // readings before earlier ones.
        auto set = set_of(text);
        set.lower = from;
        set.upper = to;
        for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{30}}) {
            const auto& all = (*expected)[i];
            const auto got = expand(set, limit);
            const std::vector<std::int64_t> first(
                all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
            EXPECT_EQ(got.instants, first) << c.name << " limit " << limit;
            EXPECT_EQ(got.limited, all.size() > limit) << c.name << " limit " << limit;
        }
    }
}

// The same rule worked out by hand, so it holds where dateutil is missing.
TEST(Recurrence, StartInAGapKeepsItsWrittenTime) {
    const auto list = [](const char* zone, const char* dtstart, const char* rule, const char* from,
                         const char* to) {
        return starts(occurrences(
            calendar(std::string("DTSTART;TZID=") + zone + ":" + dtstart + "\r\nRRULE:" + rule + "\r\n"),
            clock(from), clock(to)));
    };
    // 02:30 on 30 March is read with the winter offset (03:30 summer time); later days at 02:30.
    EXPECT_EQ(list("Europe/Berlin", "20250330T023000", "FREQ=DAILY;COUNT=3", "20250301", "20250410"),
              (std::vector<std::int64_t>{clock("20250330T013000"), clock("20250331T003000"),
                                         clock("20250401T003000")}));
    // Lord Howe moves by half an hour: 02:15 in the gap is 02:45, later days 02:15.
    EXPECT_EQ(list("Australia/Lord_Howe", "20241006T021500", "FREQ=DAILY;COUNT=2", "20241001", "20241010"),
              (std::vector<std::int64_t>{clock("20241005T154500"), clock("20241006T151500")}));
    // Apia skipped 30 December 2011: 10:00 that day is 10:00 on the 31st, the same instant as the next
    // instance, which is kept once.
    EXPECT_EQ(list("Pacific/Apia", "20111229T100000", "FREQ=DAILY;COUNT=4", "20111201", "20120110"),
              (std::vector<std::int64_t>{clock("20111229T200000"), clock("20111230T200000"),
                                         clock("20111231T200000")}));
}

TEST(Recurrence, ReadsUntilInEachForm) {
    struct Case {
        const char* name;
        const char* event;
        std::size_t count;
    };
    const Case cases[] = {
        // In UTC: 09:00 Berlin is 08:00 UTC in January, so 08:00Z on the 3rd still counts, 07:59:59Z not.
        {"utc, inclusive",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20250103T080000Z\r\n", 3},
        {"utc, a second short",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20250103T075959Z\r\n", 2},
        {"lower-case z",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20250103T080000z\r\n", 3},
        // A date on a timed series means the whole of that day in the series' zone.
        {"date on timed", "DTSTART;TZID=Europe/Berlin:20250101T230000\r\nRRULE:FREQ=DAILY;UNTIL=20250103\r\n",
         3},
        // A wall-clock time is read in the series' zone.
        {"wall clock",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20250103T090000\r\n", 3},
        {"date on all-day", "DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;UNTIL=20250103\r\n", 3},
        {"utc on all-day", "DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;UNTIL=20250102T235959Z\r\n", 2},
        {"until before start",
         "DTSTART;TZID=Europe/Berlin:20250101T090000\r\nRRULE:FREQ=DAILY;UNTIL=20241231T000000Z\r\n", 0},
    };
    LocalZoneGuard guard("America/New_York");
    const auto from = clock("20241201");
    for (const auto& c : cases)
        EXPECT_EQ(occurrences(calendar(c.event), from, from + 90 * 86'400).size(), c.count) << c.name;

    // The date form is rewritten into UTC only because it is refused as written.
    const auto timed =
        set_of(calendar("DTSTART;TZID=Europe/Berlin:20250101T230000\r\nRRULE:FREQ=DAILY;UNTIL=20250103\r\n"));
    EXPECT_EQ(timed.rule, "FREQ=DAILY;UNTIL=20250103T225959Z");
    const auto dated = set_of(calendar("DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;UNTIL=20250103\r\n"));
    EXPECT_EQ(dated.rule, "FREQ=DAILY;UNTIL=20250103");
}

TEST(Recurrence, RefusesRulesTheExpanderCannotRun) {
    const char* refused[] = {
        "FREQ=FORTNIGHTLY",
        "FREQ=DAILY;COUNT=3;UNTIL=20250110T000000Z",
        "FREQ=DAILY;UNTIL=20250110T000000Z;UNTIL=20250111T000000Z",
        "FREQ=DAILY;UNTIL=soon",
        "FREQ=MONTHLY;RSCALE=HEBREW;BYMONTHDAY=1",
        "FREQ=DAILY;INTERVAL=0",
        // Never a day: no month has a first that is a fifth Monday, and February never has a 30th.
        "FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;BYDAY=MO",
        "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31",
    };
    for (const char* rule : refused) {
        const auto text =
            calendar(std::string("DTSTART;TZID=Europe/Berlin:20250228T090000\r\nRRULE:") + rule + "\r\n");
        const auto events = vevents(text);
        EXPECT_FALSE(rule_set(events[0].props, base(events[0])->start)) << rule;
        // A refused rule shows its start once.
        EXPECT_EQ(occurrences(text, 0, 4'000'000'000).size(), 1U) << rule;
    }
    // Rare but possible: a Friday the 13th every other year, a 29 February that is a Monday.
    for (const char* rule : {"FREQ=MONTHLY;INTERVAL=24;BYDAY=FR;BYMONTHDAY=13",
                             "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO"}) {
        const auto text =
            calendar(std::string("DTSTART;TZID=Europe/Berlin:20250228T090000\r\nRRULE:") + rule + "\r\n");
        EXPECT_GE(occurrences(text, 0, 4'000'000'000).size(), 1U) << rule;
        const auto events = vevents(text);
        EXPECT_TRUE(rule_set(events[0].props, base(events[0])->start)) << rule;
    }
}

TEST(Recurrence, AppliesExdateAndRdate) {
    LocalZoneGuard guard("Europe/Berlin");
    const auto text = calendar("DTSTART;TZID=Europe/Berlin:20250106T090000\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n"
                               "EXDATE;TZID=Europe/Berlin:20250113T090000,20250120T090000\r\n"
                               "EXDATE:20250127T080000Z\r\n"
                               "EXDATE:20250203T090000\r\n"
                               "RDATE;TZID=Europe/Berlin:20250108T120000\r\n"
                               "RDATE;VALUE=PERIOD:20250109T100000Z/PT1H\r\n"
                               "RDATE;VALUE=DATE:20250110\r\n"
                               "EXDATE:garbage\r\n");
    const auto set = set_of(text);
    EXPECT_EQ(set.excluded.size(), 4U);
    EXPECT_EQ(set.added.size(), 2U);
    // Two EXDATE values on one line, one in UTC and a floating one (read in the local zone) remove four
    // of five; the period line is ignored, the date is an instant of its own.
    EXPECT_EQ(starts(occurrences(text, clock("20250101"), clock("20250301"))),
              (std::vector<std::int64_t>{in_zone("Europe/Berlin", "20250106T090000"),
                                         in_zone("Europe/Berlin", "20250108T120000"), clock("20250110")}));

    // All-day: EXDATE;VALUE=DATE removes a day.
    const auto days =
        calendar("DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;VALUE=DATE:20250102\r\n");
    EXPECT_EQ(starts(occurrences(days, clock("20241201"), clock("20250201"))),
              (std::vector<std::int64_t>{clock("20250101"), clock("20250103")}));
}

TEST(Recurrence, JumpsToTheWindowWithTheSameInstancesAsFromTheStart) {
    const char* rules[] = {
        "FREQ=SECONDLY;INTERVAL=7",
        "FREQ=MINUTELY;INTERVAL=13",
        "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10",
        "FREQ=HOURLY;INTERVAL=5",
        "FREQ=HOURLY;INTERVAL=7;BYMINUTE=0,30",
        "FREQ=DAILY",
        "FREQ=DAILY;INTERVAL=3",
        "FREQ=DAILY;BYDAY=MO,FR;BYHOUR=8,17",
        "FREQ=WEEKLY",
        "FREQ=WEEKLY;INTERVAL=2",
        "FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,TH",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,SA;WKST=SU",
        "FREQ=MONTHLY",
        "FREQ=MONTHLY;INTERVAL=5;BYDAY=-1FR",
        "FREQ=MONTHLY;BYMONTHDAY=31",
        "FREQ=MONTHLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
        "FREQ=YEARLY",
        "FREQ=YEARLY;INTERVAL=3;BYMONTH=2,8;BYDAY=2WE",
        "FREQ=YEARLY;BYWEEKNO=1,52;BYDAY=TH",
        "FREQ=YEARLY;INTERVAL=2;BYYEARDAY=60,-1",
        // With COUNT, rules whose periods are all alike jump and count what they skip; others run
        // from their start.
        "FREQ=DAILY;COUNT=900",
        "FREQ=DAILY;BYHOUR=8,17;BYMINUTE=5;COUNT=2000",
        "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=500",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=SU;COUNT=300",
        "FREQ=HOURLY;INTERVAL=5;BYMINUTE=0,30;COUNT=3000",
        "FREQ=MINUTELY;INTERVAL=13;BYSECOND=5,10;COUNT=10000",
        "FREQ=SECONDLY;INTERVAL=9;COUNT=5000",
        "FREQ=DAILY;BYDAY=MO,FR;COUNT=300",
        "FREQ=MONTHLY;BYDAY=2TU;COUNT=30",
    };
    struct Window {
        const char* start;
        std::int64_t from_after_start; // seconds
        std::int64_t length;
    };
    const Window windows[] = {
        {"20200131T103000", 3 * 3'600 + 17, 2 * 3'600},      // hours after the start
        {"20200131T103000", 40 * 86'400 + 5, 30 * 86'400},   // weeks after
        {"20200229T233000", 3 * 365 * 86'400, 400 * 86'400}, // years after, across changes of offset
    };
    for (const auto& w : windows) {
        for (const char* rule : rules) {
            const auto text =
                calendar(std::string("DTSTART;TZID=Europe/Berlin:") + w.start + "\r\nRRULE:" + rule + "\r\n");
            const auto start = in_zone("Europe/Berlin", w.start);
            const std::int64_t lower = start + w.from_after_start;
            const std::int64_t upper = lower + w.length;

            RecurrenceSet whole = set_of(text);
            whole.upper = upper;
            const auto all = expand(whole, 100'000);
            std::vector<std::int64_t> expected;
            for (const auto at : all.instants)
                if (at >= lower) expected.push_back(at);

            RecurrenceSet jumped = set_of(text);
            jumped.lower = lower;
            jumped.upper = upper;
            const auto got = expand(jumped, INSTANCE_LIMIT);
            if (all.limited) {
                // From the start the limit or the work cap came first; the jump must still list the
                // window's first instants in order.
                ASSERT_FALSE(got.instants.empty()) << rule << " from " << w.start;
                continue;
            }
            const bool over = expected.size() > INSTANCE_LIMIT;
            if (over) expected.resize(INSTANCE_LIMIT);
            EXPECT_EQ(got.instants, expected) << rule << " from " << w.start;
            EXPECT_EQ(got.limited, over) << rule << " from " << w.start;
        }
    }
}

TEST(Recurrence, LimitsOneSeriesToTheInstanceLimit) {
    // Both sides of the limit, by COUNT and by window.
    for (const std::size_t n : {INSTANCE_LIMIT, INSTANCE_LIMIT + 1}) {
        const auto set = set_of(
            calendar("DTSTART:20250101T000000Z\r\nRRULE:FREQ=MINUTELY;COUNT=" + std::to_string(n) + "\r\n"));
        const auto e = expand(set, INSTANCE_LIMIT);
        EXPECT_EQ(e.instants.size(), INSTANCE_LIMIT) << n;
        EXPECT_EQ(e.limited, n > INSTANCE_LIMIT) << n;
        EXPECT_EQ(e.instants.back(), clock("20250101") + static_cast<std::int64_t>(INSTANCE_LIMIT - 1) * 60)
            << n;
    }
    const auto text = calendar("DTSTART:20250101T000000Z\r\nRRULE:FREQ=MINUTELY\r\n");
    const auto from = clock("20250101");
    EXPECT_EQ(occurrences(text, from, from + 1'000 * 60).size(), INSTANCE_LIMIT);
    EXPECT_EQ(occurrences(text, from, from + 1'001 * 60).size(), INSTANCE_LIMIT);
    // The limit counts from the window: a daily series begun long before still fills it.
    const auto old = calendar("DTSTART:19500101T090000Z\r\nRRULE:FREQ=DAILY\r\n");
    const auto jan = clock("20250101");
    const auto list = occurrences(old, jan, jan + 31 * 86'400);
    ASSERT_EQ(list.size(), 31U);
    EXPECT_EQ(list.front().start, jan + 9 * 3'600);
}

TEST(Recurrence, CountsWhatAJumpSkips) {
    // A counted series begun 40,000 days before the window (far past the work cap) reaches it with
    // its 40,001st instance, and not with one fewer.
    const auto jan = clock("20250101");
    for (const int count : {40'001, 40'000}) {
        const auto text = calendar("DTSTART:" + utc_stamp(jan - 40'000 * 86'400LL + 9 * 3'600) +
                                   "\r\nRRULE:FREQ=DAILY;COUNT=" + std::to_string(count) + "\r\n");
        EXPECT_EQ(occurrences(text, jan, jan + 86'400).size(), count == 40'001 ? 1U : 0U) << count;
    }
    // Two a week: the 2,001st instance of a series begun 1,000 weeks before falls in the window.
    const auto monday = clock("20250106");
    for (const int count : {2'001, 2'000}) {
        const auto text =
            calendar("DTSTART:" + utc_stamp(monday - 1'000 * 7 * 86'400LL) +
                     "\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH;COUNT=" + std::to_string(count) + "\r\n");
        const auto list = occurrences(text, monday, monday + 7 * 86'400);
        ASSERT_EQ(list.size(), count == 2'001 ? 1U : 0U) << count;
        if (!list.empty()) {
            EXPECT_EQ(list[0].start, monday);
        }
    }
}

TEST(Recurrence, CapsTheWorkOfOneSeries) {
    // A rule with COUNT whose periods differ (here by a filter that happens to keep every day) cannot
    // jump: it runs from its start, and stops after MAX_RULE_STEPS candidates.
    const auto from_start = [](std::size_t days_before) {
        const auto start = clock("20250101") - static_cast<std::int64_t>(days_before) * 86'400;
        return calendar("DTSTART:" + utc_stamp(start) +
                        "\r\nRRULE:FREQ=DAILY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;COUNT=100000\r\n");
    };
    const auto jan = clock("20250101");
    EXPECT_EQ(occurrences(from_start(MAX_RULE_STEPS - 10), jan, jan + 5 * 86'400).size(), 5U);
    EXPECT_EQ(occurrences(from_start(MAX_RULE_STEPS + 10), jan, jan + 5 * 86'400).size(), 0U);

    // Rules that examine a candidate every second without yielding end (CTest's timeout would catch a
    // spin), as do a SECONDLY rule with a huge COUNT and one begun decades before the window.
    const char* spinning[] = {
        "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=SECONDLY;COUNT=2000000000;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;BYMINUTE=0,1,2,3,4,"
        "5,"
        "6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=SECONDLY;COUNT=2000000000",
        "FREQ=SECONDLY",
        "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=31",
    };
    for (const char* rule : spinning) {
        const auto text = calendar(std::string("DTSTART:19700101T000000Z\r\nRRULE:") + rule + "\r\n");
        EXPECT_LE(occurrences(text, jan, jan + 365 * 86'400).size(), INSTANCE_LIMIT) << rule;
        EXPECT_FALSE(span(text)->end) << rule;
    }
    // One text expands at most MAX_EXPANDED_SERIES series; later ones show their start only, and make
    // the span open.
    for (const std::size_t n : {MAX_EXPANDED_SERIES, MAX_EXPANDED_SERIES + 1}) {
        std::string events;
        for (std::size_t i = 0; i < n; ++i)
            events += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) +
                      "\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n";
        const std::string text = "BEGIN:VCALENDAR\r\n" + events + "END:VCALENDAR\r\n";
        EXPECT_EQ(occurrences(text, jan, jan + 5 * 86'400).size(),
                  3 * MAX_EXPANDED_SERIES + (n - MAX_EXPANDED_SERIES))
            << n;
        EXPECT_EQ(span(text)->end.has_value(), n == MAX_EXPANDED_SERIES) << n;
    }

    // The cap is reported: the span of a capped series has no end.
    EXPECT_FALSE(
        span(calendar("DTSTART:20250101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=900;BYSECOND=0\r\n"))->end);
}

} // namespace

} // namespace ical_recurrence_test
