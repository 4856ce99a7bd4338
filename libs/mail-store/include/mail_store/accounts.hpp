// The account records: what the store keeps of each mail account, the input of a new one, and the
// store's own copies of the server-settings types, with the JSON the interface receives.
// The operations are methods of mail_store::Store (accounts.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_store::accounts {

namespace json = mail_core::json;

// How a server connection is secured: TLS from the start, or a plain connection upgraded by STARTTLS.
enum class Security { tls, starttls };

inline constexpr std::array<json::Variant<Security>, 2> SECURITY_NAMES{{
    {"tls", Security::tls},
    {"starttls", Security::starttls},
}};

// How the account signs in: a password, or OAuth 2.0 with Google or Microsoft.
enum class AuthKind { password, google, microsoft };

inline constexpr std::array<json::Variant<AuthKind>, 3> AUTH_KIND_NAMES{{
    {"password", AuthKind::password},
    {"google", AuthKind::google},
    {"microsoft", AuthKind::microsoft},
}};

// One server's settings, kept exactly as the account set-up gave them.
struct ServerConfig {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::tls;
    bool operator==(const ServerConfig&) const = default;
};

struct Account {
    std::string id;
    std::string email;
    std::string display_name;
    AuthKind auth = AuthKind::password;
    std::string color;
    ServerConfig imap;
    ServerConfig smtp;
    std::optional<std::uint64_t> size_limit_bytes;
    std::uint64_t created_at = 0; // Unix seconds, from the caller's clock
    bool operator==(const Account&) const = default;
};

struct NewAccount {
    std::string email;
    std::string display_name;
    AuthKind auth = AuthKind::password;
    std::string color;
    ServerConfig imap;
    ServerConfig smtp;
    std::optional<std::uint64_t> size_limit_bytes;
    std::uint64_t created_at = 0;
};

std::string_view security_name(Security s);
std::string_view auth_kind_name(AuthKind a);

json::Value to_json_value(Security s);
json::Value to_json_value(AuthKind a);
// {"host", "port", "security"}
json::Value to_json_value(const ServerConfig& c);
// {"id", "email", "displayName", "auth", "color", "imap", "smtp", "sizeLimitBytes" (null when
// unknown), "createdAt"}
json::Value to_json_value(const Account& a);

} // namespace mail_store::accounts
