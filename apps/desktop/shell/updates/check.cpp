// Fetching the notice and answering check_for_update. The request blocks in libcurl, so it runs on
// the runtime's blocking pool; the checks of the notice are pure and run there too.
#include "updates/check.hpp"

#include <fmt/format.h>

#include "tray/flags.hpp"
#include "updates/build_config.hpp"
#include "updates/client.hpp"
#include "updates/platform.hpp"

namespace tovik_mail_desktop_lib::updates {
namespace {

// Turns the published update notice into an offer for this copy, or into an error fit to show.
// check_for_update hands the build's own Setup to check_with, which has fetch_manifest run
// fetch_now on the pool and then lets update_for decide. A failed request or an unreadable answer
// becomes a connect error through unreachable, while a notice that could be read but was not
// accepted carries the error of open_manifest.
AppError unreachable(std::string_view why) {
    return AppError::create(error::Kind::connect, fmt::format("Couldn't check for updates: {}", why));
}

std::expected<Manifest, AppError> fetch_now(const Source& source, const std::atomic<bool>& cancel) {
    auto http = make_client(20, source.ca_file, &cancel);
    if (!http) return std::unexpected(http.error());
    auto answer = http->get(source.manifest_url, MAX_NOTICE);
    if (!answer) {
        if (answer.error().kind == Client::Failure::Kind::too_large)
            return std::unexpected(unreachable("the answer is too large to be an update notice"));
        return std::unexpected(unreachable(answer.error().description));
    }
    auto notice = read_signed(answer->body);
    if (!notice)
        return std::unexpected(
            unreachable(fmt::format("the answer is not an update notice ({})", notice.error())));
    // The views point into source's key strings, so source has to stay in place until
    // open_manifest returns.
    const std::vector<std::string_view> keys(source.trusted_keys.begin(), source.trusted_keys.end());
    return open_manifest(*notice, keys, source.manifest_url);
}

} // namespace

// With an empty ca_file, make_client leaves libcurl its default certificates. restart reads
// WINDOW_HIDDEN when it is called, not when the Setup is made, so a window hidden during a long
// download is still taken into account.
Setup Setup::built_in() {
    return Setup{.source = {.manifest_url = std::string(MANIFEST_URL),
                            .trusted_keys = {TRUSTED_KEYS.begin(), TRUSTED_KEYS.end()},
                            .ca_file = {}},
                 .kind = install_kind(),
                 .running_version = std::string(VERSION),
                 .restart = [] { return restart_in_place(tray::WINDOW_HIDDEN.load()); }};
}

asio::awaitable<std::expected<Manifest, AppError>> fetch_manifest(state::Runtime& runtime,
                                                                  const Source& source) {
    // The job owns a copy of source but only refers to the stop flag: a copied flag would never
    // show that the program began to quit while the request was running.
    auto job = [source, &cancel = runtime.stopping()] { return fetch_now(source, cancel); };
    co_return co_await state::blocking(runtime, job);
}

asio::awaitable<std::expected<Manifest, AppError>> fetch_manifest(state::Runtime& runtime) {
    // Kept in this coroutine's frame until the fetch ends, because the other overload takes the
    // source by reference.
    const auto setup = Setup::built_in();
    co_return co_await fetch_manifest(runtime, setup.source);
}

asio::awaitable<std::expected<std::optional<UpdateInfo>, AppError>> check_with(AppHandle app, Setup setup) {
    if (setup.kind == InstallKind::Packaged) co_return std::nullopt;
    auto manifest = co_await fetch_manifest(app->runtime(), setup.source);
    if (!manifest) co_return std::unexpected(manifest.error());
    co_return update_for(*manifest, setup.running_version, setup.kind, setup.source.manifest_url);
}

asio::awaitable<std::expected<std::optional<UpdateInfo>, AppError>> check_for_update(AppHandle app) {
    // Named first: g++ 12 destroys an aggregate temporary of a co_await expression twice.
    auto setup = Setup::built_in();
    co_return co_await check_with(std::move(app), std::move(setup));
}

} // namespace tovik_mail_desktop_lib::updates
