// The command check_for_update and the fetch of the update notice it shares with the install. Each
// call fetches and checks the notice anew; nothing is kept between calls, and calls may overlap.
#pragma once

#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"
#include "state/runtime.hpp"
#include "updates/manifest.hpp"
#include "updates/setup.hpp"

namespace tovik_mail_desktop_lib::updates {

// The notice is small; a larger answer is no notice.
inline constexpr std::size_t MAX_NOTICE = 1 << 20;

// Fetches the notice at `source.manifest_url` within 20 s (on the blocking pool) and checks it.
// `source` must outlive the call.
asio::awaitable<std::expected<Manifest, AppError>> fetch_manifest(state::Runtime& runtime,
                                                                  const Source& source);
// The same with the build's address and keys.
asio::awaitable<std::expected<Manifest, AppError>> fetch_manifest(state::Runtime& runtime);

// Null when nothing is on offer (also for a packaged copy, without a request), else the offer.
asio::awaitable<std::expected<std::optional<UpdateInfo>, AppError>> check_for_update(AppHandle app);
asio::awaitable<std::expected<std::optional<UpdateInfo>, AppError>> check_with(AppHandle app, Setup setup);

} // namespace tovik_mail_desktop_lib::updates
