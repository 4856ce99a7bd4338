// White space, control characters, ASCII case folding, scalar cutting and saturation.
#include "mail_core/text.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace text_test {

namespace {

using namespace mail_core::text;

// Trimming has to work on decoded characters, not single bytes: U+0085 and U+00A0 are the byte
// pairs C2 85 and C2 A0, yet a lone C2 must survive at either end.
TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
    EXPECT_EQ(trim("\t\n\v\f\r x \xC2\x85\xC2\xA0"), "x");
    EXPECT_EQ(trim("\xE3\x80\x80x\xE2\x80\xAF\xE2\x81\x9F"), "x"); // U+3000, U+202F, U+205F
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");             // U+200B is not white space
    EXPECT_EQ(trim("\xE2\x80\xA8\xE2\x80\xA9"), "");               // U+2028, U+2029
    EXPECT_EQ(trim("\xC2 a"), "\xC2 a");                           // an ill-formed byte is not white space
    EXPECT_EQ(trim("a \xC2"), "a \xC2");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Text, ControlCharactersAreC0DelAndC1) {
    // The explicit length is needed because the literal holds a NUL, at which a plain conversion
    // would stop after "a". The visible bytes number 14; the fifteenth is the literal's own
    // terminating NUL, which is removed like the other controls. The literal is split after \x1F
    // and \x7F because the next letter would be read as a further hex digit.
    EXPECT_EQ(remove_controls(std::string("a\0b\x1F"
                                          "c\x7F"
                                          "d\xC2\x80\xC2\x9F"
                                          "e\xC2\xA0",
                                          15)),
              "abcde\xC2\xA0");
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("ÄBC-Z"), "Äbc-z");
    EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
    // Ä and ä differ in case, but they lie outside ASCII and so compare as different.
    EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));
    EXPECT_TRUE(istarts_with("MAILTO:x", "mailto:"));
    EXPECT_TRUE(iends_with("Invite.ICS", ".ics"));
    EXPECT_TRUE(icontains("Auto-Generated", "generated"));
}

TEST(Text, CountsAndCutsByScalarValues) {
    EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    // Stray continuation bytes count as one character each.
    EXPECT_EQ(char_count("\x80\x80"), 2u);
    EXPECT_EQ(take_chars("a\xC3\xA9"
                         "b",
                         2),
              "a\xC3\xA9");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    // The euro sign takes three bytes after the "a". A limit of 3 would keep two of them, so the
    // whole character is left out.
    EXPECT_EQ(take_bytes("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(take_bytes("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

TEST(Text, ArithmeticSaturates) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(sat_add<std::uint64_t>(u64max, 1), u64max);
    EXPECT_EQ(sat_sub<std::uint64_t>(1, 2), 0u);
    EXPECT_EQ(sat_mul<std::uint64_t>(u64max / 2, 3), u64max);
    EXPECT_EQ(sat_add<std::int64_t>(i64max, 1), i64max);
    EXPECT_EQ(sat_add<std::int64_t>(i64min, -1), i64min);
    EXPECT_EQ(sat_sub<std::int64_t>(i64min, 1), i64min);
    // Negating the minimum gives 2^63, one more than the signed maximum.
    EXPECT_EQ(sat_mul<std::int64_t>(i64min, -1), i64max);
    EXPECT_EQ(sat_mul<std::int64_t>(i64max, -2), i64min);
    EXPECT_EQ(sat_add<std::uint32_t>(2, 3), 5u);
}

} // namespace

} // namespace text_test
