// Picking files to attach: the open dialog for several files, then each chosen file measured, its
// name made safe, its bytes checked against the attachment policy, and its path added to the set of
// picked files. Folders are skipped; a file too large to send is refused before it is read.
#include <fmt/format.h>

#include "attachments/attachments.hpp"
#include "attachments/files.hpp"
#include "dialogs/dialogs.hpp"
#include "mail_core/attachment_policy.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::attachments {

namespace fs = std::filesystem;

namespace {

// One chosen path, looked at and read on the blocking pool: none for what is not a regular file.
struct Looked {
    std::optional<mail::DraftAttachment> file;
    std::optional<AppError> error;
};

Looked look_at(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return {std::nullopt, AppError::from(ec)};
    if (!fs::is_regular_file(status)) return {};
    const auto size = fs::file_size(path, ec);
    if (ec) return {std::nullopt, AppError::from(ec)};
    const auto last = path.filename().string();
    auto name = mail_core::message::safe_file_name(last);
    if (size > MAX_PICKED_BYTES)
        return {std::nullopt,
                AppError(error::Kind::too_large, fmt::format("{} is too large to attach.", name))};
    auto bytes = read_file(path, MAX_PICKED_BYTES);
    if (!bytes) return {std::nullopt, AppError::from(bytes.error())};
    if (bytes->size() > MAX_PICKED_BYTES)
        return {std::nullopt,
                AppError(error::Kind::too_large, fmt::format("{} is too large to attach.", name))};
    if (auto ok = mail_core::attachment_policy::check_outgoing(name, *bytes); !ok)
        return {std::nullopt, AppError::invalid(fmt::format("{}: {}", name, ok.error().message()))};
    return {mail::DraftAttachment{path.string(), std::move(name), static_cast<std::uint64_t>(size)},
            std::nullopt};
}

} // namespace

Task<std::vector<mail::DraftAttachment>> pick_attachments(AppHandle app, StatePtr state) {
    std::vector<dialogs::Filter> no_filter;
    auto chosen = co_await dialogs::open_files(app->runtime(), std::move(no_filter));
    if (!chosen) co_return std::unexpected(AppError::internal(std::move(chosen.error())));
    std::vector<fs::path> paths;
    for (const auto& c : *chosen) {
        auto path = local_path(c);
        if (!path) co_return std::unexpected(AppError::invalid(std::string(NOT_A_FILE)));
        paths.push_back(std::move(*path));
    }
    std::vector<mail::DraftAttachment> out;
    for (const auto& path : paths) {
        auto job = [path] { return look_at(path); };
        auto looked = co_await state::blocking(app->runtime(), job);
        if (looked.error) co_return std::unexpected(std::move(*looked.error));
        if (!looked.file) continue;
        state->picked.lock()->insert(path);
        out.push_back(std::move(*looked.file));
    }
    co_return out;
}

} // namespace tovik_mail_desktop_lib::attachments
