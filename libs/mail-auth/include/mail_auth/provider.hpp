// The providers' registrations and telling a provider from an address. The client identifiers, the
// client secret, the endpoints and the scopes are values of the build (CMake cache entries), so a
// build without a client identifier for a provider simply has that provider not configured.
// Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "mail_auth/error.hpp"

namespace mail_auth {

// One provider's registration. Its client secret is a secret: it never reaches a printed form.
struct ProviderConfig {
    std::string client_id;
    std::string auth_url;
    std::string token_url;
    std::string scope;
    std::string redirect_host;
    std::optional<std::string> client_secret;
    bool operator==(const ProviderConfig&) const = default;
};

// The build's registration of `provider`, or AuthError::NotConfigured when the build has no client
// identifier for it.
std::expected<ProviderConfig, AuthError> config(Provider provider);

// The provider whose consumer mail domain the address is in, if any.
std::optional<Provider> provider_for_address(std::string_view address);

// Shows the client identifier and endpoints; the secret only as present or absent.
std::ostream& operator<<(std::ostream& out, const ProviderConfig& c);

} // namespace mail_auth
