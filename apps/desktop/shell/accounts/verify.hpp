// The server check of a new login: IMAP first (connect, TLS, login, capabilities, logout), then one
// SMTP test connection (login, NOOP, QUIT). Opens its own connections and closes them before it
// answers; takes no lock. Every SMTP read and write is bounded, so no step waits for ever.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "error/app_error.hpp"
#include "mail_sync/config.hpp"
#include "mail_sync/imap.hpp"
#include "mail_sync/net.hpp"

namespace tovik_mail_desktop_lib::accounts {

// The product's limits unless a test shortens them.
struct VerifyLimits {
    mail_sync::imap::Limits imap{};
    mail_sync::net::Duration smtp = mail_sync::net::TimeLimits{}.smtp;
};

asio::awaitable<std::expected<void, AppError>> verify(mail_sync::config::ServerConfig imap,
                                                      mail_sync::config::ServerConfig smtp,
                                                      mail_sync::config::Credentials login,
                                                      VerifyLimits limits = {});

} // namespace tovik_mail_desktop_lib::accounts
