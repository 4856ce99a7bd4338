// Folder roles and their names.
#include "mail_core/folders.hpp"

namespace mail_core::folders {

std::string_view role_name(FolderRole role) {
    return json::enum_name(role, FOLDER_ROLES);
}

json::Result<FolderRole> read_json(const json::Value& v, json::Tag<FolderRole>) {
    return json::read_enum(v, "FolderRole", FOLDER_ROLES);
}

json::Value to_json_value(FolderRole role) {
    return json::Value(std::string(role_name(role)));
}

} // namespace mail_core::folders
