// Folder roles (what a server folder is for) and their JSON names.
#pragma once

#include <array>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::folders {

enum class FolderRole { inbox, sent, drafts, archive, junk, trash, all, flagged, other };

inline constexpr std::array<json::Variant<FolderRole>, 9> FOLDER_ROLES{{
    {"inbox", FolderRole::inbox},
    {"sent", FolderRole::sent},
    {"drafts", FolderRole::drafts},
    {"archive", FolderRole::archive},
    {"junk", FolderRole::junk},
    {"trash", FolderRole::trash},
    {"all", FolderRole::all},
    {"flagged", FolderRole::flagged},
    {"other", FolderRole::other},
}};

std::string_view role_name(FolderRole role);
json::Result<FolderRole> read_json(const json::Value& v, json::Tag<FolderRole>);
json::Value to_json_value(FolderRole role);

} // namespace mail_core::folders
