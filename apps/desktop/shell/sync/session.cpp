// One synchronisation session: the login, then passes over the one connection until the wait after a
// pass ends the session. Steps whose errors only end the session after the pass go through
// stop_if_disconnected, which keeps the first of them. New mail a pass stored is announced also when an
// error ends the session during that pass: the next session does not count it again.
#include "sync/session.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "state/app_state.hpp"
#include "sync/bulk.hpp"
#include "sync/folder.hpp"
#include "sync/refresh.hpp"
#include "sync/replay.hpp"
#include "sync/rules.hpp"
#include "sync/supervisor.hpp"
#include "sync/wait.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_core::folders::FolderRole;
using mail_sync::imap::ImapConnection;

// The error decision for a step that may fail without ending the pass: success goes on, and so does
// an error that stop_if_disconnected keeps.
std::expected<void, AppError> decide(const std::expected<void, AppError>& step,
                                     std::optional<AppError>& first) {
    if (step) return {};
    return stop_if_disconnected(step.error(), first);
}

} // namespace

asio::awaitable<std::expected<void, AppError>> session(AppHandle app, StatePtr state,
                                                       mail_store::accounts::Account account,
                                                       std::shared_ptr<state::WakeSignal> wake) {
    auto login = co_await credentials::for_account(state, account);
    if (!login) co_return std::unexpected(std::move(login.error()));
    auto connected = co_await ImapConnection::connect(convert::to_sync(account.imap), std::move(*login));
    if (!connected) co_return std::unexpected(AppError::from(connected.error()));
    ImapConnection connection = std::move(*connected);
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t at_once = 0;
    IndexMerge index{state->store->change_count()};

    for (bool first_pass = true;; first_pass = false) {
        std::optional<AppError> first;

        auto replayed = co_await replay_ops(*state, account, connection);
        if (auto go_on = decide(replayed, first); !go_on) co_return go_on;
        if (first_pass) {
            auto refreshed = co_await refresh_folders(*state, account, connection);
            if (auto go_on = decide(refreshed, first); !go_on) co_return go_on;
        }

        auto folders = state->store->list_folders(account.id);
        if (!folders) co_return std::unexpected(AppError::from(folders.error()));
        std::uint32_t new_mail = 0;
        const auto ending = [&](std::expected<void, AppError> error) {
            if (new_mail > 0) events::new_mail(*app, *state, account, new_mail);
            return error;
        };
        const auto visiting = folders_to_sync(*folders, !first_pass);
        for (const auto* folder : visiting) {
            FolderOutcome done;
            auto outcome = co_await sync_folder(*state, account, connection, *folder, done);
            // What the run stored before a step of it failed counts as well.
            if (done.changed) {
                const std::vector<std::string> ids{folder->id};
                events::changed(*app, account.id, ids);
            }
            new_mail = add_saturating(new_mail, done.new_mail);
            if (!outcome) {
                if (auto go_on = stop_if_disconnected(outcome.error(), first); !go_on)
                    co_return ending(std::move(go_on));
            }
        }
        if (first_pass) {
            for (const auto& folder : *folders) {
                if (folder.role != FolderRole::inbox) continue;
                auto marked = co_await mark_bulk_once(*state, connection, folder);
                if (auto go_on = decide(marked, first); !go_on) co_return ending(std::move(go_on));
            }
        }

        PassEnd pass;
        pass.new_mail = new_mail;
        pass.first_error = std::move(first);
        pass.started = started;
        pass.folders = &*folders;
        // Only the first pass visits more than the Inbox; the Inbox-only pass after it ends on the Inbox.
        pass.inbox_left = visiting.size() > 1 && inbox_path(*folders).has_value();
        pass.at_once = at_once;
        pass.index = &index;
        auto after = co_await end_of_pass(app, state, account, *wake, connection, pass);
        if (!after) co_return std::unexpected(std::move(after.error()));
        if (*after == AfterWait::end_session) co_return std::expected<void, AppError>{};
        at_once = *after == AfterWait::next_pass_at_once ? at_once + 1 : 0;
    }
}

} // namespace tovik_mail_desktop_lib::sync
