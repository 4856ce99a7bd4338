// The file work of the attachment and compose commands: whole-file reads with a cap, writes that
// create or replace a file with owner-only access, file names cut to what a file system takes, and
// the turning of a dialog's answer into a local path. Blocking calls: run them on the runtime's
// blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "dialogs/dialogs.hpp"

namespace tovik_mail_desktop_lib::attachments {

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// The file's bytes; at most `cap` + 1 of them, so a caller can tell a file that grew past its cap.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::uint64_t cap);

// Creates or replaces the file with read and write access for its owner only (never executable),
// without following a link at its place.
std::expected<void, std::error_code> write_private(const std::filesystem::path& path, std::string_view bytes);

// Creates each missing folder of `relative` inside `base` (made first when missing) with access for its
// owner only, and gives that mode to those already there, so that no other user of the computer can
// look into them at any moment. A link or a file in the way is refused.
std::expected<void, std::error_code> make_private_dirs(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative);

// Creates or replaces the file, as the user's chosen place for a saved file.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view bytes);

// `name` cut to MAX_NAME_BYTES, keeping its extension and whole UTF-8 characters.
std::string fit_name(std::string_view name);

// The chosen item as a path on this computer: its path, or its file URL converted (no host or
// "localhost"); none when it names no local file.
std::optional<std::filesystem::path> local_path(const dialogs::Chosen& chosen);

} // namespace tovik_mail_desktop_lib::attachments
