// Lossy decoding against the classic decoder stress cases: each maximal ill-formed subpart must give
// exactly one U+FFFD and valid text must pass through unchanged.
#include "mail_core/utf8.hpp"

#include <gtest/gtest.h>

namespace utf8_test {

namespace {

using mail_core::utf8::decode_lossy;
using mail_core::utf8::is_valid;

// A std::string rather than a literal, so that the expected values can be built with +, one R for
// each replacement.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // The last case splits as 61 | F1 80 80 | E1 80 | C2 | 62 | 80 | 63 | 80 | BF | 64: a
    // truncated but so far valid sequence costs one replacement, a stray continuation byte one
    // each. In E0 80 AF the second byte can't follow E0, so the sequence breaks off at once and
    // the three bytes give three replacements.
    const Case cases[] = {
        {"ascii", "hello", "hello"},
        {"two-, three-, four-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"boundary U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"continuations each", "\x80\xBF", R + R},
        {"lone lead at end", "a\xC3", "a" + R},
        {"truncated 3-byte", "\xE2\x82", R},
        {"truncated 4-byte then ascii", "\xF0\x9F\x98z", R + "z"},
        {"overlong 2-byte C0", "\xC0\xAF", R + R},
        {"overlong 3-byte E0 80", "\xE0\x80\xAF", R + R + R},
        {"overlong 4-byte F0 80", "\xF0\x80\x80\xAF", R + R + R + R},
        {"surrogate ED A0 80", "\xED\xA0\x80", R + R + R},
        {"beyond U+10FFFF F4 90", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5..FF never valid", "\xF5\xFE\xFF", R + R + R},
        {"lead followed by lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
        {"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_lossy(c.in), c.out) << c.what;
        // Validity and decoding must agree: text is valid exactly when decoding leaves it
        // unchanged.
        EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.what;
        EXPECT_TRUE(is_valid(decode_lossy(c.in))) << c.what;
    }
}

TEST(Utf8, AppendEncodesAndReplacesNonScalars) {
    std::string s;
    mail_core::utf8::append(s, U'\u00E9');
    mail_core::utf8::append(s, U'\U0001F600');
    mail_core::utf8::append(s, static_cast<char32_t>(0xD800));
    mail_core::utf8::append(s, static_cast<char32_t>(0x110000));
    EXPECT_EQ(s, "\xC3\xA9\xF0\x9F\x98\x80" + R + R);
}

} // namespace

} // namespace utf8_test
