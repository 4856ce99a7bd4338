// The sign-in providers and the one error of signing in, with the texts the user reads. The command
// layer turns an AuthError into its own error by case; nothing here carries a cause or a code, so
// no token, code or secret can reach a message through it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace mail_auth {

enum class Provider { Google, Microsoft };

// "Google" or "Microsoft".
std::string_view name(Provider provider);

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

    // The cases in declaration order; callers go by case, never by text.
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

    // The text the user reads, without a final full stop.
    std::string message() const;

    bool operator==(const AuthError&) const = default;

private:
    Case case_;
};

std::ostream& operator<<(std::ostream& out, Provider provider);
std::ostream& operator<<(std::ostream& out, const AuthError& e);

} // namespace mail_auth

template <>
struct fmt::formatter<mail_auth::AuthError> : fmt::formatter<std::string_view> {
    auto format(const mail_auth::AuthError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
