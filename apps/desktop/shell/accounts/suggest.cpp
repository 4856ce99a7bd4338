// Server suggestions: the discovery of the mail server clients does the whole work.
#include "accounts/suggest.hpp"

namespace tovik_mail_desktop_lib::accounts {

asio::awaitable<std::optional<mail_sync::config::ServerSuggestion>> suggest_servers(std::string email) {
    return suggest_servers_with(std::move(email), mail_sync::discover::Options{});
}

asio::awaitable<std::optional<mail_sync::config::ServerSuggestion>>
suggest_servers_with(std::string email, mail_sync::discover::Options options) {
    co_return co_await mail_sync::discover::discover_servers(std::move(email), std::move(options));
}

} // namespace tovik_mail_desktop_lib::accounts
