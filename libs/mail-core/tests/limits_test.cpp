// Message size estimates at the line-length steps, with saturation, and the limit on both sides.
#include "mail_core/limits.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace limits_test {

namespace {

using namespace mail_core::limits;
// Sizes add up with saturation: a sum that does not fit in 64 bits stays at MAX instead of
// wrapping round to a small, acceptable number.
constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();

TEST(EstimateMessageSize, Table) {
    struct Case {
        std::uint64_t body;
        std::vector<std::uint64_t> attachments;
        std::uint64_t expected;
    };
    // Each row is 16'384 fixed bytes plus the base64 size of the body and of each attachment, with
    // two bytes for each break between lines of 76 characters. For 58 bytes that is 80 characters
    // and one break, so 16'384 + 82 = 16'466.
    const Case cases[] = {
        {0, {}, 16'384},
        {1, {}, 16'388},
        {57, {}, 16'460}, // 76 characters, one line
        {58, {}, 16'466}, // 80 characters, two lines
        {114, {}, 16'538},
        {1'000'000, {}, 1'384'806},
        {0, {0}, 16'384},
        {0, {57, 58}, 16'384 + 76 + 82},
        {57, {1'000'000}, 16'460 + 1'368'422},
        {MAX, {}, MAX},
        {0, {MAX}, MAX},
        {MAX / 2, {MAX / 2}, MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(estimate_message_size(c.body, c.attachments), c.expected) << c.body;
}

TEST(CheckMessageSize, LimitOnBothSides) {
    EXPECT_EQ(check_message_size(0, {}, 16'384), 16'384U);
    // A message exactly as large as the limit passes; one byte less room refuses it.
    const auto refused = check_message_size(0, {}, 16'383);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (TooLarge{16'384, 16'383}));
    EXPECT_EQ(refused.error().message(),
              "message is about 16384 bytes once encoded; the server accepts 16383");
    // A saturated estimate still compares normally, so only a limit of MAX lets it through.
    const std::vector<std::uint64_t> huge{MAX};
    EXPECT_EQ(check_message_size(0, huge, MAX - 1).error().size, MAX);
    EXPECT_EQ(check_message_size(0, huge, MAX), MAX);
}

} // namespace

} // namespace limits_test
