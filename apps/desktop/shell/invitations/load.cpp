// Loading a message for the invitation commands: its source first (which may fetch and cache it),
// then its record and account, then its calendar part. The source and the other body parts are
// dropped once the calendar text is out.
#include "invitations/load.hpp"

#include <utility>

#include "invitations/source.hpp"
#include "invitations/view.hpp"
#include "mail_core/message.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

asio::awaitable<std::expected<Loaded, AppError>> load(StatePtr state, std::string message_id) {
    auto fetching = message_source(state, message_id);
    auto raw = co_await std::move(fetching);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto message = state->store->get_message(message_id);
    if (!message) co_return std::unexpected(AppError::from(message.error()));
    auto account = state->store->get_account(message->item.account_id);
    if (!account) co_return std::unexpected(AppError::from(account.error()));
    auto body = mail_core::message::parse_body(*raw);
    if (!body) co_return std::unexpected(AppError::from(body.error()));
    if (!body->calendar) co_return std::unexpected(AppError::invalid(std::string(NO_INVITATION)));
    std::optional<std::string> sender;
    if (message->item.from) sender = std::move(message->item.from->address);
    co_return Loaded{std::move(*account), std::move(*body->calendar), std::move(sender)};
}

} // namespace tovik_mail_desktop_lib::invitations
