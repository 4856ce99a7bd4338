// What the token endpoint answers and what is read out of it: the strict readers of the token answer,
// the error answer and the ID token's claims, the tokens a sign-in or a refresh gives, the expiry
// instant, the signed-in address, and the SASL XOAUTH2 initial response. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mail_auth/error.hpp"
#include "mail_core/json.hpp"

namespace mail_auth {

// A successful answer of the token endpoint.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 0;
    std::string token_type;
    std::optional<std::string> id_token;
};

// An error answer of the token endpoint.
struct TokenError {
    std::string error;
};

// The claims of an ID token's payload that name the signed-in address.
struct IdClaims {
    std::optional<std::string> email;
    std::optional<bool> email_verified;
    std::optional<std::string> preferred_username;
};

// A key given twice, a missing required key or a value of another type makes the text unreadable.
mail_core::json::Result<TokenResponse> read_json(const mail_core::json::Value& v,
                                                 mail_core::json::Tag<TokenResponse>);
mail_core::json::Result<TokenError> read_json(const mail_core::json::Value& v,
                                              mail_core::json::Tag<TokenError>);
mail_core::json::Result<IdClaims> read_json(const mail_core::json::Value& v, mail_core::json::Tag<IdClaims>);

// The result of a successful exchange. Its printed forms never show a token.
struct OAuthTokens {
    std::string access_token;
    std::optional<std::string> refresh_token; // never empty
    std::uint64_t expires_at = 0;             // Unix seconds
    std::optional<std::string> email;
    bool operator==(const OAuthTokens&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OAuthTokens& t);

// now + expires_in; an expires_in of 0 or a sum past 64 bits is AuthError::BadResponse.
std::expected<std::uint64_t, AuthError> expires(std::uint64_t now, std::uint64_t expires_in);

// The address the ID token names, if it names one. The signature is not checked: the token came
// straight from the token endpoint over verified TLS.
std::optional<std::string> email_from_id_token(std::string_view id_token);

// The SASL XOAUTH2 initial client response, Base64 encoded.
std::string xoauth2(std::string_view user, std::string_view access_token);

} // namespace mail_auth

template <>
struct fmt::formatter<mail_auth::OAuthTokens> : fmt::formatter<std::string_view> {
    auto format(const mail_auth::OAuthTokens& t, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(
            fmt::format(
                "OAuthTokens {{ access_token: <redacted>, refresh_token: {}, expires_at: {}, email: {} }}",
                t.refresh_token ? "<redacted>" : "none", t.expires_at, t.email ? *t.email : "none"),
            ctx);
    }
};
