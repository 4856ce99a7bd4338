// StoreError: display texts, debug forms and causes of every variant.
#include "mail_store/error.hpp"

#include <gtest/gtest.h>

namespace store_error_test {

namespace {

using mail_store::StoreError;
namespace error = mail_store::error;

// Each case checks one error in three forms: the text for display, the debug form that names the
// variant and quotes its payload, and the cause. Only Sqlite and Json report a cause, which is the
// bare text without the prefix that message() adds. Random carries a text as well, but has no
// source.
TEST(StoreError, TextsOfEveryVariant) {
    struct Case {
        StoreError e;
        const char* message;
        const char* debug;
        std::optional<std::string> source;
    } cases[] = {
        {error::Sqlite{5, "database is locked"}, "database error: database is locked",
         "Sqlite(code 5: \"database is locked\")", "database is locked"},
        {error::Json{{"missing field `address`"}}, "stored JSON is invalid: missing field `address`",
         "Json(\"missing field `address`\")", "missing field `address`"},
        {error::NotFound{"outbox item"}, "outbox item not found", "NotFound(\"outbox item\")", std::nullopt},
        {error::NotFound{"account"}, "account not found", "NotFound(\"account\")", std::nullopt},
        {error::Invalid{"size limit"}, "invalid input: size limit", "Invalid(\"size limit\")", std::nullopt},
        {error::Corrupt{"user_version"}, "stored value is invalid: user_version", "Corrupt(\"user_version\")",
         std::nullopt},
        {error::SchemaTooNew{7, 6}, "database schema version 7 is newer than supported version 6",
         "SchemaTooNew(found: 7, supported: 6)", std::nullopt},
        {error::Random{"Function not implemented"},
         "could not generate a random id: Function not implemented", "Random(\"Function not implemented\")",
         std::nullopt},
    };
    // source is streamed with the debug form because a missing cause alone would not tell which
    // case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.message(), c.message);
        EXPECT_EQ(c.e.debug(), c.debug);
        EXPECT_EQ(c.e.source(), c.source) << c.debug;
    }
}

TEST(StoreError, ComparesByVariantAndPayload) {
    EXPECT_EQ(StoreError{error::NotFound{"folder"}}, StoreError{error::NotFound{"folder"}});
    EXPECT_NE(StoreError{error::NotFound{"folder"}}, StoreError{error::NotFound{"account"}});
    // The payload is the same text, but the variants differ, so the errors are not equal.
    EXPECT_NE(StoreError{error::NotFound{"folder"}}, StoreError{error::Corrupt{"folder"}});
    EXPECT_TRUE(StoreError{error::Invalid{"time"}}.is<error::Invalid>());
    // get returns a null pointer when the error holds another variant, so callers have to test the
    // result before using it.
    EXPECT_EQ(StoreError{error::Invalid{"time"}}.get<error::Corrupt>(), nullptr);
}

} // namespace

} // namespace store_error_test
