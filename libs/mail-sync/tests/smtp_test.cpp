// The SMTP client's pure parts: which addresses it can send to.
#include "mail_sync/smtp.hpp"

#include <gtest/gtest.h>

namespace {

namespace smtp = mail_sync::smtp;

TEST(SmtpAddress, StrictForm) {
    const std::string local64(64, 'l');
    const std::string label63(63, 'd');
    const std::string longest = local64 + "@" + label63 + "." + label63 + "." + std::string(61, 'e');
    ASSERT_EQ(longest.size(), 254u);
    const std::string_view good[] = {
        "a@b.c",
        "first.last+tag@sub.example.org",
        "x@localhost",
        "!#$%&'*+-/=?^_`{|}~@example.org",
        "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A",
        "J\xC3\xB6rg@b\xC3\xBC"
        "cher.example",
        "a@[192.0.2.1]",
        "a@[IPv6:2001:db8::1]",
        "a@1.2.3.4",
    };
    for (const auto text : good) {
        const auto a = smtp::Address::parse(text);
        ASSERT_TRUE(a.has_value()) << text;
        EXPECT_EQ(a->text(), text);
    }
    EXPECT_TRUE(smtp::Address::parse(longest).has_value());
    EXPECT_TRUE(smtp::Address::parse(local64 + "@x.y").has_value());

    const std::string bad[] = {
        "",
        "a",
        "@b.c",
        "a@",
        "a@b@c.example", // split at the last "@": "a@b" is no dot-atom
        "a b@c.d",
        "a@b c.d",
        " a@b.c",
        "a@b.c\r\n",
        ".a@b.c",
        "a.@b.c",
        "a..b@c.d",
        "a@b..c",
        "a@.b",
        "a@b.",
        "a@-b.c",
        "a@b-.c",
        "a@b_c.d",
        "\"quoted\"@b.c",
        "a(comment)@b.c",
        "<a@b.c>",
        "a\x01@b.c",
        "a\x7F@b.c",
        "a\xC2\x85@b.c",
        "a\xC2\xA0@b.c",
        "a\xFF@b.c",
        "a@b.c\xE2\x80\xA8",
        "a@[300.1.1.1]",
        "a@[1.2.3]",
        "a@[IPv6:zz::]",
        "a@[IPv6:2001:db8::1",
        "a@[]",
        "l" + local64 + "@x.y",
        "a@" + label63 + "d.x",
        longest + "e",
    };
    for (const auto& text : bad) EXPECT_FALSE(smtp::Address::parse(text).has_value()) << text;
}

TEST(SmtpAddress, Parts) {
    const auto a = smtp::Address::parse("first.last@Example.ORG");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->local_part(), "first.last");
    EXPECT_EQ(a->domain(), "Example.ORG");
    EXPECT_TRUE(a->is_ascii());
    EXPECT_FALSE(smtp::Address::parse("j\xC3\xB6rg@example.org")->is_ascii());
}

} // namespace
