// The one error of the sign-in library. Its display texts are written for the user and shown unchanged;
// no case carries a cause, a code or anything the provider sent, so no secret can reach a text.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "mail_auth/provider.hpp"

namespace mail_auth {

class AuthError {
public:
    struct NotConfigured {
        Provider provider = Provider::Google;
        bool operator==(const NotConfigured&) const = default;
    };
    struct Declined {
        bool operator==(const Declined&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    struct Callback {
        bool operator==(const Callback&) const = default;
    };
    struct Browser {
        bool operator==(const Browser&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    struct BadResponse {
        bool operator==(const BadResponse&) const = default;
    };

    // The cases in declaration order; callers classify by case, never by text.
    using Case =
        std::variant<NotConfigured, Declined, Expired, Callback, Browser, TimedOut, Unavailable, BadResponse>;

    template <class C>
    requires std::is_constructible_v<Case, C&&> AuthError(C&& c)
        : case_(std::forward<C>(c)) {} // NOLINT(google-explicit-constructor)

    const Case& value() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }

    // "Google OAuth is not configured", "Sign-in was declined", ... (no final full stop).
    std::string message() const;

    bool operator==(const AuthError&) const = default;

private:
    Case case_;
};

std::ostream& operator<<(std::ostream& out, const AuthError& e);

} // namespace mail_auth

template <>
struct fmt::formatter<mail_auth::AuthError> : fmt::formatter<std::string_view> {
    auto format(const mail_auth::AuthError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
