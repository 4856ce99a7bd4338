// The Drafts copy's removal: the local row first, then the queued server change, which is queued even
// when the local step failed: the server's copy must go all the same, or the superseded draft comes
// back with the next synchronisation beside the one that replaced it.
#include "outbox/draft_removal.hpp"

#include <string>
#include <vector>

#include "events/events.hpp"
#include "state/app_state.hpp"
#include "sync/ops.hpp"

namespace tovik_mail_desktop_lib::outbox {

namespace {

std::expected<void, AppError> remove_local_copy(const App& app, state::AppState& state,
                                                std::string_view account_id,
                                                const mail_store::folders::Folder& drafts,
                                                std::string_view message_id) {
    auto found = state.store->find_by_message_id_header(account_id, drafts.id, message_id);
    if (!found) return std::unexpected(AppError::from(found.error()));
    if (!*found) return {};
    const std::vector<std::string> ids{**found};
    if (auto deleted = state.store->delete_messages(ids); !deleted)
        return std::unexpected(AppError::from(deleted.error()));
    events::changed(app, account_id, {drafts.id});
    return {};
}

} // namespace

std::expected<void, AppError> remove_saved_draft(const App& app, state::AppState& state,
                                                 std::string_view account_id, std::string_view message_id) {
    auto folders = state.store->list_folders(account_id);
    if (!folders) return std::unexpected(AppError::from(folders.error()));
    const mail_store::folders::Folder* drafts = nullptr;
    for (const auto& f : *folders)
        if (f.role == mail_core::folders::FolderRole::drafts) {
            drafts = &f;
            break;
        }
    if (drafts == nullptr) return {};

    const auto local = remove_local_copy(app, state, account_id, *drafts, message_id);
    const sync::Op op{sync::Op::DeleteByMessageId{drafts->path, std::string(message_id)}};
    if (auto queued = sync::enqueue(state, account_id, op); !queued) return queued;
    return local;
}

} // namespace tovik_mail_desktop_lib::outbox
