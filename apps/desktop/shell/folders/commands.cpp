// The folder commands. Every check runs on the stored folders before a connection is opened; a
// refused or late CREATE, RENAME or DELETE drops the connection without LOGOUT and touches nothing.
#include "folders/commands.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "events/events.hpp"
#include "folders/paths.hpp"
#include "mail_core/folders.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"
#include "sync/ops.hpp"
#include "sync/refresh.hpp"

namespace tovik_mail_desktop_lib::folders {
namespace {

using mail_sync::imap::ImapConnection;
using Done = std::expected<void, AppError>;

// The type of `e` selects the AppError::from overload, and the result converts to whichever
// std::expected the caller returns. Call it once per failure, because the store overload may also
// print a line. Errors that are already an AppError have no overload and are passed on with
// std::unexpected instead.
template <class T>
std::unexpected<AppError> fail(const T& e) {
    return std::unexpected(AppError::from(e));
}

// Compares whole server paths, not names: "A/Work" doesn't take "B/Work". Case is ignored, so
// "work" is taken once "Work" exists.
bool path_taken(const std::vector<Folder>& folders, std::string_view path) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const Folder& f) { return mail_core::text::iequals(f.path, path); });
}

// Everything a command on one stored folder reads before it goes to the server.
struct Target {
    Folder folder;
    mail_store::accounts::Account account;
    // All of the account's folders, the target itself included; rename_folder() has to allow for
    // that.
    std::vector<Folder> folders;
};

std::expected<Target, AppError> own_target(const state::AppState& state, std::string_view folder_id) {
    auto folder = state.store->get_folder(folder_id);
    if (!folder) return fail(folder.error());
    // The role is checked before the account and its folder list are read, so a built-in folder is
    // refused after a single lookup.
    if (auto own = own_folder(*folder); !own) return std::unexpected(own.error());
    auto account = state.store->get_account(folder->account_id);
    if (!account) return fail(account.error());
    auto folders = state.store->list_folders(account->id);
    if (!folders) return fail(folders.error());
    return Target{std::move(*folder), std::move(*account), std::move(*folders)};
}

// Asked on the command's connection, right before the change is sent, so that a change queued while
// it connected counts too.
Done no_changes_waiting(const state::AppState& state, const Folder& folder,
                        std::optional<std::string_view> delimiter) {
    // The queue is read for the whole account, because an operation may name this folder without
    // belonging to it alone. The delimiter goes along so that names_folder() can also recognise
    // folders inside this one.
    auto queue = state.store->list_ops(folder.account_id);
    if (!queue) return fail(queue.error());
    for (const auto& row : *queue) {
        const auto op = mail_core::json::read<sync::Op>(row.payload);
        if (op && op->names_folder(folder.path, delimiter))
            return std::unexpected(
                AppError::invalid(fmt::format(fmt::runtime(CHANGES_WAITING), folder.name)));
    }
    return {};
}

// The path after renaming: the old parent part kept, the leaf replaced.
std::string renamed_path(const Folder& folder, std::optional<std::string_view> delimiter,
                         std::string_view encoded) {
    // With "INBOX.Work.Old", the delimiter "." and the new name "New", the last delimiter is at
    // 10, the parent part is "INBOX.Work." and the result is "INBOX.Work.New". Without a
    // delimiter, or with none in the path, the parent stays empty and the new name is the whole
    // path.
    std::string parent;
    if (delimiter && !delimiter->empty()) {
        if (const auto at = folder.path.rfind(*delimiter); at != std::string::npos)
            parent = folder.path.substr(0, at + delimiter->size());
    }
    return parent + std::string(encoded);
}

} // namespace

// State and account are taken by value: the coroutine's frame then holds them while it is
// suspended, whatever the caller does with its own.
asio::awaitable<std::expected<ImapConnection, AppError>> connect(StatePtr state,
                                                                 mail_store::accounts::Account account) {
    auto login = co_await credentials::for_account(state, account);
    if (!login) co_return std::unexpected(std::move(login.error()));
    auto connected = co_await ImapConnection::connect(convert::to_sync(account.imap), std::move(*login));
    if (!connected) co_return fail(connected.error());
    co_return std::move(*connected);
}

asio::awaitable<Done> finish(AppHandle app, StatePtr state, mail_store::accounts::Account account,
                             ImapConnection connection) {
    auto refreshed = co_await sync::refresh_folders(*state, account, connection);
    // Comes before the refresh result is looked at, so the session ends properly on both paths.
    // The connection is moved away here and can't be used below.
    co_await ImapConnection::logout(std::move(connection));
    // The server's change stands even when the refresh fails. The command then answers with the
    // refresh error, and no event is sent.
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    events::changed(*app, account.id, {});
    co_return Done{};
}

asio::awaitable<Done> create_folder(AppHandle app, StatePtr state, std::string account_id, std::string name,
                                    std::optional<std::string> parent_id) {
    auto account = state->store->get_account(account_id);
    if (!account) co_return fail(account.error());
    auto folders = state->store->list_folders(account->id);
    if (!folders) co_return fail(folders.error());
    std::optional<Folder> parent;
    if (parent_id) {
        // A parent id the store can't find ends the command with an error; only a parent that is
        // found but belongs to another account is passed over.
        auto read = state->store->get_folder(*parent_id);
        if (!read) co_return fail(read.error());
        if (read->account_id == account->id) parent = std::move(*read);
    }
    // The path is already in the server's encoded form, as stored paths are, so the two can be
    // compared directly below.
    auto path = new_path(*folders, name, parent ? &*parent : nullptr);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (path_taken(*folders, *path)) co_return std::unexpected(AppError::invalid(std::string(NAME_TAKEN)));

    auto connection = co_await connect(state, *account);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // The account's folder list isn't touched here; finish() reads the new folder back from the
    // server.
    if (auto created = co_await connection->create_folder(*path); !created) co_return fail(created.error());
    co_return co_await finish(std::move(app), std::move(state), std::move(*account), std::move(*connection));
}

asio::awaitable<Done> rename_folder(AppHandle app, StatePtr state, std::string folder_id, std::string name) {
    auto target = own_target(*state, folder_id);
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::optional<std::string> delimiter = target->folder.delimiter;
    // The folder's own delimiter comes first. When it is missing or empty, the one the account's
    // folders report is used instead.
    if (!delimiter || delimiter->empty()) delimiter = delimiter_of(target->folders);
    std::optional<std::string_view> check;
    // `check` is a view into `delimiter`, which lives in the coroutine's frame and so stays valid
    // across the waits below. Don't change `delimiter` after this point.
    if (delimiter) check = *delimiter;
    auto cleaned = mail_core::folders::clean_folder_name(name, check);
    if (!cleaned) co_return std::unexpected(AppError::invalid(cleaned.error().text));
    const auto path = renamed_path(target->folder, check, mail_core::folders::encode_folder_name(*cleaned));
    // Must come before path_taken(): the list holds the folder itself, so an unchanged name would
    // otherwise be reported as taken.
    if (path == target->folder.path) co_return Done{};
    if (path_taken(target->folders, path))
        co_return std::unexpected(AppError::invalid(std::string(NAME_TAKEN)));

    auto connection = co_await connect(state, target->account);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // Runs after the login and connection, which may have taken a while, and before the rename is
    // sent. On refusal its error is returned as it is.
    if (auto waiting = no_changes_waiting(*state, target->folder, check); !waiting) co_return waiting;
    if (auto renamed = co_await connection->rename_folder(target->folder.path, path); !renamed)
        co_return fail(renamed.error());
    co_return co_await finish(std::move(app), std::move(state), std::move(target->account),
                              std::move(*connection));
}

asio::awaitable<Done> delete_folder(AppHandle app, StatePtr state, std::string folder_id) {
    auto target = own_target(*state, folder_id);
    if (!target) co_return std::unexpected(std::move(target.error()));
    // A reference into `target`, valid to the end of the coroutine. Only the account is moved out
    // of `target`, in the last step.
    const auto& folder = target->folder;
    if (folder.delimiter && !folder.delimiter->empty()) {
        // The delimiter is part of the prefix so that only real children match: for "Work" and
        // "/", "Work/Old" blocks the deletion but "Workshop" doesn't. Without a delimiter there is
        // no nesting to look for.
        const auto inside = folder.path + *folder.delimiter;
        if (std::any_of(target->folders.begin(), target->folders.end(),
                        [&](const Folder& f) { return f.path.starts_with(inside); }))
            co_return std::unexpected(AppError::invalid(
                fmt::format("{} has folders inside it. Delete or move those first.", folder.name)));
    }

    auto connection = co_await connect(state, target->account);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    std::optional<std::string_view> delimiter;
    // A view of the stored folder's own string, which outlives the check.
    if (folder.delimiter) delimiter = *folder.delimiter;
    if (auto waiting = no_changes_waiting(*state, folder, delimiter); !waiting) co_return waiting;
    if (auto deleted = co_await connection->delete_folder(folder.path); !deleted)
        co_return fail(deleted.error());
    co_return co_await finish(std::move(app), std::move(state), std::move(target->account),
                              std::move(*connection));
}

} // namespace tovik_mail_desktop_lib::folders
