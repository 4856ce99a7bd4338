// Server settings, their check and JSON forms, and the provider table. Calls mail_core's address
// check, text helpers and JSON layer.
#include "mail_sync/config.hpp"

#include <algorithm>

#include "mail_core/compose.hpp"
#include "mail_core/text.hpp"

namespace mail_sync::config {
namespace json = mail_core::json;
namespace {

// The order is part of the contract: read_json for ServerConfig fetches these by position, 0 for
// host, 1 for port and 2 for security. Moving a name here without changing those indexes would
// read the wrong field.
constexpr std::array<std::string_view, 3> SERVER_CONFIG_FIELDS{"host", "port", "security"};

// Holds views, not copies, so the names must be text that outlives the program's use of the table.
// There is no IMAP port or security here because from_provider gives every row port 993 with TLS.
struct Provider {
    std::string_view imap_host;
    std::string_view smtp_host;
    std::uint16_t smtp_port;
    Security smtp_security;
    AuthKind auth;
};

constexpr Provider GOOGLE{GOOGLE_IMAP_HOST, GOOGLE_SMTP_HOST, 465, Security::Tls, AuthKind::Google};
constexpr Provider MICROSOFT{MICROSOFT_IMAP_HOST, MICROSOFT_SMTP_HOST, 587, Security::StartTls,
                             AuthKind::Microsoft};
constexpr Provider YAHOO{"imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465, Security::Tls,
                         AuthKind::Password};
constexpr Provider ICLOUD{"imap.mail.me.com", "smtp.mail.me.com", 587, Security::StartTls,
                          AuthKind::Password};
constexpr Provider ZOHO{"imap.zoho.com", "smtp.zoho.com", 465, Security::Tls, AuthKind::Password};
constexpr Provider FASTMAIL{"imap.fastmail.com", "smtp.fastmail.com", 465, Security::Tls, AuthKind::Password};

struct MailDomain {
    std::string_view domain;
    const Provider* provider;
};

// Domains must be in lower case, since suggest_servers lowers the address's domain and then
// compares whole strings. A subdomain such as mail.gmail.com therefore matches no row and gets the
// guessed servers.
constexpr std::array<MailDomain, 13> MAIL_DOMAINS{{
    {"gmail.com", &GOOGLE},
    {"googlemail.com", &GOOGLE},
    {"outlook.com", &MICROSOFT},
    {"hotmail.com", &MICROSOFT},
    {"live.com", &MICROSOFT},
    {"msn.com", &MICROSOFT},
    {"yahoo.com", &YAHOO},
    {"ymail.com", &YAHOO},
    {"icloud.com", &ICLOUD},
    {"me.com", &ICLOUD},
    {"mac.com", &ICLOUD},
    {"zoho.com", &ZOHO},
    {"fastmail.com", &FASTMAIL},
}};

constexpr std::uint16_t IMAP_TLS_PORT = 993;
// Used only for guessed servers; a known provider's row carries its own SMTP port.
constexpr std::uint16_t SMTP_TLS_PORT = 465;

// Spelled-out ASCII ranges keep the answer independent of the locale. The colon lets an IPv6
// address such as ::1 through, while brackets, spaces, slashes and non-ASCII bytes are refused.
bool host_char_allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':';
}

ServerSuggestion from_provider(const Provider& p) {
    return ServerSuggestion{
        ServerConfig{std::string(p.imap_host), IMAP_TLS_PORT, Security::Tls},
        ServerConfig{std::string(p.smtp_host), p.smtp_port, p.smtp_security},
        p.auth,
    };
}

} // namespace

// The host is checked before the port, so when both are bad the error names the host.
std::expected<void, error::SyncError> ServerConfig::validate() const {
    // The empty test must come first: the && chain stops there, which keeps front() from being
    // called on an empty string.
    const bool name_ok = !host.empty() && host.size() <= MAX_HOST_BYTES &&
                         std::all_of(host.begin(), host.end(), host_char_allowed) && host.front() != '-' &&
                         host.front() != '.';
    if (!name_ok) return std::unexpected(error::SyncError::Config{invalid_server_name(host)});
    if (port == 0) return std::unexpected(error::SyncError::Config{"The port must be between 1 and 65535."});
    return {};
}

Credentials Credentials::password(std::string username, std::string secret) {
    return Credentials{Kind::Password, std::move(username), std::move(secret)};
}

Credentials Credentials::oauth2(std::string username, std::string access_token) {
    return Credentials{Kind::OAuth2, std::move(username), std::move(access_token)};
}

std::string debug_string(const Credentials& c) {
    // The user name is shown the way a debug form quotes text; the secret never is.
    std::string quoted;
    // The backslash is escaped as well as the quote, so a quote inside the name can't be taken for
    // the closing one: a"b is shown as a\"b.
    for (const char ch : c.username) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    // Doubled braces are fmt's escape for literal ones, giving for example Password { username:
    // "ann", secret: "<redacted>" }.
    return fmt::format("{} {{ username: \"{}\", secret: \"<redacted>\" }}",
                       c.kind == Credentials::Kind::Password ? "Password" : "OAuth2", quoted);
}

// Goes through debug_string so that streaming credentials into a log keeps the secret out too.
std::ostream& operator<<(std::ostream& out, const Credentials& c) {
    return out << debug_string(c);
}

std::ostream& operator<<(std::ostream& out, const ServerConfig& c) {
    return out << json::write(to_json_value(c));
}

std::string invalid_server_name(std::string_view host) {
    return fmt::format("\"{}\" is not a valid server name.", host);
}

ServerConfig tls(std::string_view host, std::uint16_t port) {
    return ServerConfig{std::string(host), port, Security::Tls};
}

// Works from the address text and the table alone and contacts no server, so a result doesn't show
// that the servers exist. An invalid address gives nullopt.
std::optional<ServerSuggestion> suggest_servers(std::string_view address) {
    const auto trimmed = mail_core::text::trim(address);
    if (!mail_core::compose::is_valid_address(trimmed)) return std::nullopt;
    const auto domain = mail_core::text::ascii_lower(trimmed.substr(trimmed.rfind('@') + 1));
    for (const auto& d : MAIL_DOMAINS)
        if (d.domain == domain) return from_provider(*d.provider);
    const auto guess = fmt::format("mail.{}", domain);
    return ServerSuggestion{
        ServerConfig{guess, IMAP_TLS_PORT, Security::Tls},
        ServerConfig{guess, SMTP_TLS_PORT, Security::Tls},
        AuthKind::Password,
    };
}

std::string_view security_name(Security s) {
    return json::enum_name(s, SECURITY_NAMES);
}

std::string_view auth_kind_name(AuthKind k) {
    return json::enum_name(k, AUTH_KIND_NAMES);
}

json::Result<Security> read_json(const json::Value& v, json::Tag<Security>) {
    return json::read_enum(v, "Security", SECURITY_NAMES);
}

json::Result<AuthKind> read_json(const json::Value& v, json::Tag<AuthKind>) {
    return json::read_enum(v, "AuthKind", AUTH_KIND_NAMES);
}

// Returns the first error met, in field order. It doesn't call validate(), so host and port rules
// remain for the caller to check.
json::Result<ServerConfig> read_json(const json::Value& v, json::Tag<ServerConfig>) {
    auto f = json::record(v, "ServerConfig", SERVER_CONFIG_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto host = f->required<std::string>(0);
    if (!host) return std::unexpected(host.error());
    auto port = f->required<std::uint16_t>(1);
    if (!port) return std::unexpected(port.error());
    auto security = f->required<Security>(2);
    if (!security) return std::unexpected(security.error());
    return ServerConfig{std::move(*host), *port, *security};
}

json::Value to_json_value(Security s) {
    return json::Value(std::string(security_name(s)));
}

json::Value to_json_value(AuthKind k) {
    return json::Value(std::string(auth_kind_name(k)));
}

// These keys must stay the same as SERVER_CONFIG_FIELDS, or read_json could not read back what is
// written here.
json::Value to_json_value(const ServerConfig& c) {
    json::Value v = json::Value::object();
    v["host"] = c.host;
    v["port"] = c.port;
    security_entry(v, "security", c.security);
    return v;
}

json::Value to_json_value(const ServerSuggestion& s) {
    json::Value v = json::Value::object();
    v["imap"] = to_json_value(s.imap);
    v["smtp"] = to_json_value(s.smtp);
    auth_kind_entry(v, "auth", s.auth);
    return v;
}

// Builds on to_json_value, so a mode nested in an object is spelled just as one written alone.
void security_entry(json::Value& object, std::string_view key, Security s) {
    object[std::string(key)] = to_json_value(s);
}

void auth_kind_entry(json::Value& object, std::string_view key, AuthKind k) {
    object[std::string(key)] = to_json_value(k);
}

} // namespace mail_sync::config
