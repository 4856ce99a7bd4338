// tovik_mail_desktop_lib::error::AppError: the one error every command hands back to the interface,
// and the conversions of every lower layer's error into it. Kinds choose the interface's headline; the
// message is English for the user, shown unchanged. Store failures are the one case whose own text
// never reaches the user: it goes to standard error and the user gets a fixed sentence.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "mail_auth/error.hpp"
#include "mail_core/compose.hpp"
#include "mail_core/json.hpp"
#include "mail_core/limits.hpp"
#include "mail_core/message.hpp"
#include "mail_store/error.hpp"
#include "mail_sync/error.hpp"

namespace tovik_mail_desktop_lib::error {

enum class Kind { auth, connect, tls, config, not_found, invalid, too_large, storage, keyring, internal };

inline constexpr std::array<mail_core::json::Variant<Kind>, 10> KIND_NAMES{{
    {"auth", Kind::auth},
    {"connect", Kind::connect},
    {"tls", Kind::tls},
    {"config", Kind::config},
    {"not_found", Kind::not_found},
    {"invalid", Kind::invalid},
    {"too_large", Kind::too_large},
    {"storage", Kind::storage},
    {"keyring", Kind::keyring},
    {"internal", Kind::internal},
}};

std::string_view kind_name(Kind k);

class AppError {
public:
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    // `new` of the error record (a keyword here).
    static AppError create(Kind kind, std::string message) { return {kind, std::move(message)}; }
    static AppError invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
    static AppError internal(std::string message) { return {Kind::internal, std::move(message)}; }

    // NotFound: "not_found", "That {noun} no longer exists.", nothing written. Every other case:
    // "storage" with the fixed sentence, after one line "database error: {}" on standard error.
    static AppError from(const mail_store::StoreError& e);
    // The client's own text; the kind by case.
    static AppError from(const mail_sync::error::SyncError& e);
    static AppError from(const mail_auth::AuthError& e);
    // "internal", "A file operation failed: {}".
    static AppError from(const std::error_code& e);
    static AppError from(const mail_core::limits::TooLarge& e);
    // "invalid", "This message couldn't be read: {}."
    static AppError from(const mail_core::message::ParseError& e);
    static AppError from(const mail_core::compose::AddressListError& e);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    bool operator==(const AppError&) const = default;

private:
    Kind kind_;
    std::string message_;
};

inline constexpr std::string_view STORAGE_MESSAGE = "Couldn't read or write the local mail database.";

// {"kind", "message"}, in that order.
mail_core::json::Value to_json_value(const AppError& e);
// The message alone.
std::ostream& operator<<(std::ostream& out, const AppError& e);

} // namespace tovik_mail_desktop_lib::error

namespace tovik_mail_desktop_lib {
using error::AppError;
} // namespace tovik_mail_desktop_lib

template <>
struct fmt::formatter<tovik_mail_desktop_lib::error::AppError> : fmt::formatter<std::string_view> {
    auto format(const tovik_mail_desktop_lib::error::AppError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
