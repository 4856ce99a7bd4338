// The RFC 4648 test vectors both ways, and the strict decoder's refusals.
#include "mail_core/base64.hpp"

#include <gtest/gtest.h>

namespace base64_test {

namespace {

using mail_core::base64::decode;
using mail_core::base64::encode;

TEST(Base64, StandardVectorsRoundTrip) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded);
        EXPECT_EQ(decode(coded), std::optional<std::string>(plain)) << coded;
    }
    // The length is given because the first byte is zero and would otherwise end the string.
    const std::string bytes("\x00\xFF\xFE\x80\x7F", 5);
    EXPECT_EQ(decode(encode(bytes)), bytes);
    // The bits 111110 111111 111100 are 62, 63 and 60, which covers both non-alphanumeric
    // characters.
    EXPECT_EQ(encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, StrictDecoderRefusesSloppyInput) {
    // In "Zh==" and "Zm9=" the padding is right, but the unused low bits of the last character are
    // not zero. The URL alphabet, white space and anything after padding are refused too.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zm=v", "Z===", "====", "Zm9v\n", " Zm9v",
                            "Zm9v====", "Zm9-", "Zm9_", "Zg==Zg=="}) {
        EXPECT_EQ(decode(bad), std::nullopt) << bad;
    }
}

} // namespace

} // namespace base64_test
