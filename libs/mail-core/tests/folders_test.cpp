// Folder roles: names both ways.
#include "mail_core/folders.hpp"

#include <gtest/gtest.h>

namespace {

namespace json = mail_core::json;
using mail_core::folders::FolderRole;

TEST(FolderRoleJson, NamesRoundTripAndOthersAreRefused) {
    for (const auto& v : mail_core::folders::FOLDER_ROLES) {
        const auto text = json::to_text(v.value);
        EXPECT_EQ(text, "\"" + std::string(v.name) + "\"");
        EXPECT_EQ(json::from_text<FolderRole>(text), v.value);
    }
    EXPECT_FALSE(json::from_text<FolderRole>("\"Inbox\"").has_value());
    EXPECT_EQ(json::from_text<FolderRole>("3").error().text,
              "invalid type: integer `3`, expected enum FolderRole");
    EXPECT_EQ(json::from_text<std::optional<FolderRole>>("null").value(), std::nullopt);
}

} // namespace
