// Focused/Other rules.
#include "mail_core/focus.hpp"

#include <gtest/gtest.h>

namespace {

using mail_core::focus::bulk_headers;

TEST(BulkHeaders, ListHeadersPrecedenceAndAutoSubmitted) {
    struct Case {
        bool unsubscribe, list_id;
        std::optional<std::string_view> precedence, auto_submitted;
        bool bulk;
    };
    const Case cases[] = {
        {false, false, std::nullopt, std::nullopt, false},
        {true, false, std::nullopt, std::nullopt, true},
        {false, true, std::nullopt, std::nullopt, true},
        {false, false, " BULK\t", std::nullopt, true},
        {false, false, "list", std::nullopt, true},
        {false, false, "junk", std::nullopt, true},
        {false, false, "first-class", std::nullopt, false},
        {false, false, "bulk (comment)", std::nullopt, false},
        {false, false, "", std::nullopt, false},
        {false, false, std::nullopt, "auto-generated", true},
        {false, false, std::nullopt, " No ", false},
        {false, false, std::nullopt, "  ", false},
        {false, false, "first-class", "auto-replied", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bulk_headers(c.unsubscribe, c.list_id, c.precedence, c.auto_submitted), c.bulk)
            << c.precedence.value_or("-") << " / " << c.auto_submitted.value_or("-");
}

} // namespace
