// Row identifiers: their form and their independence.
#include "mail_store/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace store_ids_test {

namespace {

using namespace mail_store::ids;

// Checks that new_id, Run and from_bytes all give the same form of identifier and that ids do not
// repeat. Two thousand draws go into a set, whose insert reports a repeat through its second
// value; the run test does the same for the part of each id that follows the shared digits.
TEST(Ids, ThirtyTwoLowercaseHexDigitsAndNoRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto id = new_id();
        ASSERT_TRUE(id.has_value()) << id.error();
        ASSERT_EQ(id->size(), 32U);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        EXPECT_TRUE(seen.insert(*id).second) << *id;
    }
}

// A run's ids keep the form and stay distinct; they share their first bytes, and another run does
// not share them.
TEST(Ids, ARunSharesItsFirstBytesAndNothingElse) {
    // A byte is written as two digits, so the shared part of the text is twice SHARED_BYTES long.
    constexpr std::size_t SHARED_DIGITS = 2 * Run::SHARED_BYTES;
    auto run = Run::start();
    ASSERT_TRUE(run.has_value()) << run.error();
    std::set<std::string> seen;
    std::string shared;
    for (int i = 0; i < 2000; ++i) {
        const auto id = run->next();
        ASSERT_TRUE(id.has_value()) << id.error();
        ASSERT_EQ(id->size(), 32U);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        EXPECT_TRUE(seen.insert(id->substr(SHARED_DIGITS)).second) << *id;
        if (shared.empty()) shared = id->substr(0, SHARED_DIGITS);
        EXPECT_EQ(id->substr(0, SHARED_DIGITS), shared);
    }
    auto other = Run::start();
    ASSERT_TRUE(other.has_value()) << other.error();
    const auto id = other->next();
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_NE(id->substr(0, SHARED_DIGITS), shared);
}

TEST(Ids, EachByteGivesTwoDigitsHighNibbleFirst) {
    // The braces zero the array, so bytes 3 to 14, which are not set, must appear as 24 zeros
    // between 1a and 09.
    std::array<std::uint8_t, ID_BYTES> bytes{};
    bytes[0] = 0x00;
    bytes[1] = 0xff;
    bytes[2] = 0x1a;
    bytes[15] = 0x09;
    EXPECT_EQ(from_bytes(bytes), "00ff1a00000000000000000000000009");
}

} // namespace

} // namespace store_ids_test
