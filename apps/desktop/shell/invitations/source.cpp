// The cached source of a message, read in one store call.
#include "invitations/source.hpp"

#include <utility>

#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::invitations {

asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id) {
    auto raw = state->store->get_raw(message_id);
    if (!raw) co_return std::unexpected(AppError::from(raw.error()));
    if (!*raw) co_return std::unexpected(AppError(error::Kind::connect, std::string(SOURCE_NOT_HERE)));
    co_return std::move(**raw);
}

} // namespace tovik_mail_desktop_lib::invitations
