// The Drafts APPEND over a short-lived connection beside the synchronisation task's own.
#include "outbox/draft_server.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "mail_sync/imap.hpp"
#include "outbox/draft_removal.hpp"
#include "outbox/entries.hpp"
#include "outbox/queue.hpp"
#include "outbox/sender.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::outbox {

using mail_sync::imap::ImapConnection;

asio::awaitable<std::expected<DraftSaved, AppError>> save_draft(AppHandle app, StatePtr state, Draft draft) {
    auto prepared = co_await prepare(app->runtime(), state, draft);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto& message = prepared->message;
    // The builder wants a recipient; a blind copy to the sender shows none in the stored draft.
    if (message.to.empty() && message.cc.empty() && message.bcc.empty()) message.bcc.push_back(message.from);
    auto built = mail_sync::outgoing::build(message);
    if (!built) co_return std::unexpected(AppError::from(built.error()));

    const auto& account = prepared->account;
    auto drafts = folder_path(*state, account.id, mail_core::folders::FolderRole::drafts);
    if (!drafts) co_return std::unexpected(std::move(drafts.error()));
    if (!*drafts) co_return std::unexpected(AppError::invalid(std::string(NO_DRAFTS_FOLDER)));
    auto login = co_await credentials::for_account(state, account);
    if (!login) co_return std::unexpected(std::move(login.error()));
    auto connected = co_await ImapConnection::connect(convert::to_sync(account.imap), std::move(*login));
    if (!connected) co_return std::unexpected(AppError::from(connected.error()));
    {
        auto connection = std::move(*connected);
        // On failure the connection is dropped without LOGOUT.
        auto appended =
            co_await connection.append(**drafts, std::move(built->bytes), std::string(DRAFT_FLAGS));
        if (!appended) co_return std::unexpected(AppError::from(appended.error()));
        co_await ImapConnection::logout(std::move(connection));
    }

    // The new copy is stored: from here on nothing is answered as a failure, or the user would save
    // again and store a second copy. What the removal got to stays queued.
    if (draft.draft_message_id && *draft.draft_message_id != built->message_id)
        if (auto removed = remove_saved_draft(*app, *state, account.id, *draft.draft_message_id); !removed)
            fmt::print(stderr, "outbox: couldn't remove the saved draft: {}\n", removed.error().message());
    state->wake_sync(account.id);
    co_return DraftSaved{std::move(built->message_id)};
}

} // namespace tovik_mail_desktop_lib::outbox
