// The iCalendar component tree: the reader and its caps, parameters, look-ups, events and blocks,
// over small fixtures of the kinds real calendar programs write.
#include "mail_core/ical.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mail_core/ical_tz.hpp"
#include "mail_core/vcard.hpp"

namespace ical_tree_test {

namespace {

using namespace mail_core::ical;
namespace vcard = mail_core::vcard;

// Binary mode keeps the carriage returns of the file on every platform, which the line-ending and
// cut tests depend on. A file that can't be opened gives an empty string rather than an error
// here, so the failure shows up in the test's own checks on the tree.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TOVIK_TEST_DATA) + "/ical/" + std::string(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixtures that two tests sweep in full. SurvivesEveryCut needs each to hold a single calendar
// with an END:VCALENDAR line: without one its search wraps round to 0, and even the empty cut
// would have to equal the whole tree. It also parses once per byte, so a large file here is
// costly.
const char* const FIXTURES[] = {"windows_zone.ics", "path_zone.ics", "broken_folding.ics",
                                "recurring_overrides.ics"};

// The result holds views, which own no text, so the string passed in must outlive it. That is why
// callers unfold into a named variable first instead of passing a temporary.
std::vector<std::string_view> logical_lines(const std::string& unfolded) {
    return vcard::lines(unfolded);
}

// The blocks can be returned after the local string is gone because they carry line indexes and a
// flag, not views.
std::vector<Block> blocks_of(std::string_view text) {
    const std::string unfolded = vcard::unfold(text);
    const auto lines = logical_lines(unfolded);
    return blocks(lines);
}

// Looks at one level only and keeps order and duplicates, so one comparison checks count, order
// and names together.
std::vector<std::string> names(const std::vector<Component>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

TEST(Parse, BuildsTheTreeOfAWindowsMeetingRequest) {
    const auto tree = parse(fixture("windows_zone.ics"));
    ASSERT_EQ(names(tree), std::vector<std::string>{"VCALENDAR"});
    const Component& cal = tree[0];
    EXPECT_EQ(cal.text("METHOD"), "REQUEST");
    // Fatal on a mismatch, because the lines below index the children without further checks.
    ASSERT_EQ(names(cal.children), (std::vector<std::string>{"VTIMEZONE", "VEVENT"}));
    EXPECT_EQ(names(cal.children[0].children), (std::vector<std::string>{"STANDARD", "DAYLIGHT"}));

    const Component& event = cal.children[1];
    EXPECT_EQ(event.text("SUMMARY"), "Quartalsgespräch");
    EXPECT_EQ(event.text("DESCRIPTION"),
              "Hallo zusammen,\n\nbitte bringt die Unterlagen für das Quartalsgespräch mit.");
    EXPECT_EQ(event.text("UID"), "040000008200E00074C5B7101A82E00800000000D0D2A1B5A1E2DA01000000000000000"
                                 "010000000B1A2F0E6F5C34C4F8F6B0F4B7E6A1C2D");
    EXPECT_FALSE(event.cancelled());
    EXPECT_EQ(names(event.children), std::vector<std::string>{"VALARM"});

    const Prop* start = event.prop("DTSTART");
    ASSERT_NE(start, nullptr);
    // The raw parameter text keeps its quotes, while param() strips them and ignores the case of
    // the name asked for.
    EXPECT_EQ(start->params, "TZID=\"W. Europe Standard Time\"");
    EXPECT_EQ(start->param("tzid"), "W. Europe Standard Time");
    EXPECT_EQ(tz_of(start->params).value().name(), "Europe/Berlin");

    // prop() returns just the first property of a name, so repeated ones have to be collected by
    // walking the list.
    std::vector<const Prop*> attendees;
    for (const auto& p : event.props)
        if (p.name == "ATTENDEE") attendees.push_back(&p);
    ASSERT_EQ(attendees.size(), 2U);
    // The colon and semicolon inside the quotes neither start the value nor split the parameter.
    EXPECT_EQ(attendees[1]->param("CN"), "Room 1: Berlin; 2nd floor");
    EXPECT_EQ(attendees[1]->value, "mailto:room1@example.de");
    EXPECT_EQ(event.prop("ORGANIZER")->param("CN"), "Müller, Hans");
}

TEST(Parse, ReadsPathStyleZoneIdentifiers) {
    const auto events = vevents(fixture("path_zone.ics"));
    ASSERT_EQ(events.size(), 3U);
    // Expected zones in file order. The second name has three parts, so a look-up that kept just
    // the last two would give Argentina/Buenos_Aires and fail. The last event's identifier must
    // resolve to nothing rather than to a default.
    const std::optional<std::string_view> zones[] = {"America/New_York", "America/Argentina/Buenos_Aires",
                                                     std::nullopt};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto zone = tz_of(events[i].prop("DTSTART")->params);
        EXPECT_EQ(zone ? std::optional(zone->name()) : std::nullopt, zones[i]) << events[i].text("UID");
    }
}

TEST(Parse, ForgivesBrokenFoldingAndStrayLines) {
    const auto tree = parse(fixture("broken_folding.ics"));
    ASSERT_EQ(names(tree), std::vector<std::string>{"VCALENDAR"});
    const Component& cal = tree[0];
    ASSERT_EQ(cal.props.size(), 1U);
    EXPECT_EQ(cal.props[0], (Prop{"VERSION", "", "2.0"}));
    ASSERT_EQ(names(cal.children), (std::vector<std::string>{"VEVENT", "VEVENT"}));

    const Component& first = cal.children[0];
    // Joining a folded line adds no space of its own, hence "tabsand".
    EXPECT_EQ(first.text("SUMMARY"),
              "Café meeting with a very long title that someone folded with tabsand more");
    // A line that starts with blanks continues the one before it, whatever it looks like.
    EXPECT_EQ(first.prop("DTSTART")->value, "20250301T090000Z DTEND-IS-NOT-A-PROPERTY:x");
    EXPECT_EQ(first.text("DESCRIPTION"), "line one\nline two");
    EXPECT_EQ(cal.children[1].text("UID"), "broken-2");
    EXPECT_TRUE(is_date(*cal.children[1].prop("DTSTART")));
}

TEST(Parse, BareLineFeedsReadLikeCrLf) {
    for (const char* name : FIXTURES) {
        const std::string text = fixture(name);
        std::string lf;
        // Drops a carriage return only when a line feed follows, so a lone one stays and the two
        // texts differ in nothing but their line endings. The bounds check covers a text that ends
        // in a carriage return.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf.push_back(text[i]);
        EXPECT_EQ(parse(text), parse(lf)) << name;
    }
}

TEST(Parse, SurvivesEveryCut) {
    for (const char* name : FIXTURES) {
        const std::string text = fixture(name);
        const auto whole = parse(text);
        ASSERT_FALSE(whole.empty()) << name;
        // Once the calendar's END line is complete, the rest of the text adds nothing.
        const std::size_t calendar_end = text.find('\n', text.find("END:VCALENDAR")) + 1;
        // The cuts run from the empty text to the full one and can fall inside a keyword, between
        // the two bytes of a line ending or within a multi-byte character.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const std::string_view part = std::string_view(text).substr(0, n);
            const auto tree = parse(part);
            EXPECT_LE(tree.size(), whole.size()) << name << " cut at " << n;
            // Shorter cuts are held only to the size bound above, since the calendar may still be
            // open there and an open component is dropped.
            if (n >= calendar_end) {
                EXPECT_EQ(tree, whole) << name << " cut at " << n;
            }
            (void)vevents(part);
            (void)blocks_of(part);
        }
    }
}

TEST(Parse, KeepsNamesUpperCaseAndValuesAsWritten) {
    // END closes the innermost open component whatever name it gives, so END:VTODO ends the event
    // and the next END the calendar. The one after that finds nothing open and is ignored, and the
    // last calendar is lost because it is never closed.
    const auto tree = parse("begin:vcalendar\r\nbegin: vevent \r\nsummary; language=en :  Mixed Case \r\n"
                            "END:VTODO\r\nEND:VCALENDAR\r\nEND:VCALENDAR\r\nBEGIN:VCALENDAR\r\nX:1\r\n");
    ASSERT_EQ(names(tree), std::vector<std::string>{"VCALENDAR"});
    ASSERT_EQ(names(tree[0].children), std::vector<std::string>{"VEVENT"});
    // Only the property name is trimmed and upper-cased; blanks around the parameters and the
    // value survive.
    EXPECT_EQ(tree[0].children[0].props, (std::vector<Prop>{{"SUMMARY", " language=en ", "  Mixed Case "}}));
}

TEST(Parse, DropsPropertiesOutsideComponents) {
    const auto tree = parse("A:1\r\nBEGIN:VCALENDAR\r\nB:2\r\nEND:VCALENDAR\r\nC:3\r\n"
                            "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\nD:4\r\n");
    ASSERT_EQ(tree.size(), 2U);
    EXPECT_EQ(tree[0].props, (std::vector<Prop>{{"B", "", "2"}}));
    EXPECT_TRUE(tree[1].props.empty());
}

TEST(Parse, ReadsTextsUpToTheSizeCap) {
    const std::string cal = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    // The calendar and the final line ending take 32 + 2 bytes, and the filler takes the rest. It
    // has no colon, so it adds no property.
    std::string text = cal + std::string(MAX_CALENDAR_BYTES - cal.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(text.size(), MAX_CALENDAR_BYTES);
    EXPECT_EQ(parse(text).size(), 1U);
    text.push_back('\n');
    // One byte too many rejects the whole text, even though the calendar at its start is complete.
    EXPECT_TRUE(parse(text).empty());
}

TEST(Parse, ReadsUpToTheLineCap) {
    // Exactly the cap: the closing END is the last line read. One more line and it is not.
    for (const std::size_t total : {MAX_CALENDAR_LINES, MAX_CALENDAR_LINES + 1}) {
        std::string text = "BEGIN:VCALENDAR";
        // BEGIN and END account for two lines, so a total of 5 would mean three properties. There
        // is no final line feed that might count as another line.
        for (std::size_t i = 0; i + 2 < total; ++i) text += "\nX:1";
        text += "\nEND:VCALENDAR";
        const auto tree = parse(text);
        if (total == MAX_CALENDAR_LINES) {
            ASSERT_EQ(tree.size(), 1U);
            EXPECT_EQ(tree[0].props.size(), MAX_CALENDAR_LINES - 2);
        } else {
            EXPECT_TRUE(tree.empty());
        }
    }
}

TEST(Parse, StopsAtTheNestingCap) {
    std::string text = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    for (std::size_t depth = MAX_NESTING; depth <= MAX_NESTING + 1; ++depth) {
        std::string nested;
        // With a cap of 8 the names run from C0 to C7. The END lines below match none of them and
        // still close one level each.
        for (std::size_t i = 0; i < depth; ++i) nested += "BEGIN:C" + std::to_string(i) + "\r\n";
        for (std::size_t i = 0; i < depth; ++i) nested += "END:C\r\n";
        const auto tree = parse(text + nested);
        if (depth == MAX_NESTING) {
            ASSERT_EQ(tree.size(), 2U);
            const Component* c = &tree[1];
            // Starts at 1 because c already points at C0, so after the loop it is at the innermost
            // component.
            for (std::size_t i = 1; i < depth; ++i) {
                ASSERT_EQ(c->children.size(), 1U);
                c = &c->children[0];
            }
            EXPECT_EQ(c->name, "C" + std::to_string(depth - 1));
        } else {
            // The component closed before the ninth BEGIN survives; the open ones are lost.
            EXPECT_EQ(names(tree), std::vector<std::string>{"VCALENDAR"});
        }
    }
}

TEST(ParamList, SplitsOutsideQuotes) {
    struct Case {
        std::string_view params;
        ParamList list;
    };
    // A piece without "=" (RSVP) is dropped, while one with nothing after it is kept as empty.
    // Blanks outside the quotes go and those inside stay. Quotes are stripped from the two ends
    // only, so the pair around the comma in DELEGATED-FROM remains, and commas never split a
    // value. A second "=" belongs to the value.
    const Case cases[] = {
        {"CN=\"Doe; Jane\";ROLE=CHAIR", {{"CN", "Doe; Jane"}, {"ROLE", "CHAIR"}}},
        {"RSVP;x-a = \" b \" ;PARTSTAT=", {{"X-A", " b "}, {"PARTSTAT", ""}}},
        {"DELEGATED-FROM=\"mailto:a@x\",\"mailto:b@x\"", {{"DELEGATED-FROM", "mailto:a@x\",\"mailto:b@x"}}},
        {"TYPE=work,voice;TYPE=pref", {{"TYPE", "work,voice"}, {"TYPE", "pref"}}},
        {"A=\"\"\"x\"\"", {{"A", "x"}}},
        {"A=1=2", {{"A", "1=2"}}},
        {"", {}},
        {";;", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(param_list(c.params), c.list) << c.params;
}

TEST(PropParam, FindsTheFirstMatchIgnoringCase) {
    // The lower-case tzid comes first and wins: order decides, not an exact match of case.
    const Prop p{"DTSTART", "tzid=Europe/Paris;TZID=Europe/Berlin;VALUE=DATE-TIME", "20250101T000000"};
    EXPECT_EQ(p.param("TZID"), "Europe/Paris");
    EXPECT_EQ(p.param("Value"), "DATE-TIME");
    EXPECT_EQ(p.param("X"), std::nullopt);
    EXPECT_EQ(param("CN=\"A\"", "cn"), "A");
}

TEST(ComponentLookups, PropTextAndCancelled) {
    Component event{"VEVENT",
                    {{"DESCRIPTION", "", "  First\\nSecond\\, third \\n "},
                     {"DESCRIPTION", "", "other"},
                     {"STATUS", "", " Cancelled "}},
                    {}};
    EXPECT_EQ(event.prop("DESCRIPTION"), &event.props[0]);
    // Unlike parameter names, property names are matched exactly. This works for parsed trees
    // because the reader upper-cases them.
    EXPECT_EQ(event.prop("description"), nullptr);
    // Escapes are undone before trimming. The other way round, the escaped line break at the end
    // would survive as " \n".
    EXPECT_EQ(event.text("DESCRIPTION"), "First\nSecond, third");
    // An absent property reads as empty text, so text() can't tell the two apart; prop() can.
    EXPECT_EQ(event.text("SUMMARY"), "");
    EXPECT_TRUE(event.cancelled());

    // The first STATUS decides, even when a later one says cancelled.
    const Component confirmed{"VEVENT", {{"STATUS", "", "CONFIRMED"}, {"STATUS", "", "CANCELLED"}}, {}};
    EXPECT_FALSE(confirmed.cancelled());
    EXPECT_FALSE(Component{}.cancelled());
}

TEST(Vevents, SelectsEventsDirectlyInsideCalendars) {
    // An event counts only when its direct parent is a top-level calendar, which leaves out "top",
    // "deep" and "other". Those found in separate calendars are joined in text order.
    const auto events =
        vevents("BEGIN:VEVENT\r\nUID:top\r\nEND:VEVENT\r\n"
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n"
                "BEGIN:VTODO\r\nBEGIN:VEVENT\r\nUID:deep\r\nEND:VEVENT\r\nEND:VTODO\r\n"
                "BEGIN:vevent\r\nUID:b\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
                "BEGIN:VJOURNAL\r\nBEGIN:VEVENT\r\nUID:other\r\nEND:VEVENT\r\nEND:VJOURNAL\r\n"
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:c\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    std::vector<std::string> uids;
    for (const auto& e : events) uids.push_back(e.text("UID"));
    EXPECT_EQ(uids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Blocks, FindsMastersAndOverridesAtDepthTwo) {
    const std::string text = fixture("recurring_overrides.ics");
    const std::string unfolded = vcard::unfold(text);
    const auto lines = logical_lines(unfolded);
    const auto found = blocks(lines);
    ASSERT_EQ(found.size(), 3U);
    EXPECT_FALSE(found[0].is_override);
    EXPECT_TRUE(found[1].is_override);
    EXPECT_TRUE(found[2].is_override);
    // Both indexes are inclusive: end is the END line itself, not the one after it.
    for (const auto& b : found) {
        EXPECT_EQ(lines[b.begin], "BEGIN:VEVENT");
        EXPECT_EQ(lines[b.end], "END:VEVENT");
    }
    // The master's alarm lies inside its block.
    const auto alarm = std::find(lines.begin(), lines.end(), "BEGIN:VALARM") - lines.begin();
    EXPECT_GT(static_cast<std::size_t>(alarm), found[0].begin);
    // Fails too if the alarm is missing, since the search then gives the number of lines, which is
    // past any block.
    EXPECT_LT(static_cast<std::size_t>(alarm), found[0].end);
}

TEST(Blocks, CountsEveryLineAndSkipsUnclosedEvents) {
    const std::vector<std::string_view> lines = {"BEGIN:VCALENDAR", "",
                                                 "no colon",        "begin: VEVENT ",
                                                 "UID:a",           "END:VEVENT",
                                                 "BEGIN:VEVENT",    "BEGIN:VEVENT",
                                                 "END:VEVENT",      "END:VEVENT",
                                                 "END:VCALENDAR",   "END:VCALENDAR",
                                                 "BEGIN:VEVENT",    "BEGIN:VCALENDAR",
                                                 "BEGIN:VEVENT",    "UID:open"};
    // The event at 7 to 8 sits at depth three, so it only forms part of block 6 to 9. The extra
    // END at 11 is ignored. The event at 12 is outside a calendar, and the one at 14 is too deep
    // and never closed. Blank and colon-less lines still take up an index, which is why the first
    // block starts at 3.
    EXPECT_EQ(blocks(lines), (std::vector<Block>{{3, 5, false}, {6, 9, false}}));
}

// The counts equal the number of events that the tree tests above find in the same files, so the
// line scan and the tree reader have to agree.
TEST(Blocks, MatchFixtureEvents) {
    EXPECT_EQ(blocks_of(fixture("broken_folding.ics")).size(), 2U);
    EXPECT_EQ(blocks_of(fixture("windows_zone.ics")).size(), 1U);
    EXPECT_EQ(blocks_of(fixture("path_zone.ics")).size(), 3U);
}

} // namespace

} // namespace ical_tree_test
