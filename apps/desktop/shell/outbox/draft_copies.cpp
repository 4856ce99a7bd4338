// Copying a message's attachments into files a draft may attach. The message is parsed once for the
// count and once per attachment for its bytes, so only one attachment is held at a time.
#include "outbox/draft_copies.hpp"

#include <fmt/format.h>

#include "attachments/files.hpp"
#include "mail_core/message.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "sync/body_now.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace fs = std::filesystem;
using Copies = std::expected<std::vector<mail::DraftAttachment>, AppError>;

asio::awaitable<Copies> copy_attachments(state::Runtime& runtime, StatePtr state, std::string raw,
                                         std::string key) {
    auto body = mail_core::message::parse_body(raw);
    if (!body) co_return std::unexpected(AppError::from(body.error()));
    // `folder` stays relative to the data directory for `make_private_dirs`, while `dir` is the
    // full path the files are written to.
    const fs::path folder = fs::path(ATTACHMENT_COPIES) / mail_core::message::safe_file_name(key);
    const fs::path dir = state->data_dir / folder;
    auto make = [data_dir = state->data_dir, folder] {
        return attachments::make_private_dirs(data_dir, folder);
    };
    if (auto made = co_await state::blocking(runtime, make); !made)
        co_return std::unexpected(AppError::from(made.error()));

    std::vector<mail::DraftAttachment> out;
    for (std::size_t i = 0; i < body->attachments.size(); ++i) {
        auto content = mail_core::message::attachment_bytes(raw, i);
        if (!content) co_return std::unexpected(AppError::from(content.error()));
        // An attachment without content is skipped but keeps its number: if 1 of 0, 1 and 2 is
        // missing, the files start with "0-" and "2-".
        if (!*content) continue;
        auto info = std::move((*content)->info);
        // The index keeps equal names apart: two attachments "a.pdf" at 0 and 2 become "0-a.pdf"
        // and "2-a.pdf". The name is fitted after the prefix is added, so the prefix counts too.
        const fs::path file = dir / attachments::fit_name(fmt::format("{}-{}", i, info.file_name));
        // Shared, so copying the `write` closure copies a pointer and not the attachment.
        auto bytes = std::make_shared<const std::string>(std::move((*content)->bytes));
        auto write = [file, bytes] { return attachments::write_private(file, *bytes); };
        if (auto written = co_await state::blocking(runtime, write); !written)
            co_return std::unexpected(AppError::from(written.error()));
        // Added only once the file is written. The lock is a temporary that ends with this
        // statement, so it isn't held over the next `co_await`.
        state->picked.lock()->insert(file);
        // The draft shows the attachment's own name, without the index prefix.
        out.push_back({file.string(), std::move(info.file_name), info.size});
    }
    co_return out;
}

asio::awaitable<Copies> attachments_for_draft(AppHandle app, StatePtr state, std::string message_id) {
    auto raw = co_await sync::body_now(state, message_id);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    // The message id becomes the folder's key, so copying the same message again uses the same
    // folder.
    co_return co_await copy_attachments(app->runtime(), state, std::move(*raw), std::move(message_id));
}

} // namespace tovik_mail_desktop_lib::outbox
