// Server settings: where and how a protocol client connects and logs in, the check that makes a
// setting safe to use, and the built-in provider table that suggests servers for an address.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mail_core/json.hpp"
#include "mail_sync/error.hpp"

namespace mail_sync::config {

enum class Security { Tls, StartTls };
enum class AuthKind { Password, Google, Microsoft };

inline constexpr std::array<mail_core::json::Variant<Security>, 2> SECURITY_NAMES{{
    {"tls", Security::Tls},
    {"starttls", Security::StartTls},
}};
inline constexpr std::array<mail_core::json::Variant<AuthKind>, 3> AUTH_KIND_NAMES{{
    {"password", AuthKind::Password},
    {"google", AuthKind::Google},
    {"microsoft", AuthKind::Microsoft},
}};

// The servers of the two sign-in providers; the OAuth sign-in uses the same ones.
inline constexpr std::string_view GOOGLE_IMAP_HOST = "imap.gmail.com";
inline constexpr std::string_view GOOGLE_SMTP_HOST = "smtp.gmail.com";
inline constexpr std::string_view MICROSOFT_IMAP_HOST = "outlook.office365.com";
inline constexpr std::string_view MICROSOFT_SMTP_HOST = "smtp.office365.com";

inline constexpr std::size_t MAX_HOST_BYTES = 253;

struct ServerConfig {
    std::string host; // used exactly as given: never trimmed or lower-cased here
    std::uint16_t port = 0;
    Security security = Security::Tls;

    // Checks the host's length and characters and the port; SyncError::Config otherwise.
    std::expected<void, error::SyncError> validate() const;

    bool operator==(const ServerConfig&) const = default;
};

struct ServerSuggestion {
    ServerConfig imap;
    ServerConfig smtp;
    AuthKind auth = AuthKind::Password;
    bool operator==(const ServerSuggestion&) const = default;
};

// How to log in. The secret (a password or an OAuth access token) never appears in the printed form.
struct Credentials {
    enum class Kind { Password, OAuth2 };
    Kind kind = Kind::Password;
    std::string username;
    std::string secret;

    static Credentials password(std::string username, std::string secret);
    static Credentials oauth2(std::string username, std::string access_token);

    bool operator==(const Credentials&) const = default;
};

// `Password { username: "ann", secret: "<redacted>" }`
std::string debug_string(const Credentials& c);
std::ostream& operator<<(std::ostream& out, const Credentials& c);
std::ostream& operator<<(std::ostream& out, const ServerConfig& c);

// "\"{host}\" is not a valid server name." — shared with the TLS set-up.
std::string invalid_server_name(std::string_view host);

// A setting on `host`:`port` with implicit TLS.
ServerConfig tls(std::string_view host, std::uint16_t port);

// The provider table's servers for `address`, or the "mail.{domain}" guess; none for an address that
// is not valid.
std::optional<ServerSuggestion> suggest_servers(std::string_view address);

std::string_view security_name(Security s);
std::string_view auth_kind_name(AuthKind k);

mail_core::json::Result<Security> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Security>);
mail_core::json::Result<AuthKind> read_json(const mail_core::json::Value& v, mail_core::json::Tag<AuthKind>);
mail_core::json::Result<ServerConfig> read_json(const mail_core::json::Value& v,
                                                mail_core::json::Tag<ServerConfig>);
mail_core::json::Value to_json_value(Security s);
mail_core::json::Value to_json_value(AuthKind k);
mail_core::json::Value to_json_value(const ServerConfig& c);
mail_core::json::Value to_json_value(const ServerSuggestion& s);

// Writes one object member holding the value, for records of other modules that carry one.
void security_entry(mail_core::json::Value& object, std::string_view key, Security s);
void auth_kind_entry(mail_core::json::Value& object, std::string_view key, AuthKind k);

} // namespace mail_sync::config

template <>
struct fmt::formatter<mail_sync::config::Credentials> : fmt::formatter<std::string_view> {
    auto format(const mail_sync::config::Credentials& c, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(mail_sync::config::debug_string(c), ctx);
    }
};
