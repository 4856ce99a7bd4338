// Stand-in for the synchronisation session until it lands: it ends at once with an error, so the
// supervisor reports the account as not synchronising and backs off.
#include "sync/session.hpp"

namespace tovik_mail_desktop_lib::sync {

asio::awaitable<std::expected<void, AppError>> session(AppHandle, StatePtr, mail_store::accounts::Account,
                                                       std::shared_ptr<state::WakeSignal>) {
    co_return std::unexpected(AppError::internal("Mail synchronisation isn't available in this build yet."));
}

} // namespace tovik_mail_desktop_lib::sync
