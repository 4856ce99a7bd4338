// The stored copy of a message's source; no download from the server.
#include "attachments/body_now_stand_in.hpp"

#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

asio::awaitable<std::expected<std::string, AppError>> body_now(StatePtr state, std::string message_id) {
    auto raw = state->store->get_raw(message_id);
    if (!raw) co_return std::unexpected(AppError::from(raw.error()));
    if (!*raw) co_return std::unexpected(AppError(error::Kind::not_found, "That message no longer exists."));
    co_return std::move(**raw);
}

} // namespace tovik_mail_desktop_lib::sync
