// Test-only entries of the sign-in: the same flow against a local authorization server, trusting
// that server's CA file, with shorter time limits. The program never calls these, and nothing in
// the library reads a hook from the environment.
#pragma once

#include <chrono>
#include <string>

#include "mail_auth/oauth.hpp"

namespace mail_auth::testing {

struct Hooks {
    std::string ca_file; // trusted in place of the system store; empty: the system store
    std::chrono::milliseconds wait = std::chrono::seconds(300);
    std::chrono::milliseconds request_line = std::chrono::seconds(2);
    std::chrono::milliseconds token_request = std::chrono::seconds(30);
};

asio::awaitable<std::expected<OAuthTokens, AuthError>> authorize_with(ProviderConfig config,
                                                                      Provider provider,
                                                                      std::string login_hint,
                                                                      OpenBrowser open, Hooks hooks);

asio::awaitable<std::expected<OAuthTokens, AuthError>> exchange(ProviderConfig config, FormFields fields,
                                                                Hooks hooks);

// The authorization URL authorize_with hands to the browser, for checking its parameters.
std::expected<std::string, AuthError> authorization_url(const ProviderConfig& config, Provider provider,
                                                        std::string_view login_hint,
                                                        std::string_view redirect_uri, std::string_view state,
                                                        std::string_view verifier);

} // namespace mail_auth::testing
