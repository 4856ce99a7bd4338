// The providers' registrations, taken from the values the build was configured with, and the
// consumer mail domains of each provider.
#include "mail_auth/provider.hpp"

#include <array>

#include "mail_core/text.hpp"
#include "provider_values.hpp"

namespace mail_auth {
namespace {

namespace build = detail::build;

// Google's redirect goes to the IPv4 loopback address, Microsoft's to the loopback host name: each
// provider accepts loopback redirects only in the form it documents.
constexpr std::string_view GOOGLE_REDIRECT_HOST = "127.0.0.1";
constexpr std::string_view MICROSOFT_REDIRECT_HOST = "localhost";

// Entries must be lower case and without "@", because they are compared for equality with the
// lower-cased domain. Subdomains do not match.
constexpr std::array<std::string_view, 2> GOOGLE_DOMAINS = {"gmail.com", "googlemail.com"};
constexpr std::array<std::string_view, 4> MICROSOFT_DOMAINS = {"outlook.com", "hotmail.com", "live.com",
                                                               "msn.com"};

} // namespace

// Copies the build's values into an owned configuration. The initialisers are positional, so their
// order must follow the fields of ProviderConfig.
std::expected<ProviderConfig, AuthError> config(Provider provider) {
    switch (provider) {
    case Provider::Google:
        // An empty client ID marks a provider the build was not set up for; the break leads to
        // NotConfigured below.
        if (build::GOOGLE_CLIENT_ID.empty()) break;
        return ProviderConfig{
            std::string(build::GOOGLE_CLIENT_ID),
            std::string(build::GOOGLE_AUTH_URL),
            std::string(build::GOOGLE_TOKEN_URL),
            std::string(build::GOOGLE_SCOPE),
            std::string(GOOGLE_REDIRECT_HOST),
            build::GOOGLE_CLIENT_SECRET.empty() ? std::nullopt
                                                : std::optional<std::string>(build::GOOGLE_CLIENT_SECRET),
        };
    // No client secret is set here, so post_token_request sends none and the PKCE verifier alone
    // backs the exchange.
    case Provider::Microsoft:
        if (build::MICROSOFT_CLIENT_ID.empty()) break;
        return ProviderConfig{
            std::string(build::MICROSOFT_CLIENT_ID), std::string(build::MICROSOFT_AUTH_URL),
            std::string(build::MICROSOFT_TOKEN_URL), std::string(build::MICROSOFT_SCOPE),
            std::string(MICROSOFT_REDIRECT_HOST),    std::nullopt,
        };
    }
    return std::unexpected(AuthError::NotConfigured{provider});
}

// Guesses the provider from the domain alone; the part before the "@" is not checked. No result
// means an unknown domain, such as a company's own, not necessarily an invalid address.
std::optional<Provider> provider_for_address(std::string_view address) {
    const auto trimmed = mail_core::text::trim(address);
    const auto at = trimmed.find('@');
    // Rejects text without "@" and text ending right after it, like "user@". The search takes the
    // first "@", so "a@b@c" leaves "b@c", which matches no entry.
    if (at == std::string_view::npos || at + 1 == trimmed.size()) return std::nullopt;
    // Domains are case-insensitive, so "Live.COM" is compared as "live.com".
    const auto domain = mail_core::text::ascii_lower(trimmed.substr(at + 1));
    for (const auto d : GOOGLE_DOMAINS)
        if (domain == d) return Provider::Google;
    for (const auto d : MICROSOFT_DOMAINS)
        if (domain == d) return Provider::Microsoft;
    return std::nullopt;
}

// Shows whether a client secret is set but never its value; keep it that way when adding fields,
// as this output may end up in logs.
std::ostream& operator<<(std::ostream& out, const ProviderConfig& c) {
    return out << "ProviderConfig { client_id: " << c.client_id << ", auth_url: " << c.auth_url
               << ", token_url: " << c.token_url << ", scope: " << c.scope
               << ", redirect_host: " << c.redirect_host
               << ", client_secret: " << (c.client_secret ? "<redacted>" : "none") << " }";
}

} // namespace mail_auth
