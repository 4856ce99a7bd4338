// The source of a message through the mailbox's download.
#include "invitations/source.hpp"

#include <utility>

#include "sync/body_now.hpp"

namespace tovik_mail_desktop_lib::invitations {

asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id) {
    co_return co_await sync::body_now(std::move(state), std::move(message_id));
}

} // namespace tovik_mail_desktop_lib::invitations
