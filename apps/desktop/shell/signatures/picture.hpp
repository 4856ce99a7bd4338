// The command "set_signature_image": a picture file chosen in the system's open-file dialog, checked
// and stored on one signature. The dialog is reached through a picker, so that the command never
// touches GTK itself and tests choose a file without a window. No lock is held while the dialog is
// open; the set is read again afterwards, so changes made meanwhile survive.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "signatures/signatures.hpp"

namespace tovik_mail_desktop_lib::signatures {

inline constexpr std::string_view NOT_LOCAL = "Pick a picture on this computer.";
inline constexpr std::string_view NO_DIALOG = "This computer has no file dialog to choose a picture with.";

// The dialog's one file-type filter.
struct FileFilter {
    std::string_view name;
    std::array<std::string_view, 4> extensions;
};
inline constexpr FileFilter PICTURES{"Pictures", {"png", "jpg", "jpeg", "gif"}};

// What the user chose: a file on this computer, or (no path) an item that is not one.
struct Choice {
    std::optional<std::filesystem::path> path;
};
// Nothing when the dialog was closed without a choice; the error is the failure of the dialog's task.
using PickResult = std::expected<std::optional<Choice>, std::string>;
// Shows an open-file dialog with one filter and waits for it without blocking the caller's thread.
using Picker = std::function<asio::awaitable<PickResult>(AppHandle, FileFilter)>;

// The picker the program's window installs at start-up; until then the command answers NO_DIALOG.
void set_picker(Picker picker);

// The whole set after the change, or null when the dialog was closed without a choice.
asio::awaitable<std::expected<std::optional<SignatureSet>, AppError>>
set_signature_image(AppHandle app, StatePtr state, std::string account_id, std::string id);
asio::awaitable<std::expected<std::optional<SignatureSet>, AppError>>
set_signature_image_with(AppHandle app, StatePtr state, std::string account_id, std::string id, Picker pick);

// The picture file as a signature picture. Its size is looked at first, so a file over the limit is
// refused without being read.
std::expected<mail_core::signature::SignatureImage, AppError> read_picture(const std::filesystem::path& path);

} // namespace tovik_mail_desktop_lib::signatures
