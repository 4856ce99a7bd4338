// The folder path rules of the folder commands: which folders the user may rename or delete, the
// hierarchy delimiter an account's server uses, and the server path a new folder gets from the name
// the user typed. Pure: neither the store nor the network is touched.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "mail_store/folders.hpp"

namespace tovik_mail_desktop_lib::folders {

using mail_store::folders::Folder;

inline constexpr std::string_view NO_SUBFOLDERS = "This server doesn't allow folders inside folders.";

// Nothing for a folder of role "other"; "invalid" naming the folder for every built-in one.
std::expected<void, AppError> own_folder(const Folder& folder);

// The delimiter of the first folder (in the store's order) that reports one; none when that one is
// empty or no folder reports any.
std::optional<std::string> delimiter_of(const std::vector<Folder>& folders);

// The server path of a new folder named `name` (as typed) inside `parent`, or at the top level: under
// "INBOX" and the delimiter when every folder but the Inbox already lives there. "invalid" with the
// name check's text, or NO_SUBFOLDERS for a parent on a server without a delimiter.
std::expected<std::string, AppError> new_path(const std::vector<Folder>& folders, std::string_view name,
                                              const Folder* parent);

} // namespace tovik_mail_desktop_lib::folders
