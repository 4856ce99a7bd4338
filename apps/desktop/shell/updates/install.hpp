// The command install_update: fetches and checks the notice again, downloads the installer named for
// this copy, checks it against the signed SHA-256, writes it into the local-data folder "updates"
// and hands it to the package manager; after a successful install the program restarts in place.
// A download that fails a check is never written. Nothing in the program deletes those files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "state/runtime.hpp"
#include "updates/manifest.hpp"
#include "updates/setup.hpp"

namespace tovik_mail_desktop_lib::updates {

// 300 MiB: the installer is held whole in memory until it has been verified.
inline constexpr std::size_t MAX_DOWNLOAD = 314'572'800;

// Success when the SHA-256 of `bytes` equals `sha256` (white space around it and letter case aside).
std::expected<void, AppError> verify(std::string_view bytes, std::string_view sha256);
// The local file name for the installer at `url`.
std::string file_name(std::string_view url);
// The installer's bytes, fetched within 900 s on the blocking pool. `ca_file` as in Source.
asio::awaitable<std::expected<std::string, AppError>>
download(state::Runtime& runtime, const Installer& installer, const std::string& ca_file);
// Starts the written installer for `kind` and, once it has installed, restarts the program.
asio::awaitable<std::expected<void, AppError>> run_installer(state::Runtime& runtime, InstallKind kind,
                                                             const std::filesystem::path& file,
                                                             const Setup& setup);

asio::awaitable<std::expected<void, AppError>> install_update(AppHandle app);
asio::awaitable<std::expected<void, AppError>> install_with(AppHandle app, Setup setup);

} // namespace tovik_mail_desktop_lib::updates
