// The ManageSieve reply reader (fixtures also cut at every byte), the 1 MiB cap on both sides,
// literals in data and status lines, and the string and capability helpers.
#include "mail_sync/sieve.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mail_sync::sieve {
// googletest finds this by argument-dependent lookup, so it has to stand in Reply's own namespace.
// Without it, a failed comparison would not print the fields readably.
void PrintTo(const Reply& r, std::ostream* out) {
    *out << "lines:";
    // The brackets make empty lines and spaces at the ends visible.
    for (const auto& l : r.lines) *out << " [" << l << "]";
    *out << " text: [" << r.text << "] ok: " << r.ok;
}
} // namespace mail_sync::sieve

namespace sieve_test {

namespace {

namespace sieve = mail_sync::sieve;
using mail_sync::error::SyncError;
using sieve::Reply;

const SyncError TOO_LARGE = SyncError::Protocol{std::string(sieve::TOO_LARGE)};

// One complete reply and what reading it must give. A fixture with a good result must hold nothing
// after its status line, because Fixtures expects all its bytes to be used up.
struct Fixture {
    std::string bytes;
    std::expected<Reply, SyncError> result;
};

// Invalid UTF-8 is replaced inside a literal, one U+FFFD for each bad byte here, but is an error
// in a quoted line. In the last status case, {2} takes ab from the next line and the rest of that
// line still belongs to the text, giving "x" ab tail. The size 1048577 is one byte over the cap.
std::vector<Fixture> fixtures() {
    return {
        {"OK\r\n", Reply{{}, "", true}},
        {"ok\r\n", Reply{{}, "", true}},
        {"OKAY\r\nOk \"done\"  \r\n", Reply{{"OKAY"}, "\"done\"", true}},
        {"\"IMPLEMENTATION\" \"Dovecot\"\r\n\"SIEVE\" \"fileinto vacation\"\r\n\"STARTTLS\"\r\nOK "
         "\"Ready.\"\r\n",
         Reply{{"\"IMPLEMENTATION\" \"Dovecot\"", "\"SIEVE\" \"fileinto vacation\"", "\"STARTTLS\""},
               "\"Ready.\"",
               true}},
        {"NO (NONEXISTENT) \"There is no script by that name\"\r\n",
         Reply{{}, "(NONEXISTENT) \"There is no script by that name\"", false}},
        {"BYE \"Bye.\"\n", Reply{{}, "\"Bye.\"", false}},
        {"bye\n", Reply{{}, "", false}},
        {"BYEBYE\nNOPE\nNO\r\n", Reply{{"BYEBYE", "NOPE"}, "", false}},
        // Data literals: the announcing line is dropped, CR LF inside the literal is kept.
        {"{4}\r\na\r\nb\r\nOK\r\n", Reply{{"a\r\nb"}, "", true}},
        {"{5+}\r\nhello\r\n\r\n\r\nOK\r\n", Reply{{"hello"}, "", true}},
        {"\"name\" {+5}\r\nhello\r\nOK\r\n", Reply{{"hello"}, "", true}},
        {"{0}\r\n\r\nOK\r\n", Reply{{""}, "", true}},
        {"{5 }\r\n{-5}\r\nOK\r\n", Reply{{"{5 }", "{-5}"}, "", true}},
        {"{2}\r\n\xFF\xFE\r\nOK\r\n", Reply{{"\xEF\xBF\xBD\xEF\xBF\xBD"}, "", true}},
        // A status line whose text is a literal is read whole: nothing of it is left for the next reply.
        {"NO {27}\r\nbad: line 2: error: unknown\r\n", Reply{{}, "bad: line 2: error: unknown", false}},
        {"NO (QUOTA) {4}\r\nfull\r\n", Reply{{}, "(QUOTA) full", false}},
        {"OK {0}\r\n\r\n", Reply{{}, "", true}},
        {"OK \"x\"{2}\r\nab tail\r\n", Reply{{}, "\"x\" ab tail", true}},
        // Errors.
        {"\"caf\xC3\"\r\nOK\r\n",
         std::unexpected(SyncError::Protocol{"the filter server sent text that is not UTF-8"})},
        {"{2000000}\r\n", std::unexpected(TOO_LARGE)},
        {"NO {1048577}\r\n", std::unexpected(TOO_LARGE)},
        {"{18446744073709551615}\r\n", std::unexpected(TOO_LARGE)},
    };
}

TEST(SieveReply, Fixtures) {
    for (const auto& f : fixtures()) {
        // The result has three forms: an error, an empty optional when more bytes are needed, or
        // the reply with the number of bytes it took up.
        const auto r = sieve::parse_reply(f.bytes);
        if (!f.result) {
            ASSERT_FALSE(r.has_value()) << f.bytes;
            EXPECT_EQ(r.error(), f.result.error()) << f.bytes;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << f.bytes << r.error().message();
        ASSERT_TRUE(r->has_value()) << f.bytes;
        EXPECT_EQ((*r)->first, *f.result) << f.bytes;
        // The count has to include the final line end, or that would be left over for the next
        // reply.
        EXPECT_EQ((*r)->second, f.bytes.size()) << f.bytes;
    }
}

TEST(SieveReply, CutAtEveryByte) {
    for (const auto& f : fixtures()) {
        // The cut stays below the full size, so a prefix never holds a whole reply and a
        // successful parse of one is a failure.
        for (std::size_t cut = 0; cut < f.bytes.size(); ++cut) {
            const auto r = sieve::parse_reply(std::string_view(f.bytes).substr(0, cut));
            if (r && !r->has_value()) continue; // waits for more
            // An error found early must be the one-shot error.
            ASSERT_FALSE(r.has_value()) << f.bytes << " cut " << cut;
            // An early error is allowed only where the whole input is an error too, as when
            // {2000000} is refused before any of its data has come.
            ASSERT_FALSE(f.result.has_value()) << f.bytes << " cut " << cut;
            EXPECT_EQ(r.error(), f.result.error());
        }
    }
}

TEST(SieveReply, BytesAfterTheStatusLineStay) {
    const auto r = sieve::parse_reply("OK\r\nNO \"next\"\r\n");
    ASSERT_TRUE(r && *r);
    // Only OK and its line end, four bytes, are used up; the NO stays for the next call.
    EXPECT_EQ((*r)->second, 4u);
}

TEST(SieveReply, SizeCap) {
    // Doubled braces are fmt's escape for a single one, so n = 3 gives {3}, a line end, xxx, a
    // line end and the OK line.
    const auto literal = [](std::size_t n) {
        return fmt::format("{{{}}}\r\n", n) + std::string(n, 'x') + "\r\nOK\r\n";
    };
    // The announcing line takes 11 bytes and the part after the data 6, so 11 + 1,048,559 + 6 =
    // 1,048,576, exactly the cap.
    ASSERT_EQ(literal(1'048'559).size(), sieve::MAX_REPLY);
    auto r = sieve::parse_reply(literal(1'048'559));
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
    EXPECT_EQ((*r)->first.lines.at(0).size(), 1'048'559u);
    // The announced size alone is still under the cap; it is the whole reply that is now one byte
    // too long.
    EXPECT_EQ(sieve::parse_reply(literal(1'048'560)).error(), TOO_LARGE);

    // Adds 6 bytes to the data: its own line end and the four of the OK line.
    const auto data = [](std::size_t n) { return std::string(n, 'y') + "\r\nOK\r\n"; };
    ASSERT_EQ(data(sieve::MAX_REPLY - 6).size(), sieve::MAX_REPLY);
    EXPECT_TRUE(sieve::parse_reply(data(sieve::MAX_REPLY - 6)).has_value());
    EXPECT_EQ(sieve::parse_reply(data(sieve::MAX_REPLY - 5)).error(), TOO_LARGE);

    // "OK " and the line end take 5 bytes, so this status line alone fills the cap exactly.
    r = sieve::parse_reply("OK " + std::string(sieve::MAX_REPLY - 5, 'z') + "\r\n");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->first.text.size(), sieve::MAX_REPLY - 5);
    // A line with no end yet that is already past the cap fails without waiting for more.
    EXPECT_EQ(sieve::parse_reply(std::string(sieve::MAX_REPLY + 1, 'w')).error(), TOO_LARGE);
    // Exactly at the cap with no line end is not an error yet; the reader asks for more.
    r = sieve::parse_reply(std::string(sieve::MAX_REPLY, 'w'));
    EXPECT_TRUE(r && !*r);
}

TEST(SieveStrings, LiteralSize) {
    // The braces must be the very end of the line, so a space after them disqualifies it and the
    // last of two pairs counts. One plus may come before the digits, and more than one may follow.
    // A number past 64 bits gives no size instead of wrapping round.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"{5}", 5},
        {"{5+}", 5},
        {"{+5}", 5},
        {"{5++}", 5},
        {"\"x\" {12}", 12},
        {"{1}{2}", 2},
        {"{0}", 0},
        {"{18446744073709551615}", UINT64_MAX},
        {"{18446744073709551616}", std::nullopt},
        {"{5 }", std::nullopt},
        {"{ 5}", std::nullopt},
        {"{-5}", std::nullopt},
        {"{++5}", std::nullopt},
        {"{+}", std::nullopt},
        {"{}", std::nullopt},
        {"{5a}", std::nullopt},
        {"{5} ", std::nullopt},
        {"5}", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, size] : cases) EXPECT_EQ(sieve::literal_size(line), size) << line;
}

TEST(SieveStrings, Quoting) {
    EXPECT_EQ(sieve::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(sieve::quoted(""), "\"\"");
    EXPECT_EQ(sieve::quoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
    // Line breaks and NUL can't be carried in a quoted string, so they are refused and not
    // escaped. The last string needs its length, or it would stop at the NUL.
    for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_TRUE(sieve::quoted(bad).error().is<SyncError::Invalid>());

    // Takes the first quoted part wherever it stands and removes the escapes. A string that never
    // closes gives nothing, also when it ends right after a backslash.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"\"vacation\" ACTIVE", "vacation"},
        {"x \"a\\\"b\" \"c\"", "a\"b"},
        {"\"a\\\\b\"", "a\\b"},
        {"\"\"", ""},
        {"no quotes", std::nullopt},
        {"\"open", std::nullopt},
        {"\"ends in \\", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(sieve::first_quoted(text), value) << text;
    // Quoting and reading back give the text again.
    EXPECT_EQ(sieve::first_quoted(*sieve::quoted("a\"b\\c d")), "a\"b\\c d");
}

TEST(SieveStrings, Capabilities) {
    using Lines = std::vector<std::string>;
    // Words are split at runs of spaces and tabs and put in lower case; the second SIEVE line is
    // ignored.
    EXPECT_EQ(sieve::capabilities(Lines{"\"IMPLEMENTATION\" \"x\"",
                                        "\"SIEVE\" \"FileInto  Vacation\t include\"", "\"SIEVE\" \"other\""}),
              (Lines{"fileinto", "vacation", "include"}));
    // The first SIEVE line decides even when its value is empty or missing, so "late" is never
    // picked up.
    EXPECT_EQ(sieve::capabilities(Lines{"\"sieve\" \"\"", "\"SIEVE\" \"late\""}), Lines{});
    EXPECT_EQ(sieve::capabilities(Lines{"\"Sieve\"", "\"SIEVE\" \"late\""}), Lines{});
    EXPECT_EQ(sieve::capabilities(Lines{"\"STARTTLS\""}), Lines{});
    EXPECT_EQ(sieve::capabilities(Lines{"x \"SIEVE\" \"a\""}), Lines{"a"});

    EXPECT_TRUE(sieve::has_starttls(Lines{"\"SASL\" \"PLAIN\"", "\"starttls\""}));
    // STARTTLS must be the quoted name of the line; as a value, or without quotes, it doesn't
    // count.
    EXPECT_FALSE(sieve::has_starttls(Lines{"\"SASL\" \"STARTTLS\""}));
    EXPECT_FALSE(sieve::has_starttls(Lines{"STARTTLS"}));
}

} // namespace

} // namespace sieve_test
