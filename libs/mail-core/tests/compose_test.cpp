// Address syntax: each rule on both sides of its limit.
#include "mail_core/compose.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mail_core::compose::is_valid_address;

TEST(IsValidAddress, LengthLimits) {
    const std::string domain = "@example.com"; // 12 bytes
    EXPECT_TRUE(is_valid_address(std::string(64, 'a') + domain));
    EXPECT_FALSE(is_valid_address(std::string(65, 'a') + domain));
    EXPECT_FALSE(is_valid_address(domain));
    // 254 bytes in all: a 64-byte local part and a long dotted domain.
    const std::string local(64, 'a');
    std::string long_domain =
        "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(59, 'd');
    long_domain += ".e";
    ASSERT_EQ((local + long_domain).size(), 254U);
    EXPECT_TRUE(is_valid_address(local + long_domain));
    EXPECT_FALSE(is_valid_address(local + long_domain + "e"));
}

TEST(IsValidAddress, Table) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"ann@example.com", true},
        {"ann.lee+news@example.com", true},
        {"a@b.c", true},
        {"ann@ex-.-ample.com", true}, // only the domain's ends are checked for hyphens
        {"jürgen@bücher.de", true},
        {"用户@例子.中国", true},
        {"ann@١٢٣.com", true}, // Arabic-Indic digits are Nd
        {"ann", false},
        {"ann@", false},
        {"@example.com", false},
        {".ann@example.com", false},
        {"ann.@example.com", false},
        {"an..n@example.com", false},
        {"ann lee@example.com", false},
        {"ann\tlee@example.com", false},
        {"ann\x01@example.com", false},
        {"ann\xc2\x85@example.com", false}, // U+0085 is white space
        {"ann<@example.com", false},
        {"a\"nn@example.com", false},
        {"ann@localhost", false},
        {"ann@.example.com", false},
        {"ann@example.com.", false},
        {"ann@-example.com", false},
        {"ann@example.com-", false},
        {"ann@example..com", false},
        {"ann@exa_mple.com", false},
        {"ann@b@example.com", false},
        {"ann@[192.0.2.1]", false},
        {"ann@exa mple.com", false},
        {"ann@example.c\xc3", false}, // cut UTF-8
        {"a\xff@example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_address(c.address), c.valid) << c.address;
}

} // namespace
