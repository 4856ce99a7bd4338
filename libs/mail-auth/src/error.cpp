// The sign-in error's fixed texts and the providers' printed names.
#include "mail_auth/error.hpp"

#include <fmt/format.h>

namespace mail_auth {

// Maps each error case to one fixed sentence for the user and each provider to its printed name.
// Streaming an error goes through its message, which visits the stored case; only the
// not-configured text carries data, the provider's name.
std::string_view name(Provider p) {
    return p == Provider::Google ? "Google" : "Microsoft";
}

std::ostream& operator<<(std::ostream& out, Provider p) {
    return out << name(p);
}

namespace {

// There is one overload per case and no catch-all, so a case added to the variant without a text
// here fails to compile.
struct Text {
    std::string operator()(const AuthError::NotConfigured& e) const {
        return fmt::format("{} OAuth is not configured", name(e.provider));
    }
    std::string operator()(const AuthError::Declined&) const { return "Sign-in was declined"; }
    std::string operator()(const AuthError::Expired&) const {
        return "Sign in again to renew mailbox access";
    }
    std::string operator()(const AuthError::Callback&) const {
        return "Cannot start the local sign-in callback";
    }
    std::string operator()(const AuthError::Browser&) const { return "Cannot open a web browser to sign in"; }
    std::string operator()(const AuthError::TimedOut&) const { return "Sign-in timed out"; }
    std::string operator()(const AuthError::Unavailable&) const {
        return "The sign-in service is unavailable";
    }
    std::string operator()(const AuthError::BadResponse&) const {
        return "The sign-in service returned an invalid response";
    }
};

} // namespace

std::string AuthError::message() const {
    return std::visit(Text{}, case_);
}

// Prints the same text as message(), so logs and user-facing output cannot drift apart.
std::ostream& operator<<(std::ostream& out, const AuthError& e) {
    return out << e.message();
}

} // namespace mail_auth
