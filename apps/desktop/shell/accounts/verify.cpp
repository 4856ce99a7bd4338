// The two-server check of a login.
#include "accounts/verify.hpp"

#include "mail_sync/smtp.hpp"

namespace tovik_mail_desktop_lib::accounts {

// Tries the login on IMAP, then on SMTP, and returns the first failure, so SMTP is not contacted
// when IMAP refuses. Success carries no value and leaves no connection for the caller to use.
asio::awaitable<std::expected<void, AppError>> verify(mail_sync::config::ServerConfig imap,
                                                      mail_sync::config::ServerConfig smtp,
                                                      mail_sync::config::Credentials login,
                                                      VerifyLimits limits) {
    // The login is passed without a move here because the SMTP test needs it again; that last use
    // moves it.
    auto connection = co_await mail_sync::imap::ImapConnection::connect(std::move(imap), login, limits.imap);
    if (!connection) co_return std::unexpected(AppError::from(connection.error()));
    co_await mail_sync::imap::ImapConnection::logout(std::move(*connection));

    auto tested = co_await mail_sync::smtp::test_login(std::move(smtp), std::move(login), limits.smtp);
    if (!tested) co_return std::unexpected(AppError::from(tested.error()));
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::accounts
