// Loading an attachment from its message's source, saving it through the save dialog, and showing
// it in the application when its bytes really are a picture, a PDF or text.
#include "attachments/attachments.hpp"

#include <fmt/format.h>

#include "attachments/files.hpp"
#include "dialogs/dialogs.hpp"
#include "mail_core/preview.hpp"
#include "state/runtime.hpp"
#include "sync/body_now.hpp"

namespace tovik_mail_desktop_lib::attachments {

namespace fs = std::filesystem;
using mail_core::message::AttachmentContent;
using mail_core::message::AttachmentInfo;

// Shared first step of saving, previewing and opening. The source is fetched and cut again on each
// call, so an index is judged against the message as it is now. Whatever fails comes back as an
// error value and the later steps don't run.
Task<AttachmentContent> load(StatePtr state, std::string message_id, std::uint64_t index) {
    auto raw = co_await sync::body_now(state, message_id);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    // Where size_t has 32 bits, the cast below would turn index 4294967296 into 0 and pick a
    // different attachment, so such an index is answered as a missing one first.
    if (index > std::numeric_limits<std::size_t>::max())
        co_return std::unexpected(AppError(error::Kind::not_found, std::string(ATTACHMENT_GONE)));
    auto content = mail_core::message::attachment_bytes(*raw, static_cast<std::size_t>(index));
    if (!content) co_return std::unexpected(AppError::from(content.error()));
    // The result has two layers: the outer one held a failure to read the message, while an empty
    // inner one means there is no attachment at this index.
    if (!*content) co_return std::unexpected(AppError(error::Kind::not_found, std::string(ATTACHMENT_GONE)));
    co_return std::move(**content);
}

Task<std::optional<std::string>> save(AppHandle app, std::string bytes, AttachmentInfo record) {
    auto proposed = fit_name(record.file_name);
    auto chosen = co_await dialogs::save_file(app->runtime(), std::move(proposed));
    if (!chosen) co_return std::unexpected(AppError::internal(std::move(chosen.error())));
    // Cancelling is a success without a path, so callers can tell it from a failed save.
    if (!*chosen) co_return std::nullopt;
    auto path = local_path(**chosen);
    if (!path) co_return std::unexpected(AppError::invalid(std::string(NOT_A_PLACE)));
    // write_file takes only a view. The shared pointer in the job keeps the bytes alive until the
    // write ends, and copying the job doesn't copy them.
    auto data = std::make_shared<const std::string>(std::move(bytes));
    auto job = [path = *path, data] { return write_file(path, *data); };
    auto written = co_await state::blocking(app->runtime(), job);
    if (!written) co_return std::unexpected(AppError::from(written.error()));
    co_return path->string();
}

Task<std::optional<std::string>> save_attachment(AppHandle app, StatePtr state, std::string message_id,
                                                 std::uint64_t index) {
    auto loaded = co_await load(state, message_id, index);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_return co_await save(app, std::move(loaded->bytes), std::move(loaded->info));
}

Task<commands::Bytes> preview_attachment(StatePtr state, std::string message_id, std::uint64_t index) {
    auto loaded = co_await load(state, message_id, index);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    const auto& info = loaded->info;
    // The size of the bytes that would be answered, whatever the part's headers claimed.
    const auto kind = mail_core::preview::preview_kind(info.file_name, info.mime_type, loaded->bytes.size());
    // The kind suggested by name, type and size must also be confirmed by the bytes themselves; a
    // name or a declared type alone gets nothing shown.
    if (!kind || !mail_core::preview::content_is(*kind, loaded->bytes))
        co_return std::unexpected(AppError::invalid(
            fmt::format("{} can't be shown here. Open it in another app or save it.", info.file_name)));
    co_return commands::Bytes{std::move(loaded->bytes)};
}

} // namespace tovik_mail_desktop_lib::attachments
