// The command "suggest_servers": the provider table's servers for an address, improved from DNS
// (within 5 s) when the table could only guess. Never fails; touches no shared state.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "mail_sync/config.hpp"
#include "mail_sync/discover.hpp"

namespace tovik_mail_desktop_lib::accounts {

asio::awaitable<std::optional<mail_sync::config::ServerSuggestion>> suggest_servers(std::string email);
// The same with another DNS server (tests).
asio::awaitable<std::optional<mail_sync::config::ServerSuggestion>>
suggest_servers_with(std::string email, mail_sync::discover::Options options);

} // namespace tovik_mail_desktop_lib::accounts
