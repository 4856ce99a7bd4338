// Server settings between the protocol clients' form and the store's form. The store keeps hosts
// trimmed and in lower case; the way back copies them as stored.
#pragma once

#include "mail_store/accounts.hpp"
#include "mail_sync/config.hpp"

namespace tovik_mail_desktop_lib::convert {

// The host trimmed of Unicode white space and ASCII-lower-cased; port and security copied.
mail_store::accounts::ServerConfig to_store(const mail_sync::config::ServerConfig& config);
mail_sync::config::ServerConfig to_sync(const mail_store::accounts::ServerConfig& config);

} // namespace tovik_mail_desktop_lib::convert
