// Content lines: unfolding, splitting, folding and the TEXT escapes.
#include <gtest/gtest.h>

#include <string>

#include "mail_core/vcard.hpp"

namespace vcard_lines_test {

namespace {

using namespace mail_core::vcard;

TEST(Unfold, JoinsContinuationsAndAcceptsBothLineBreaks) {
    struct Case {
        std::string_view in, out;
    };
    // A line break followed by a blank or tab is removed together with that one character, so in
    // "\r\n\t B" the tab goes and the blank stays. Line breaks at the start of the text vanish,
    // but an empty line further in is kept. Of "\r\r\n" only the \r next to the line feed is
    // dropped.
    const Case cases[] = {
        {"A\r\n B\r\nC\r\n", "AB\nC\n"},
        {"A\r\n B\r\nC", "AB\nC"},
        {"A\n B\nC\n", "AB\nC\n"},
        {"A\r\n B\nC", "AB\nC"},
        {"\r\n\r\nX", "X"},
        {"A\r\n\r\n B", "A\nB"},
        {"A\r\n\t B", "A B"},
        {"A\r\n  B", "A B"},
        {" A\r\nB", "A\nB"},
        {"", ""},
        {"A\r\r\nB", "A\r\nB"},
        {"A\n\nB", "A\n\nB"},
    };
    // Printed with visible escapes, since the inputs differ mostly in their line breaks.
    for (const auto& c : cases) EXPECT_EQ(unfold(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(Unfold, RejoinsACharacterSplitByABrokenFold) {
    // Some writers fold in the middle of a multi-byte character; unfolding puts its bytes back together.
    EXPECT_EQ(unfold("SUMMARY:Caf\xC3\r\n \xA9 time\r\n"), "SUMMARY:Caf\xC3\xA9 time\n");
}

TEST(Lines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
    EXPECT_EQ(lines("A\nB\r\n\nC"), (std::vector<std::string_view>{"A", "B", "", "C"}));
    // A final line feed yields one more, empty line, and an empty text is one empty line, so the
    // result is never empty for these inputs.
    EXPECT_EQ(lines("A\n"), (std::vector<std::string_view>{"A", ""}));
    EXPECT_EQ(lines(""), (std::vector<std::string_view>{""}));
}

TEST(SplitLine, TakesALineApart) {
    struct Case {
        std::string_view line;
        bool split;
        std::string_view name, params, value;
    };
    // The value starts after the first colon outside quotes, which is why "Doe: Jane" stays whole
    // and an unclosed quote makes the line unusable. The name loses its group, up to the last dot,
    // is trimmed and gets ASCII capitals only: "Größe" becomes "GRößE". An empty name is still a
    // split line. The value keeps its blanks.
    const Case cases[] = {
        {"DTSTART;TZID=Europe/Berlin:20250101T090000", true, "DTSTART", "TZID=Europe/Berlin",
         "20250101T090000"},
        {"ATTENDEE;CN=\"Doe: Jane\";ROLE=CHAIR:mailto:jane@example.com", true, "ATTENDEE",
         "CN=\"Doe: Jane\";ROLE=CHAIR", "mailto:jane@example.com"},
        {"item1.email;type=pref:a@example.com", true, "EMAIL", "type=pref", "a@example.com"},
        {":rest:of:it", true, "", "", "rest:of:it"},
        {"URL:http://example.com:8080/x", true, "URL", "", "http://example.com:8080/x"},
        {"SUMMARY: padded ", true, "SUMMARY", "", " padded "},
        {" summary\t:x", true, "SUMMARY", "", "x"},
        {"group.:x", true, "", "", "x"},
        {"a.b.note:x", true, "NOTE", "", "x"},
        {"X-Größe:1", true, "X-GRößE", "", "1"},
        {"NAME;P=\"unclosed:quote", false, "", "", ""},
        {"no colon at all", false, "", "", ""},
        {"", false, "", "", ""},
        {"BEGIN:", true, "BEGIN", "", ""},
    };
    for (const auto& c : cases) {
        const auto s = split_line(c.line);
        ASSERT_EQ(s.has_value(), c.split) << c.line;
        if (!s) continue;
        EXPECT_EQ(s->name, c.name) << c.line;
        EXPECT_EQ(s->params, c.params) << c.line;
        EXPECT_EQ(s->value, c.value) << c.line;
    }
}

// The parameters and the value aren't copied, so the line has to outlive them. In "X;A=1:v" they
// start at offsets 2 and 6.
TEST(SplitLine, ViewsPointIntoTheGivenLine) {
    const std::string line = "X;A=1:v";
    const auto s = split_line(line);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->params.data(), line.data() + 2);
    EXPECT_EQ(s->value.data(), line.data() + 6);
}

// `fold` appends to its output, so a fresh string shows what a single line produces.
std::string folded(std::string_view line) {
    std::string out;
    fold(line, out);
    return out;
}

TEST(Fold, BreaksBefore76OctetsWithoutSplittingACharacter) {
    const std::string a75(75, 'a');
    EXPECT_EQ(folded(a75), a75 + "\r\n");
    EXPECT_EQ(folded(a75 + "b"), a75 + "\r\n b\r\n");
    // Continuation lines carry the space and at most 74 octets more.
    EXPECT_EQ(folded(a75 + std::string(74, 'b') + "c"), a75 + "\r\n " + std::string(74, 'b') + "\r\n c\r\n");
    EXPECT_EQ(folded(""), "\r\n");

    // Forty two-octet characters make 80 octets. A break after 75 would cut the 38th character in
    // half, so the first line ends at 74 and the remaining 6 octets follow after the blank.
    std::string twos;
    for (int i = 0; i < 40; ++i) twos += "\xC3\xA9";
    const std::string out = folded(twos);
    EXPECT_EQ(out.substr(0, 74), twos.substr(0, 74));
    EXPECT_EQ(out.substr(74, 3), "\r\n ");
    EXPECT_EQ(out.substr(77), twos.substr(74) + "\r\n");

    // A four-octet character that would end at octet 76 moves to the next line whole.
    const std::string emoji = std::string(72, 'a') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(folded(emoji), std::string(72, 'a') + "\r\n \xF0\x9F\x98\x80\r\n");
    // One letter fewer, and the character ends exactly at octet 75, so it stays on the line.
    EXPECT_EQ(folded(std::string(71, 'a') + "\xF0\x9F\x98\x80"),
              std::string(71, 'a') + "\xF0\x9F\x98\x80\r\n");
}

TEST(Fold, AppendsAndRoundTripsThroughUnfold) {
    std::string out = "BEGIN:VCALENDAR\r\n";
    const std::string line = "DESCRIPTION:" + std::string(200, 'x') + "\xE2\x82\xAC" + std::string(100, 'y');
    fold(line, out);
    EXPECT_TRUE(out.starts_with("BEGIN:VCALENDAR\r\n"));
    EXPECT_EQ(unfold(out), "BEGIN:VCALENDAR\n" + line + "\n");
    // Checks the physical lines without their \r\n. The limit of 75 includes the leading blank of
    // a continuation.
    for (std::size_t start = 0; start < out.size();) {
        const auto end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75U);
        start = end + 2;
    }
}

TEST(Escape, EscapesTextValues) {
    struct Case {
        std::string_view in, out;
    };
    // A line break becomes the two characters \n and its carriage return disappears, as do tabs
    // and other controls, including the two-byte C1 ones. Commas, semicolons and backslashes are
    // escaped; colons and quotes are not.
    const Case cases[] = {
        {"a\tb\r\nc,d;e", "ab\\nc\\,d\\;e"},
        {"back\\slash", "back\\\\slash"},
        {"colon: \"quote\"", "colon: \"quote\""},
        {"bell\x07 del\x7F c1\xC2\x85 nbsp\xC2\xA0", "bell del c1 nbsp\xC2\xA0"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(Unescape, ResolvesEveryEscape) {
    struct Case {
        std::string_view in, out;
    };
    // Both \n and \N mean a line break. Any other escaped character stands for itself, so \r gives
    // "r" and not a carriage return, and a backslash at the very end is dropped.
    const Case cases[] = {
        {"a\\nb\\Nc", "a\nb\nc"}, {"\\\\ \\; \\, \\:", "\\ ; , :"}, {"\\r\\t", "rt"},
        {"ends\\", "ends"},       {"\\\xC3\xA9", "\xC3\xA9"},       {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
    EXPECT_EQ(unescape(escape("a,b;c\\d\ne")), "a,b;c\\d\ne");
}

} // namespace

} // namespace vcard_lines_test
