// The two server-setting conversions.
#include "convert/convert.hpp"

#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::convert {

// A host given as " IMAP.Example.com " is stored as "imap.example.com". Any security value other
// than Tls becomes starttls, so a further enum value would be stored as starttls without a compile
// error.
mail_store::accounts::ServerConfig to_store(const mail_sync::config::ServerConfig& config) {
    return {
        .host = mail_core::text::ascii_lower(mail_core::text::trim(config.host)),
        .port = config.port,
        .security = config.security == mail_sync::config::Security::Tls
                        ? mail_store::accounts::Security::tls
                        : mail_store::accounts::Security::starttls,
    };
}

mail_sync::config::ServerConfig to_sync(const mail_store::accounts::ServerConfig& config) {
    mail_sync::config::ServerConfig out;
    out.host = config.host;
    out.port = config.port;
    // The mirror of the choice in to_store, so Tls and StartTls both survive a round trip.
    out.security = config.security == mail_store::accounts::Security::tls
                       ? mail_sync::config::Security::Tls
                       : mail_sync::config::Security::StartTls;
    return out;
}

} // namespace tovik_mail_desktop_lib::convert
