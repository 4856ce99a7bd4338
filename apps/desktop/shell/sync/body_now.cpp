// The on-demand download. A failure after the connection is open drops it without LOGOUT; only a
// fetched source is followed by one, and nothing is stored before the fetch succeeded.
#include "sync/body_now.hpp"

#include <algorithm>
#include <utility>

#include "convert/convert.hpp"
#include "credentials/credentials.hpp"
#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"
#include "sync/rules.hpp"

namespace tovik_mail_desktop_lib::sync {
namespace {

using mail_sync::imap::ImapConnection;

AppError deleted_on_server() {
    return AppError::create(error::Kind::not_found, std::string(DELETED_ON_SERVER));
}

} // namespace

asio::awaitable<std::expected<std::string, AppError>> body_now(StatePtr state, std::string message_id) {
    auto raw = state->store->get_raw(message_id);
    if (!raw) co_return std::unexpected(AppError::from(raw.error()));
    if (*raw) co_return std::move(**raw);

    auto message = state->store->get_message(message_id);
    if (!message) co_return std::unexpected(AppError::from(message.error()));
    if (!message->uid)
        co_return std::unexpected(AppError::create(error::Kind::connect, std::string(STILL_MOVING)));
    const std::uint32_t uid = *message->uid;
    auto folder = state->store->get_folder(message->item.folder_id);
    if (!folder) co_return std::unexpected(AppError::from(folder.error()));
    auto account = state->store->get_account(message->item.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));

    auto login = co_await credentials::for_account(state, *account);
    if (!login) co_return std::unexpected(std::move(login.error()));
    auto connected = co_await ImapConnection::connect(convert::to_sync(account->imap), std::move(*login));
    if (!connected) co_return std::unexpected(AppError::from(connected.error()));
    ImapConnection connection = std::move(*connected);

    auto selected = co_await connection.select(folder->path);
    if (!selected) co_return std::unexpected(AppError::from(selected.error()));
    // Under another UIDVALIDITY the stored UID names some other message, whose source would be shown
    // and kept under this row; the account's next pass drops the folder's old rows.
    if (folder->uidvalidity && *folder->uidvalidity != selected->uidvalidity) {
        state->wake_sync(account->id);
        co_return std::unexpected(deleted_on_server());
    }

    auto items = co_await connection.fetch_raw(folder->path, uid, message->size);
    if (!items) co_return std::unexpected(AppError::from(items.error()));
    const auto item =
        std::find_if(items->begin(), items->end(), [uid](const auto& i) { return i.uid == uid; });
    if (item == items->end() || !item->body) co_return std::unexpected(deleted_on_server());
    std::string source = std::move(*item->body);

    co_await ImapConnection::logout(std::move(connection));
    if (auto cached = cache_body(*state, message_id, source); !cached)
        co_return std::unexpected(std::move(cached.error()));
    co_return source;
}

} // namespace tovik_mail_desktop_lib::sync
