// The command "set_signature_image": a picture file chosen in the system's open-file dialog, checked
// and stored on one signature. The dialog runs through the shell's registered dialogs on the blocking
// pool (tests pass a picker of their own); no lock is held while it is open, and the set is read again
// afterwards, so changes made meanwhile survive.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "dialogs/dialogs.hpp"
#include "error/app_error.hpp"
#include "signatures/signatures.hpp"

namespace tovik_mail_desktop_lib::signatures {

inline constexpr std::string_view NOT_LOCAL = "Pick a picture on this computer.";

// The dialog's one file-type filter: "Pictures" over png, jpg, jpeg and gif.
std::vector<dialogs::Filter> picture_filters();

// Shows an open-file dialog with these filters and waits for it without blocking the caller's thread.
using Picker = std::function<asio::awaitable<dialogs::Picked>(AppHandle, std::vector<dialogs::Filter>)>;

// The whole set after the change, or null when the dialog was closed without a choice.
asio::awaitable<std::expected<std::optional<SignatureSet>, AppError>>
set_signature_image(AppHandle app, StatePtr state, std::string account_id, std::string id);
asio::awaitable<std::expected<std::optional<SignatureSet>, AppError>>
set_signature_image_with(AppHandle app, StatePtr state, std::string account_id, std::string id, Picker pick);

// The picture file as a signature picture. Its size is looked at first, so a file over the limit is
// refused without being read.
std::expected<mail_core::signature::SignatureImage, AppError> read_picture(const std::filesystem::path& path);

} // namespace tovik_mail_desktop_lib::signatures
