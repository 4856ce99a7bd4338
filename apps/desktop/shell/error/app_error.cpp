// The fixed table of conversions into AppError.
#include "error/app_error.hpp"

#include <cstdio>
#include <variant>

namespace tovik_mail_desktop_lib::error {

std::string_view kind_name(Kind k) {
    return mail_core::json::enum_name(k, KIND_NAMES);
}

// A missing row is named to the user: the noun "account" gives "That account no longer exists."
// Other store errors show only the fixed storage text, and their detail goes to stderr.
AppError AppError::from(const mail_store::StoreError& e) {
    if (const auto* missing = e.get<mail_store::error::NotFound>())
        return {Kind::not_found, fmt::format("That {} no longer exists.", missing->noun.view())};
    fmt::print(stderr, "database error: {}\n", e.message());
    return {Kind::storage, std::string(STORAGE_MESSAGE)};
}

namespace {

using mail_sync::error::SyncError;

// One overload for each kind of failure and no catch-all, so a new alternative in the variant
// stops the build at std::visit until it is given a kind here.
struct SyncKind {
    // A failed connection, a dropped one and a timeout share one kind; only the message tells them
    // apart.
    Kind operator()(const SyncError::Connect&) const { return Kind::connect; }
    Kind operator()(const SyncError::Dropped&) const { return Kind::connect; }
    Kind operator()(const SyncError::Timeout&) const { return Kind::connect; }
    Kind operator()(const SyncError::Tls&) const { return Kind::tls; }
    Kind operator()(const SyncError::Auth&) const { return Kind::auth; }
    Kind operator()(const SyncError::Protocol&) const { return Kind::internal; }
    Kind operator()(const SyncError::Refused&) const { return Kind::internal; }
    Kind operator()(const SyncError::Config&) const { return Kind::config; }
    Kind operator()(const SyncError::Invalid&) const { return Kind::invalid; }
    Kind operator()(const SyncError::Keyring&) const { return Kind::keyring; }
    Kind operator()(const SyncError::Smtp&) const { return Kind::internal; }
};

using mail_auth::AuthError;

// Built like SyncKind. A failed token refresh in credentials.cpp gets its kind here: Declined and
// Expired give auth, the same kind as a missing password, while TimedOut and Unavailable count as
// connection trouble.
struct AuthKind {
    Kind operator()(const AuthError::NotConfigured&) const { return Kind::config; }
    Kind operator()(const AuthError::Declined&) const { return Kind::auth; }
    Kind operator()(const AuthError::Expired&) const { return Kind::auth; }
    Kind operator()(const AuthError::Callback&) const { return Kind::internal; }
    Kind operator()(const AuthError::Browser&) const { return Kind::internal; }
    Kind operator()(const AuthError::TimedOut&) const { return Kind::connect; }
    Kind operator()(const AuthError::Unavailable&) const { return Kind::connect; }
    Kind operator()(const AuthError::BadResponse&) const { return Kind::internal; }
};

} // namespace

// The error's own message goes on unchanged, unlike a store error's, so its wording reaches
// whoever shows the AppError.
AppError AppError::from(const SyncError& e) {
    return {std::visit(SyncKind{}, e.value()), e.message()};
}

AppError AppError::from(const AuthError& e) {
    return {std::visit(AuthKind{}, e.value()), e.message()};
}

// The kind is internal whatever the code, so a missing file and a refused permission differ only
// in the text.
AppError AppError::from(const std::error_code& e) {
    return {Kind::internal, fmt::format("A file operation failed: {}", e.message())};
}

AppError AppError::from(const mail_core::limits::TooLarge& e) {
    return {Kind::too_large, e.message()};
}

// The full stop is added here, so a parser message that ended with its own would show two.
AppError AppError::from(const mail_core::message::ParseError& e) {
    return {Kind::invalid, fmt::format("This message couldn't be read: {}.", e.message())};
}

AppError AppError::from(const mail_core::compose::AddressListError& e) {
    return {Kind::invalid, e.message()};
}

// The kind is written as its name from KIND_NAMES, so renaming an entry there changes what readers
// of this JSON receive.
mail_core::json::Value to_json_value(const AppError& e) {
    mail_core::json::Value v = mail_core::json::Value::object();
    v["kind"] = std::string(kind_name(e.kind()));
    v["message"] = e.message();
    return v;
}

// Prints the message alone; code that needs the kind in its output must add it.
std::ostream& operator<<(std::ostream& out, const AppError& e) {
    return out << e.message();
}

} // namespace tovik_mail_desktop_lib::error
