// install_update step by step; the first failure ends it with its error and nothing after it happens.
// Downloading, writing and waiting for the package manager block, so each runs on the blocking pool.
#include "updates/install.hpp"

#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "mail_core/message.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"
#include "updates/check.hpp"
#include "updates/client.hpp"
#include "updates/crypto.hpp"
#include "updates/platform.hpp"

namespace tovik_mail_desktop_lib::updates {
namespace {

namespace fs = std::filesystem;

// Replaces the running copy with the newer version that a signed notice names. install_with leads,
// each step using the result of the one before: the notice, the version test, the installer's
// record, download, verify, write_now and run_installer, which ends in the restart. The checksum
// has to be compared before the file is written, because run_installer passes on whatever file it
// is given. Setup and manifest stay in install_with's coroutine frame throughout, which keeps the
// references handed to the later steps valid.
constexpr std::string_view CANNOT_UPDATE = "This copy can't update itself; download the new version instead.";

AppError invalid(std::string_view message) {
    return AppError::invalid(std::string(message));
}

std::expected<std::string, AppError> download_now(const Installer& installer, const std::string& ca_file,
                                                  const std::atomic<bool>& cancel) {
    // Tested here to give the user a sentence of its own; the client would refuse another scheme
    // too, but as a plain transport failure.
    if (!installer.url.starts_with("https://"))
        return std::unexpected(invalid("The update address isn't secure, so it wasn't downloaded."));
    auto http = make_client(900, ca_file, &cancel);
    if (!http) return std::unexpected(http.error());
    auto answer = http->get(installer.url, MAX_DOWNLOAD);
    if (answer) return std::move(answer->body);
    // The cap has its own message and counts as invalid, while other failures are connect errors
    // that carry the client's description.
    if (answer.error().kind == Client::Failure::Kind::too_large)
        return std::unexpected(invalid("The update is larger than expected, so it wasn't downloaded."));
    return std::unexpected(AppError::create(
        error::Kind::connect, fmt::format("Couldn't download the update: {}", answer.error().description)));
}

// Creates "updates" under the local-data folder and writes the whole download, replacing a file of
// the same name. The path written, or the system's error.
std::expected<fs::path, std::error_code> write_now(const fs::path& data_dir, const std::string& name,
                                                   const std::string& bytes) {
    // The name is joined as it is, so it must be a bare file name; install_with gets it from
    // file_name.
    const fs::path folder = data_dir / "updates";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
    const fs::path file = folder / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the stream is tested only afterwards: a disk that
    // fills up at the last moment is then an error and not a short file.
    if (out) out.close();
    // A code of 0 would read as success, so EIO stands in when errno holds nothing.
    if (!out) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::system_category()));
    return file;
}

} // namespace

// The digest has 64 digits, so an empty or shortened checksum in the notice can't match.
std::expected<void, AppError> verify(std::string_view bytes, std::string_view sha256) {
    const auto actual = crypto::sha256_hex(bytes);
    if (!mail_core::text::iequals(actual, mail_core::text::trim(sha256)))
        return std::unexpected(
            invalid("The downloaded update didn't match the published checksum, so it wasn't "
                    "installed. Try again later."));
    return {};
}

std::string file_name(std::string_view url) {
    // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole text is taken. A path
    // ending in "/" leaves nothing and gets the fixed name.
    auto last = url.substr(url.rfind('/') + 1);
    if (last.empty()) last = "tovik-mail-update";
    return mail_core::message::safe_file_name(last);
}

asio::awaitable<std::expected<std::string, AppError>>
download(state::Runtime& runtime, const Installer& installer, const std::string& ca_file) {
    // The job copies the record and the certificate path, so it doesn't depend on the caller's
    // objects; the stop flag is referred to, so that quitting ends a long download.
    auto job = [installer, ca_file, &cancel = runtime.stopping()] {
        return download_now(installer, ca_file, cancel);
    };
    co_return co_await state::blocking(runtime, job);
}

asio::awaitable<std::expected<void, AppError>> run_installer(state::Runtime& runtime, InstallKind kind,
                                                             const fs::path& file, const Setup& setup) {
    // There is no default: a kind added to InstallKind needs a case here, or it would go on to
    // install_deb.
    switch (kind) {
    case InstallKind::Deb:
        break;
    case InstallKind::Nsis:
        // A Windows installer: never chosen on this system.
        co_return std::unexpected(
            AppError::internal("Couldn't start the update: Windows installers don't run here"));
    case InstallKind::Manual:
    case InstallKind::Packaged:
        co_return std::unexpected(invalid(CANNOT_UPDATE));
    }
    auto job = [file, &cancel = runtime.stopping()] { return install_deb(file, cancel); };
    const Exit exit = co_await state::blocking(runtime, job);
    // Two failures are kept apart: the installation could not be started at all, or it ran and
    // ended with a status other than 0.
    if (!exit.started)
        co_return std::unexpected(
            invalid("Couldn't ask for your password to install the update. Install it from "
                    "the download page instead."));
    if (exit.status != 0)
        co_return std::unexpected(
            invalid("The update wasn't installed (the password prompt was closed, or apt "
                    "failed). Try again, or install it from the download page."));
    // Reached only after a status of 0. The new version is already installed by then, so a failed
    // restart says so and asks the user to restart by hand, not to install again.
    auto restarted = setup.restart();
    if (!restarted)
        co_return std::unexpected(AppError::internal(fmt::format(
            "The update was installed, but Tovik Mail couldn't restart: {}. Quit it and start it again.",
            restarted.error())));
    co_return std::expected<void, AppError>{};
}

asio::awaitable<std::expected<void, AppError>> install_with(AppHandle app, Setup setup) {
    auto& runtime = app->runtime();
    const InstallKind kind = setup.kind;
    auto manifest = co_await fetch_manifest(runtime, setup.source);
    if (!manifest) co_return std::unexpected(manifest.error());
    // The notice was fetched anew, so the offer the user saw may be out of date. An equal version,
    // or a correctly signed older one, stops here before any download.
    if (!is_newer(manifest->version, setup.running_version))
        co_return std::unexpected(invalid("You already have the newest version."));
    // Manual and Packaged have no key, and a notice may lack an entry for this kind; both end with
    // the same advice. The found record points into manifest, which must stay unchanged until its
    // last use below.
    const auto key = platform_key(kind);
    if (!key) co_return std::unexpected(invalid(CANNOT_UPDATE));
    const auto record = manifest->installers.find(std::string(*key));
    if (record == manifest->installers.end()) co_return std::unexpected(invalid(CANNOT_UPDATE));

    auto bytes = co_await download(runtime, record->second, setup.source.ca_file);
    if (!bytes) co_return std::unexpected(bytes.error());
    // The last point before the bytes are written to disk.
    if (auto ok = verify(*bytes, record->second.sha256); !ok) co_return std::unexpected(ok.error());

    const auto state = app->state();
    if (!state) co_return std::unexpected(AppError::internal("The local data folder isn't known yet."));
    // Shared, not captured by value: the job is copied on its way to the pool, and the download may be
    // hundreds of megabytes.
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    auto write = [data_dir = state->data_dir, name = file_name(record->second.url), shared] {
        return write_now(data_dir, name, *shared);
    };
    const auto written = co_await state::blocking(runtime, write);
    // A full disk or a folder that can't be created ends the update here, before the package
    // manager is involved.
    if (!written) co_return std::unexpected(AppError::from(written.error()));
    co_return co_await run_installer(runtime, kind, *written, setup);
}

asio::awaitable<std::expected<void, AppError>> install_update(AppHandle app) {
    // Named first: g++ 12 destroys an aggregate temporary of a co_await expression twice.
    auto setup = Setup::built_in();
    co_return co_await install_with(std::move(app), std::move(setup));
}

} // namespace tovik_mail_desktop_lib::updates
