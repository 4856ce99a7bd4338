// mailto: links: the scheme test, field joining and replacing, percent-decoding, cleaning, the caps
// on both sides, the published examples, and every cut of a link.
#include "mail_core/mailto.hpp"

#include <gtest/gtest.h>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mailto_test {

namespace {

namespace mt = mail_core::mailto;
using mt::Mailto;

// The scheme matches in any letter case and after leading white space, which includes the no-break
// space U+00A0 in the last row. The colon is required, and text before the scheme makes it a
// different link.
TEST(Mailto, SchemeTest) {
    struct Case {
        std::string_view link;
        bool is_mailto;
    };
    const Case cases[] = {
        {"mailto:a@example.org", true},
        {"  \tMAILTO:a@example.org\n", true},
        {"MaIlTo:", true},
        {"mailto", false},
        {"mailto a@example.org", false},
        {"http://example.org", false},
        {"", false},
        {"xmailto:a@example.org", false},
        {"\xC2\xA0mailto:x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(mt::parse(c.link).has_value(), c.is_mailto) << c.link;
    // A bare scheme is a valid link with five empty fields, which callers can tell from the
    // nullopt of a link that is not mailto.
    EXPECT_EQ(mt::parse("mailto:"), Mailto{});
}

// The query is split at & and at the first = before values are decoded, so %26 and %3D in a body
// stay part of its text. Keys match in any letter case but are neither decoded nor trimmed:
// "%73ubject" and " subject" are unknown keys and are ignored.
TEST(Mailto, FieldsAndDecoding) {
    struct Case {
        std::string_view link;
        Mailto expected;
    };
    // Repeated recipients are joined with ", " and blank ones are skipped, while a later subject
    // replaces the earlier one even when it is empty. A plus sign stays a plus sign, and an
    // incomplete or malformed escape stays as written. Addresses and subjects lose control
    // characters, and addresses are also trimmed, but a subject keeps its padding. A body keeps
    // tabs and even NUL, and only has its line ends changed: CR LF, a lone CR and a lone LF each
    // become one \n.
    const Case cases[] = {
        // The published examples.
        {"mailto:chris@example.com", {.to = "chris@example.com"}},
        {"mailto:infobot@example.com?subject=current-issue",
         {.to = "infobot@example.com", .subject = "current-issue"}},
        {"mailto:infobot@example.com?body=send%20current-issue%0D%0Asend%20index",
         {.to = "infobot@example.com", .body = "send current-issue\nsend index"}},
        {"mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E", {.to = "list@example.org"}},
        {"mailto:joe@example.com?cc=bob@example.com&body=hello",
         {.to = "joe@example.com", .cc = "bob@example.com", .body = "hello"}},
        {"mailto:gorby%25kremvax@example.com", {.to = "gorby%kremvax@example.com"}},
        {"mailto:unlikely%3Faddress@example.com?blat=foop", {.to = "unlikely?address@example.com"}},
        {"mailto:Mike%26family@example.org", {.to = "Mike&family@example.org"}},
        {"mailto:%22not%40me%22@example.org", {.to = "\"not@me\"@example.org"}},
        {"mailto:%22oh%5C%5Cno%22@example.org", {.to = "\"oh\\\\no\"@example.org"}},
        {"mailto:user@example.org?subject=caf%C3%A9&body=caf%C3%A9",
         {.to = "user@example.org", .subject = "caf\xC3\xA9", .body = "caf\xC3\xA9"}},
        {"mailto:user@%E7%B4%8D%E8%B1%86.example.org?subject=Test&body=NATTO",
         {.to = "user@\xE7\xB4\x8D\xE8\xB1\x86.example.org", .subject = "Test", .body = "NATTO"}},
        {"mailto:?to=addr1@an.example,addr2@an.example", {.to = "addr1@an.example,addr2@an.example"}},
        {"mailto:addr1@an.example?to=addr2@an.example", {.to = "addr1@an.example, addr2@an.example"}},
        // Joining, replacing and keys.
        {"mailto:a@x.example,b@x.example?To=c@x.example", {.to = "a@x.example,b@x.example, c@x.example"}},
        {"mailto:?CC=a@x&cc=%20%20&cc=b@x&BCC=c@x", {.cc = "a@x, b@x", .bcc = "c@x"}},
        {"mailto:?Subject=one&subject=two", {.subject = "two"}},
        {"mailto:?subject=one&subject=", {}},
        {"mailto:?subject=one&subject", {}},
        {"mailto:?%73ubject=x& subject=y&=z&&", {}},
        {"mailto:a@x?subject=a;b=c", {.to = "a@x", .subject = "a;b=c"}},
        // Percent escapes.
        {"mailto:?subject=a%20b+c%2", {.subject = "a b+c%2"}},
        {"mailto:?subject=%zz%0Aend%", {.subject = "%zzend%"}},
        {"mailto:?subject=%C3%A9%c3%a9", {.subject = "\xC3\xA9\xC3\xA9"}},
        {"mailto:?subject=%FF%C3x%E2%82", {.subject = "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD"}},
        {"mailto:?subject=%00%7F%C2%85", {}},
        {"mailto:?body=a%0D%0Ab%0Dc%0A%0Dd", {.body = "a\nb\nc\n\nd"}},
        {"mailto:?body=%20%20x%09y%00%20", {.body = "  x\ty" + std::string(1, '\0') + " "}},
        {"mailto:?body=fish%26chips%3Dyes%3F&subject=s", {.subject = "s", .body = "fish&chips=yes?"}},
        // Cleaning.
        {"mailto:a@%09x.example%0A?to=%09b@x", {.to = "a@x.example, b@x"}},
        {"mailto:%20%E3%80%80?to=%20", {}},
        {"mailto:?subject=%20padded%20", {.subject = " padded "}},
        // Raw bytes that are not UTF-8 become U+FFFD too.
        {"mailto:\xFF@x", {.to = "\xEF\xBF\xBD@x"}},
    };
    for (const auto& c : cases) {
        const auto m = mt::parse(c.link);
        // This must be fatal, because the next line dereferences the result.
        ASSERT_TRUE(m) << c.link;
        EXPECT_EQ(*m, c.expected) << c.link;
    }
}

TEST(Mailto, CapsCountCharactersBothSides) {
    using mail_core::text::char_count;
    // One character of three octets shows whether a cap counts characters or bytes: 500 of them
    // are 1'500 bytes and still fit a subject.
    const std::string e3 = "\xE2\x82\xAC"; // three octets
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    auto subject = [&](const std::string& s) { return mt::parse("mailto:?subject=" + s)->subject; };
    EXPECT_EQ(subject(repeat("a", 500)), repeat("a", 500));
    EXPECT_EQ(subject(repeat("a", 501)), repeat("a", 500));
    EXPECT_EQ(subject(repeat(e3, 500)), repeat(e3, 500));
    // The cap applies to the decoded value. Each character here takes nine octets in the link, and
    // 500 of the 501 survive.
    EXPECT_EQ(subject(repeat("%E2%82%AC", 501)), repeat(e3, 500));

    EXPECT_EQ(mt::parse("mailto:?body=" + repeat("b", 100'000))->body.size(), 100'000u);
    EXPECT_EQ(mt::parse("mailto:?body=" + repeat("b", 100'001))->body.size(), 100'000u);

    // Recipients are joined first and capped afterwards: 1'990 x, two characters of separator and
    // the first 8 of the 20 y make 2'000.
    const auto to = mt::parse("mailto:" + repeat("x", 1'990) + "?to=" + repeat("y", 20))->to;
    EXPECT_EQ(char_count(to), 2'000u);
    EXPECT_TRUE(to.ends_with(", " + repeat("y", 8)));
    EXPECT_EQ(mt::parse("mailto:?cc=" + repeat(e3, 2'000))->cc, repeat(e3, 2'000));
    EXPECT_EQ(mt::parse("mailto:?bcc=" + repeat(e3, 2'001))->bcc, repeat(e3, 2'000));
}

// Empty fields are written as empty strings, so a reader of the JSON finds all five keys whatever
// the link held.
TEST(Mailto, JsonKeepsEveryKey) {
    EXPECT_EQ(mail_core::json::to_text(Mailto{}), R"({"to":"","cc":"","bcc":"","subject":"","body":""})");
    const auto m = mt::parse("mailto:a@x?cc=b@x&subject=%22hi%22&body=1%0A2");
    EXPECT_EQ(mail_core::json::to_text(*m),
              R"({"to":"a@x","cc":"b@x","bcc":"","subject":"\"hi\"","body":"1\n2"})");
}

TEST(Mailto, EveryCutGivesValidCappedFields) {
    // The link holds an unfinished UTF-8 sequence (%E2%82), a lone %0D and a final bare %, so cuts
    // land inside escapes, between the octets of a character and between CR and LF.
    const std::string link = "mailto:%22a%22@x.example,b@x?to=c%40x&cc=d@x&bcc=e@x&subject=caf%C3%A9%20%E2%82"
                             "&body=line%0D%0Aline%0D&x=%";
    for (std::size_t cut = 0; cut <= link.size(); ++cut) {
        const auto m = mt::parse(std::string_view(link).substr(0, cut));
        // "mailto:" has seven characters, so cuts 0 to 6 are not links and the rest are.
        EXPECT_EQ(m.has_value(), cut >= 7) << cut;
        if (!m) continue;
        for (const auto* field : {&m->to, &m->cc, &m->bcc, &m->subject, &m->body})
            EXPECT_TRUE(mail_core::utf8::is_valid(*field)) << cut;
        // A cut just after the first %0D leaves a CR without its LF, which must still become \n.
        EXPECT_EQ(m->body.find('\r'), std::string::npos) << cut;
    }
}

} // namespace

} // namespace mailto_test
