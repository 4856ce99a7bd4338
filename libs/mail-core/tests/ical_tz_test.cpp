// Time zones: TZID dialects, wall clock to instant, UTC stamps and VTIMEZONE blocks, checked against
// known changes (gaps, overlaps, southern hemisphere, changed rules) and against zdump's view of the
// same zone database.
#include "mail_core/ical_tz.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "ical_test_clock.hpp"

namespace ical_tz_test {

namespace {

using namespace mail_core::ical;

using ical_testing::days_from_civil;
using ical_testing::LocalZoneGuard;
using ical_testing::zone;

// Counts from 1970-01-01T00:00:00, with the time of day simply added to the days. 2025-03-03
// 09:00:00 is 20'150 days and 32'400 seconds, so 1'740'992'400.
std::int64_t seconds_of(int y, int mo, int d, int h, int mi, int s) {
    return days_from_civil(y, mo, d) * 86'400 + h * 3'600 + mi * 60 + s;
}

// "YYYYMMDDTHHMMSS" as a wall-clock reading.
LocalTime wall(std::string_view t) {
    // The result is a count of seconds that belongs to no zone yet. Only local_to, or subtracting
    // an offset as vtimezone_changes does, makes an instant of it.
    return LocalTime{ical_testing::clock(t)};
}

TEST(ZoneFor, ReadsTheThreeDialects) {
    struct Case {
        std::string_view tzid;
        std::optional<std::string_view> zone;
    };
    // Spaces, tabs and even doubled quotes around a name are dropped, but inside it case and
    // spacing must match exactly. For a path with a prefix the tail that names a zone counts,
    // whether or not the path begins with a slash, and an alias such as US/Eastern keeps its own
    // name. A Windows name without an entry gives nothing rather than a near match.
    const Case cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {"  \"Europe/Berlin\"\t", "Europe/Berlin"},
        {"\"\"Europe/Berlin\"\"", "Europe/Berlin"},
        {"europe/berlin", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"localtime", std::nullopt},
        {"US/Eastern", "US/Eastern"},
        {"Etc/UTC", "Etc/UTC"},
        {"/mozilla.org/20050126_1/America/New_York", "America/New_York"},
        {"/softwarestudio.org/Olson_20011030_5/America/Argentina/Buenos_Aires",
         "America/Argentina/Buenos_Aires"},
        {"/citadel.org/20190914_1/Europe/Paris", "Europe/Paris"},
        {"a/b/Europe/Berlin", "Europe/Berlin"},
        {"Europe/Berlin/", std::nullopt},
        {"tzone://Microsoft/Custom", std::nullopt},
        {"Mars/Olympus_Mons", std::nullopt},
        {"W. Europe Standard Time", "Europe/Berlin"},
        {" \"W. Europe Standard Time\" ", "Europe/Berlin"},
        {"w. europe standard time", std::nullopt},
        {"W. Europe  Standard Time", std::nullopt},
        {"UTC", "UTC"},
        {"Coordinated Universal Time", "UTC"},
        {"Greenwich Standard Time", "UTC"},
        {"GMT Standard Time", "Europe/London"},
        {"Romance Standard Time", "Europe/Paris"},
        {"Egypt Standard Time", "Africa/Cairo"},
        {"South Africa Standard Time", "Africa/Johannesburg"},
        {"W. Central Africa Standard Time", "Africa/Lagos"},
        {"E. Africa Standard Time", "Africa/Nairobi"},
        {"Arabian Standard Time", "Asia/Dubai"},
        {"India Standard Time", "Asia/Kolkata"},
        {"China Standard Time", "Asia/Shanghai"},
        {"Eastern Standard Time", "America/New_York"},
        {"Central Standard Time", "America/Chicago"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"Tokyo Standard Time", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto z = zone_for(c.tzid);
        // A refused TZID becomes an empty optional on the left, so found and refused cases go
        // through the same comparison.
        EXPECT_EQ(z ? std::optional(z->name()) : std::nullopt, c.zone) << c.tzid;
    }
}

TEST(TzOf, ReadsTheTzidParameter) {
    // value() throws when no zone was found, which fails the test here. The Windows name shows
    // that the parameter goes through the same dialects as zone_for, after its quotes are removed.
    EXPECT_EQ(tz_of("VALUE=DATE-TIME;TZID=\"Pacific Standard Time\"").value().name(), "America/Los_Angeles");
    EXPECT_EQ(tz_of("tzid=Asia/Tokyo").value().name(), "Asia/Tokyo");
    // No TZID, an unknown TZID and no parameters at all give the same empty result, so a caller
    // cannot tell them apart from it.
    EXPECT_FALSE(tz_of("VALUE=DATE"));
    EXPECT_FALSE(tz_of("TZID=Nowhere"));
    EXPECT_FALSE(tz_of(""));
}

TEST(IsDate, TellsDatesFromDateTimes) {
    struct Case {
        std::string_view params, value;
        bool date;
    };
    // VALUE=DATE decides by itself, even when the value has a time. Otherwise the trimmed value is
    // a date when it is eight characters long, whatever VALUE says. Characters are counted, not
    // bytes, and need not be digits: the last case is eight letters in sixteen bytes.
    const Case cases[] = {
        {"VALUE=DATE", "20250101", true},
        {"value=date", "20250101T000000", true},
        {"", "20250101", true},
        {"", " 20250101 ", true},
        {"VALUE=DATE-TIME", "20250101", true},
        {"", "20250101T090000", false},
        {"", "20250101T090000Z", false},
        {"", "2025010", false},
        {"", "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_date(Prop{"DTSTART", std::string(c.params), std::string(c.value)}), c.date)
            << c.params << " " << c.value;
}

TEST(LocalTo, TurnsWallClocksIntoInstants) {
    struct Case {
        std::string_view zone, wall;
        std::optional<std::string_view> utc;
    };
    // In a gap the old offset is used, so Berlin's 02:30 on 30 March is read at +01 and gives
    // 01:30Z, which the clock shows as 03:30. That is why 02:00 and 03:00 on that day are the same
    // instant. In an overlap the old offset gives the earlier instant: 02:30 on 26 October at +02
    // is 00:30Z, while at +01 it would be 01:30Z.
    const Case cases[] = {
        {"Europe/Berlin", "20250101T120000", "20250101T110000Z"},
        {"Europe/Berlin", "20250330T023000", "20250330T013000Z"}, // gap: the offset before it, +01
        {"Europe/Berlin", "20250330T020000", "20250330T010000Z"},
        {"Europe/Berlin", "20250330T030000", "20250330T010000Z"},
        {"Europe/Berlin", "20251026T023000", "20251026T003000Z"}, // overlap: the earlier instant
        {"Europe/Berlin", "20251026T033000", "20251026T023000Z"},
        {"America/New_York", "20250309T023000", "20250309T073000Z"},
        {"America/New_York", "20251102T013000", "20251102T053000Z"},
        {"Australia/Sydney", "20241006T023000", "20241005T163000Z"}, // spring forward in October
        {"Australia/Sydney", "20250406T023000", "20250405T153000Z"},
        {"Australia/Lord_Howe", "20241006T021500", "20241005T154500Z"}, // a half-hour gap: 02:45
        {"Australia/Lord_Howe", "20250406T014500", "20250405T144500Z"},
        {"Europe/Moscow", "20141026T013000", "20141025T213000Z"}, // the 2014 change to +03 for good
        {"Europe/Moscow", "20150701T120000", "20150701T090000Z"},
        {"America/Sao_Paulo", "20181104T003000", "20181104T033000Z"},
        {"America/Sao_Paulo", "20191103T003000", "20191103T033000Z"}, // no summer time any more
        {"Pacific/Apia", "20111230T120000", "20111230T220000Z"},      // a skipped day: 31 December, 12:00
        {"Pacific/Apia", "20111231T000000", "20111230T100000Z"},
        {"Asia/Kolkata", "20250615T093000", "20250615T040000Z"},
        {"UTC", "20250330T023000", "20250330T023000Z"},
    };
    for (const auto& c : cases) {
        // Comparing stamps instead of raw seconds makes a failure readable, and an empty result
        // shows up as a mismatch because each case expects an instant.
        const auto t = local_to(zone(c.zone), wall(c.wall));
        EXPECT_EQ(t ? std::optional(utc_stamp(*t)) : std::nullopt, c.utc) << c.zone << " " << c.wall;
    }
}

TEST(LocalTo, RefusesReadingsOutOfRange) {
    const auto berlin = zone("Europe/Berlin");
    // Readings at the ends of the integer range must give no instant instead of overflowing when
    // the offset is applied. That holds for a named zone and for the local one, which an empty
    // zone stands for.
    EXPECT_FALSE(local_to(berlin, LocalTime{std::numeric_limits<std::int64_t>::max()}));
    EXPECT_FALSE(local_to(berlin, LocalTime{std::numeric_limits<std::int64_t>::min()}));
    EXPECT_FALSE(local_to(std::nullopt, LocalTime{std::numeric_limits<std::int64_t>::max()}));
    // The first and last second of the four-digit years must still convert, so the range check may
    // not be tighter than that.
    EXPECT_TRUE(local_to(berlin, wall("00010101T000000")));
    EXPECT_TRUE(local_to(berlin, wall("99991231T235959")));
}

TEST(LocalZone, TestsCanReplaceIt) {
    {
        // The replacement lasts as long as the guard, hence the separate scopes: the second guard
        // starts after the first has gone.
        const LocalZoneGuard guard("Australia/Sydney");
        EXPECT_EQ(local_to(std::nullopt, wall("20250115T100000")),
                  local_to(zone("Australia/Sydney"), wall("20250115T100000")));
        // Midnight UTC on 15 January is in Sydney's summer, so the offset is 11 hours, 39'600
        // seconds.
        EXPECT_EQ(offset_at(std::nullopt, seconds_of(2025, 1, 15, 0, 0, 0)), (ZoneOffset{39'600, "AEDT"}));
    }
    {
        const LocalZoneGuard guard("America/New_York");
        // New York is at -05 in January, so 10:00 there is 15:00Z. Sydney's reading would have
        // been 23:00Z on the day before.
        EXPECT_EQ(utc_stamp(*local_to(std::nullopt, wall("20250115T100000"))), "20250115T150000Z");
    }
    // With the replacement cleared, the answer depends on the machine, so the test can only ask
    // that there is one.
    set_local_zone_for_tests(std::nullopt);
    EXPECT_TRUE(local_to(std::nullopt, wall("20250115T100000")));
}

// TZ as the process had it, put back after the test.
class TzVariable {
public:
    // The text is copied because a later setenv may invalidate the pointer from getenv. A null
    // pointer leaves saved_ empty.
    TzVariable() {
        if (const char* v = std::getenv("TZ")) saved_ = v;
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests in the process see the
    // environment they expect. A variable that was not set is removed again, not left with an
    // empty value.
    ~TzVariable() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }
    // A copy would put the variable back a second time, at the end of its own lifetime.
    TzVariable(const TzVariable&) = delete;
    TzVariable& operator=(const TzVariable&) = delete;
    void set(const std::string& value) { ::setenv("TZ", value.c_str(), 1); }

private:
    // Empty means that TZ was not set at all, which differs from being set to an empty text.
    std::optional<std::string> saved_;
};

TEST(LocalZone, TzComesFirstAsInTheCLibraryThenTheSystemZone) {
    TzVariable tz;
    ::unsetenv("TZ");
    // Read while TZ is unset, so this is the system's own zone. It is the reference for the last
    // check and decides which other zone is used.
    const auto system = local_zone();
    ASSERT_TRUE(system);
    // A zone that is not the machine's, so the two readings differ.
    const std::string other = system->name() == "Pacific/Auckland" ? "America/New_York" : "Pacific/Auckland";
    // The plain name, the form with a leading colon and the full path must all lead to the same
    // zone under its bare name.
    for (const auto& value : {other, ":" + other, "/usr/share/zoneinfo/" + other}) {
        tz.set(value);
        // local_zone has to look at TZ on each call. A zone remembered from the first call would
        // fail here.
        const auto local = local_zone();
        ASSERT_TRUE(local) << value;
        EXPECT_EQ(local->name(), other) << value;
        // A floating 10:00 is 10:00 on the clock TZ names.
        EXPECT_EQ(local_to(std::nullopt, wall("20250115T100000")),
                  local_to(zone(other), wall("20250115T100000")))
            << value;
    }
    // What the C library cannot read as a zone is UTC there too.
    for (const std::string value : {"", ":", "Nowhere/Else"}) {
        // These values must not fall through to the system zone: once TZ is set, it decides, even
        // when it names no zone.
        tz.set(value);
        EXPECT_EQ(local_zone(), find_zone("UTC")) << "\"" << value << "\"";
    }
    ::unsetenv("TZ");
    // Without TZ the first answer must come back, so nothing from the values tried above may
    // stick.
    EXPECT_EQ(local_zone(), system);
}

TEST(OffsetAt, GivesOffsetAndAbbreviation) {
    // Offsets are seconds east of UTC: 7'200 is +02:00 in July, 3'600 is +01:00 in January, and
    // India's 19'800 is +05:30.
    EXPECT_EQ(offset_at(zone("Europe/Berlin"), seconds_of(2025, 7, 1, 0, 0, 0)), (ZoneOffset{7'200, "CEST"}));
    EXPECT_EQ(offset_at(zone("Europe/Berlin"), seconds_of(2025, 1, 1, 0, 0, 0)), (ZoneOffset{3'600, "CET"}));
    EXPECT_EQ(offset_at(zone("Asia/Kolkata"), 0), (ZoneOffset{19'800, "IST"}));
    // An instant too large to represent gives no offset, even in a zone that has no changes to
    // look up.
    EXPECT_FALSE(offset_at(zone("UTC"), std::numeric_limits<std::int64_t>::max()));
}

TEST(UtcStamps, FormatInstantsInUtc) {
    // The years -32'767 and 32'767 are the limits of std::chrono::year. The lower bound is the
    // first second of its year and the upper one the last second, hence the added 86'399.
    const std::int64_t min = days_from_civil(-32'767, 1, 1) * 86'400;
    const std::int64_t max = days_from_civil(32'767, 12, 31) * 86'400 + 86'399;
    struct Case {
        std::int64_t t;
        std::string_view date, stamp;
    };
    // Negative instants round down to the day: -1 is the last second of 1969, not a time on 1
    // January 1970. Years past 9999 take a fifth digit and negative years a sign. One second
    // beyond either bound gives the stamp of 1970 instead of a wrapped date.
    const Case cases[] = {
        {0, "19700101", "19700101T000000Z"},
        {86'399, "19700101", "19700101T235959Z"},
        {86'400, "19700102", "19700102T000000Z"},
        {-1, "19691231", "19691231T235959Z"},
        {-86'400, "19691231", "19691231T000000Z"},
        {1'740'992'400, "20250303", "20250303T090000Z"},
        {-62'135'596'800, "00010101", "00010101T000000Z"},
        {253'402'300'799, "99991231", "99991231T235959Z"},
        {253'402'300'800, "100000101", "100000101T000000Z"},
        {max, "327671231", "327671231T235959Z"},
        {min, "-327670101", "-327670101T000000Z"},
        {max + 1, "19700101", "19700101T000000Z"},
        {min - 1, "19700101", "19700101T000000Z"},
        {std::numeric_limits<std::int64_t>::max(), "19700101", "19700101T000000Z"},
        {std::numeric_limits<std::int64_t>::min(), "19700101", "19700101T000000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_date(c.t), c.date) << c.t;
        EXPECT_EQ(utc_stamp(c.t), c.stamp) << c.t;
    }
    // A local stamp only formats the reading. This one falls in Berlin's gap and is still written
    // as it stands, without a Z. Out of range it falls back to 1970 like the UTC stamps.
    EXPECT_EQ(local_stamp(wall("20250330T023000")), "20250330T023000");
    EXPECT_EQ(local_stamp(LocalTime{std::numeric_limits<std::int64_t>::max()}), "19700101T000000");
}

using Lines = std::vector<std::string>;

TEST(Vtimezone, DescribesAZoneWithoutChangesInOneBlock) {
    // A zone without changes still gets a block, since a VTIMEZONE needs at least one. It starts
    // in 1970 and has the same offset on both sides, which is how vtimezone_changes recognises it.
    EXPECT_EQ(
        vtimezone(zone("UTC"), 2025),
        (Lines{"BEGIN:VTIMEZONE", "TZID:UTC", "BEGIN:STANDARD", "DTSTART:19700101T000000",
               "TZOFFSETFROM:+0000", "TZOFFSETTO:+0000", "TZNAME:UTC", "END:STANDARD", "END:VTIMEZONE"}));
    EXPECT_EQ(
        vtimezone(zone("Asia/Kolkata"), 2025),
        (Lines{"BEGIN:VTIMEZONE", "TZID:Asia/Kolkata", "BEGIN:STANDARD", "DTSTART:19700101T000000",
               "TZOFFSETFROM:+0530", "TZOFFSETTO:+0530", "TZNAME:IST", "END:STANDARD", "END:VTIMEZONE"}));
    // Years whose bounds the date library cannot hold fall back to 1970.
    EXPECT_EQ(
        vtimezone(zone("Europe/Berlin"), 40'000),
        (Lines{"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:STANDARD", "DTSTART:19700101T000000",
               "TZOFFSETFROM:+0100", "TZOFFSETTO:+0100", "TZNAME:CET", "END:STANDARD", "END:VTIMEZONE"}));
}

TEST(Vtimezone, WritesOneBlockPerChange) {
    const Lines berlin = vtimezone(zone("Europe/Berlin"), 2025);
    // Three lines frame the blocks (BEGIN, TZID and END) and each block has six. The year asked
    // for is covered together with the one before and the one after, so Berlin has two changes in
    // each of 2024, 2025 and 2026, and 39 lines.
    ASSERT_EQ(berlin.size(), 3U + 6 * 6);
    // DTSTART is the clock reading under the offset before the change. Both changes happen at
    // 01:00Z, which is 02:00 at +01 in March and 03:00 at +02 in October.
    EXPECT_EQ(Lines(berlin.begin(), berlin.begin() + 14),
              (Lines{"BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:DAYLIGHT", "DTSTART:20240331T020000",
                     "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200", "TZNAME:CEST", "END:DAYLIGHT",
                     "BEGIN:STANDARD", "DTSTART:20241027T030000", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100",
                     "TZNAME:CET", "END:STANDARD"}));
    // Blocks start at index 2, so the sixth starts at 32 and its DTSTART is at 33. This is the
    // last change of the year after the one asked for.
    EXPECT_EQ(berlin[33], "DTSTART:20261025T030000");
    EXPECT_EQ(berlin.back(), "END:VTIMEZONE");

    // Southern hemisphere, half-hour summer time.
    const Lines lord_howe = vtimezone(zone("Australia/Lord_Howe"), 2025);
    // Changes are listed in time order, so in the south the year begins with the STANDARD block.
    // The abbreviations are numeric because the zone database has no letters for this zone.
    EXPECT_EQ(Lines(lord_howe.begin() + 2, lord_howe.begin() + 14),
              (Lines{"BEGIN:STANDARD", "DTSTART:20240407T020000", "TZOFFSETFROM:+1100", "TZOFFSETTO:+1030",
                     "TZNAME:+1030", "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:20241006T020000",
                     "TZOFFSETFROM:+1030", "TZOFFSETTO:+1100", "TZNAME:+11", "END:DAYLIGHT"}));

    // A zone that changed its rules: one change, to the lowest offset, so a STANDARD block.
    EXPECT_EQ(
        vtimezone(zone("Europe/Moscow"), 2014),
        (Lines{"BEGIN:VTIMEZONE", "TZID:Europe/Moscow", "BEGIN:STANDARD", "DTSTART:20141026T020000",
               "TZOFFSETFROM:+0400", "TZOFFSETTO:+0300", "TZNAME:MSK", "END:STANDARD", "END:VTIMEZONE"}));

    // Indices 4 and 5 are the two offsets of the first block. Chatham's first change in the window
    // ends summer time in April 2024, so the offset falls from +1345 to +1245.
    const Lines chatham = vtimezone(zone("Pacific/Chatham"), 2025);
    EXPECT_EQ(chatham[4], "TZOFFSETFROM:+1345");
    EXPECT_EQ(chatham[5], "TZOFFSETTO:+1245");
    // The first change here starts summer time. With negative offsets that goes from -0330 to
    // -0230, so the sign must apply to hours and minutes alike.
    const Lines st_johns = vtimezone(zone("America/St_Johns"), 2025);
    EXPECT_EQ(st_johns[4], "TZOFFSETFROM:-0330");
    EXPECT_EQ(st_johns[5], "TZOFFSETTO:-0230");
}

TEST(Vtimezone, WritesSecondsOfOldOffsets) {
    // Amsterdam kept its local mean time of +00:19:32 until 1937.
    const Lines amsterdam = vtimezone(zone("Europe/Amsterdam"), 1937);
    // Seconds are written only when the offset has them, as two more digits. Searching for the
    // line keeps the check independent of which block it is in.
    EXPECT_NE(std::find(amsterdam.begin(), amsterdam.end(), "TZOFFSETFROM:+001932"), amsterdam.end());
    // Monrovia's -00:44:30 until 1972, changed at 00:44:30 UTC and seen at the next 15-minute step.
    const Lines monrovia = vtimezone(zone("Africa/Monrovia"), 1971);
    // The step that sees the change is 00:45:00 UTC. Under the old offset of -00:44:30 the clock
    // then reads 00:00:30, hence this DTSTART. The change is in 1972 and is found because the year
    // after 1971 is covered too.
    EXPECT_EQ(Lines(monrovia.begin() + 2, monrovia.end()),
              (Lines{"BEGIN:STANDARD", "DTSTART:19720107T000030", "TZOFFSETFROM:-004430", "TZOFFSETTO:+0000",
                     "TZNAME:GMT", "END:STANDARD", "END:VTIMEZONE"}));
}

// ---- against zdump ---------------------------------------------------------------------------------

struct Transition {
    // The first second at which the new offset holds, in seconds since 1970 UTC.
    std::int64_t at;
    // Both offsets are in seconds east of UTC, so a reading minus its offset is an instant.
    std::int32_t before;
    std::int32_t after;
    // The name in use after the change, as in TZNAME.
    std::string abbreviation;
};

// Takes five words such as "Sun Mar 30 01:00:00 2025" and leaves the stream just before "UT",
// where zdump goes on reading. The time is cut at fixed places and so needs two digits in each
// part.
std::int64_t zdump_ut(std::istringstream& in) {
    static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string weekday, month, time;
    int day = 0, year = 0;
    in >> weekday >> month >> day >> time >> year;
    const int m = static_cast<int>(std::find(MONTHS.begin(), MONTHS.end(), month) - MONTHS.begin()) + 1;
    return seconds_of(year, m, day, std::stoi(time.substr(0, 2)), std::stoi(time.substr(3, 2)),
                      std::stoi(time.substr(6, 2)));
}

// The offset changes zdump -v reports for [from, to); nullopt when zdump cannot be run.
std::optional<std::vector<Transition>> zdump(std::string_view name, int from, int to) {
    // The option -c takes the years from the first up to but not including the second. Error
    // output is dropped, so a missing program shows only as empty output.
    const std::string command = "zdump -v -c " + std::to_string(from) + "," + std::to_string(to) + " " +
                                std::string(name) + " 2>/dev/null";
    // pclose as the deleter closes the pipe on each way out, including the early returns.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), n);
    // popen starts a shell and so succeeds even when zdump is not installed. Having no output is
    // the sign of that, and it must differ from an empty list, which means that the zone has no
    // changes.
    if (output.empty()) return std::nullopt;

    std::vector<Transition> out;
    // The offset on the line before. It is empty for the first line, which therefore cannot count
    // as a change.
    std::optional<std::int32_t> previous;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // zdump -v also prints lines for the extremes of its time range, and those without a UT
        // reading have nothing to parse.
        if (line.find(" UT = ") == std::string::npos) continue;
        std::istringstream in(line);
        std::string zone_name, ut, eq, local_weekday, local_month, local_day, local_time, local_year,
            abbreviation;
        in >> zone_name;
        // The words must be taken in this order, since each read moves the stream on: zone, UTC
        // reading, "UT", "=", local reading, abbreviation, then the isdst and gmtoff fields.
        const std::int64_t at = zdump_ut(in);
        in >> ut >> eq >> local_weekday >> local_month >> local_day >> local_time >> local_year >>
            abbreviation;
        std::string isdst, gmtoff;
        in >> isdst >> gmtoff;
        // For Berlin's change in March 2025 the line for 00:59:59 has gmtoff=3600 and the one for
        // 01:00:00 has gmtoff=7200. Only the second differs from its predecessor and falls on a
        // full minute, so it becomes the transition. A change of name alone, with the same offset,
        // is left out.
        const auto offset = static_cast<std::int32_t>(std::stol(gmtoff.substr(gmtoff.find('=') + 1)));
        // zdump prints each change as the second before it and the second it takes effect.
        if (previous && *previous != offset && at % 60 == 0)
            out.push_back({at, *previous, offset, abbreviation});
        // Updated for each parsed line, change or not, so that the next comparison is with its
        // direct neighbour.
        previous = offset;
    }
    return out;
}

// Turns the written blocks back into instants, so that they can be compared with zdump's list. It
// relies on the fixed order of six lines per block.
std::vector<Transition> vtimezone_changes(const Lines& lines) {
    std::vector<Transition> out;
    const auto offset = [](std::string_view text) {
        const int sign = text[0] == '-' ? -1 : 1;
        // More than five characters means that seconds follow: "+0530" is 19'800, while "+001932"
        // is 19 * 60 + 32 = 1'172. The sign is applied to the whole sum.
        const int seconds = text.size() > 5 ? std::stoi(std::string(text.substr(5, 2))) : 0;
        return sign * (std::stoi(std::string(text.substr(1, 2))) * 3'600 +
                       std::stoi(std::string(text.substr(3, 2))) * 60 + seconds);
    };
    // Starts after BEGIN and TZID. The bound needs a whole block to be left, so the closing
    // END:VTIMEZONE is never taken for the start of one.
    for (std::size_t i = 2; i + 5 < lines.size(); i += 6) {
        // The numbers cut off the property names with their colons: 13 for TZOFFSETFROM, 11 for
        // TZOFFSETTO, 8 for DTSTART and 7 for TZNAME.
        const std::int32_t before = offset(std::string_view(lines[i + 2]).substr(13));
        const std::int32_t after = offset(std::string_view(lines[i + 3]).substr(11));
        // DTSTART was written under the old offset, so that is the one to subtract: 02:00 at +01
        // gives back 01:00Z. The new offset would be an hour off.
        const std::int64_t at = wall(std::string_view(lines[i + 1]).substr(8)).seconds - before;
        if (before == after) continue; // the one block of a zone without changes
        out.push_back({at, before, after, lines[i + 4].substr(7)});
    }
    return out;
}

// What local_to must give for a wall-clock reading near one change, worked out from zdump's offsets:
// the earlier of the readings' instants; a reading in a gap is read with the offset before it.
std::int64_t expected_instant(const Transition& t, std::int64_t reading) {
    const std::int64_t before = reading - t.before;
    const std::int64_t after = reading - t.after;
    // The old offset is right while its instant lies before the change. In a gap only the second
    // test holds: for Berlin's 02:30 in March the old offset gives 01:30Z, the new one 00:30Z, and
    // the change is at 01:00Z, so the old one is used. For 03:30 neither test holds and the new
    // offset gives 01:30Z.
    return before < t.at || after < t.at ? before : after;
}

TEST(AgainstZdump, ChangesAndWallClocksAgree) {
    struct Case {
        std::string_view zone;
        int year;
    };
    // Years before 2037: past that the zone files list no changes and zdump falls back to their rules.
    const Case cases[] = {
        {"Europe/Berlin", 2025},       {"America/New_York", 2025},  {"Australia/Sydney", 2025},
        {"Australia/Lord_Howe", 2025}, {"America/Sao_Paulo", 2019}, {"Europe/Moscow", 2011},
        {"Europe/Moscow", 2014},       {"Africa/Casablanca", 2025}, {"Pacific/Apia", 2011},
        {"Pacific/Chatham", 2030},     {"America/St_Johns", 2025},  {"Asia/Kolkata", 2025},
        {"Asia/Tehran", 2022},         {"Europe/Dublin", 2025},     {"America/Santiago", 2036},
    };
    for (const auto& c : cases) {
        // The upper year is exclusive, so this asks for the same three years that vtimezone
        // covers.
        const auto expected = zdump(c.zone, c.year - 1, c.year + 2);
        // Leaves the whole test, not just this zone, and reports it as skipped rather than passed.
        if (!expected) GTEST_SKIP() << "zdump is not available";
        const Zone z = zone(c.zone);
        const auto got = vtimezone_changes(vtimezone(z, c.year));
        // Must be an ASSERT, since the loop below indexes both lists by the same position. For a
        // zone without changes, such as Asia/Kolkata, both are empty.
        ASSERT_EQ(got.size(), expected->size()) << c.zone << " " << c.year;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Transition& e = (*expected)[i];
            EXPECT_EQ(got[i].at, e.at) << c.zone << " change " << i;
            EXPECT_EQ(got[i].before, e.before) << c.zone << " change " << i;
            EXPECT_EQ(got[i].after, e.after) << c.zone << " change " << i;
            EXPECT_EQ(got[i].abbreviation, e.abbreviation) << c.zone << " change " << i;

            // The change seen on the clock under both offsets, with an hour added on each side.
            // For Berlin in March that is 01:00 to 04:00, and for Apia's skipped day it is 26
            // hours.
            const std::int64_t low = e.at + std::min(e.before, e.after) - 3'600;
            const std::int64_t high = e.at + std::max(e.before, e.after) + 3'600;
            for (std::int64_t reading = low; reading <= high; reading += 900) {
                // Each quarter hour is tried together with the second before it, so both sides of
                // a gap's or overlap's edge are hit, such as 01:59:59 and 02:00:00. Steps of 15
                // minutes also meet the edges of half-hour changes.
                for (const std::int64_t r : {reading - 1, reading}) {
                    EXPECT_EQ(local_to(z, LocalTime{r}), expected_instant(e, r))
                        << c.zone << " reading " << local_stamp(LocalTime{r});
                }
            }
        }
    }
}

} // namespace

} // namespace ical_tz_test
