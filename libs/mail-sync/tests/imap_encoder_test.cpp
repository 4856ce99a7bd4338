// Tests of the IMAP command encoder: quoting, synchronising literals for what cannot be quoted, and
// arguments with line breaks or NUL refused before anything exists to send.
#include <gtest/gtest.h>

#include "mail_sync/imap_protocol.hpp"

namespace imap_encoder_test {

namespace {

using namespace mail_sync::imap::protocol;
using Parts = std::vector<std::string>;

TEST(ImapEncoder, QuotesAndLiterals) {
    struct Case {
        std::string_view name;
        std::vector<Arg> args;
        Parts want;
    };
    const Case cases[] = {
        {"CAPABILITY", {}, {"a1 CAPABILITY\r\n"}},
        {"LOGIN", {string("alice"), string("alice-pass")}, {"a1 LOGIN \"alice\" \"alice-pass\"\r\n"}},
        {"LOGIN", {string("a\"b"), string("c\\d")}, {"a1 LOGIN \"a\\\"b\" \"c\\\\d\"\r\n"}},
        {"SELECT", {string("")}, {"a1 SELECT \"\"\r\n"}},
        {"LIST", {string(""), raw("*")}, {"a1 LIST \"\" *\r\n"}},
        {"UID FETCH", {raw("3:5,9"), raw("(UID FLAGS)")}, {"a1 UID FETCH 3:5,9 (UID FLAGS)\r\n"}},
        // 8-bit bytes cannot be quoted: a synchronising literal, the rest of the line after the "+".
        {"LOGIN",
         {string("j\xC3\xBCrgen"), string("p\xC3\xA4ss")},
         {"a1 LOGIN {7}\r\n", "j\xC3\xBCrgen {5}\r\n", "p\xC3\xA4ss\r\n"}},
        {"SELECT", {string("Entw\xC3\xBC rfe")}, {"a1 SELECT {10}\r\n", "Entw\xC3\xBC rfe\r\n"}},
        {"APPEND",
         {string("Sent"), raw("(\\Seen)"), literal("Subject: x\r\n\r\nbody\r\n")},
         {"a1 APPEND \"Sent\" (\\Seen) {20}\r\n", "Subject: x\r\n\r\nbody\r\n\r\n"}},
        {"APPEND", {string("Drafts"), raw("()"), literal("")}, {"a1 APPEND \"Drafts\" () {0}\r\n", "\r\n"}},
    };
    for (const auto& c : cases) {
        const auto got = encode("a1", c.name, c.args);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->parts, c.want) << c.name;
    }
}

TEST(ImapEncoder, LineBreaksAndNulAreRefused) {
    const std::string nul("pa\0ss", 5);
    const std::vector<std::vector<Arg>> cases = {
        {string("alice"), string("pass\r\nA2 DELETE INBOX")},
        {string("alice\n"), string("pass")},
        {string("alice"), string(nul)},
        {string("\xC3\xA4\r")}, // would have been a literal
        {raw("1:*\r\n")},
        {raw(std::string_view("x\0", 2))},
    };
    for (const auto& args : cases) {
        const auto got = encode("a1", "LOGIN", args);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, mail_sync::error::ImapError::Kind::validate);
        // Nothing of the argument is copied into the error.
        EXPECT_EQ(got.error().text.find("pass"), std::string::npos);
    }
    EXPECT_FALSE(encode("a\r\n1", "NOOP").has_value());
    // Message bytes are a literal and may hold anything.
    EXPECT_TRUE(encode("a1", "APPEND", {string("INBOX"), literal(nul + "\r\n")}).has_value());
}

} // namespace

} // namespace imap_encoder_test
