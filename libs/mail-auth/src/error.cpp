// AuthError's texts and the providers' printed names. Uses only the standard library and fmt.
#include "mail_auth/error.hpp"

namespace mail_auth {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

std::string_view name(Provider provider) {
    switch (provider) {
    case Provider::Google:
        return "Google";
    case Provider::Microsoft:
        return "Microsoft";
    }
    return "Google";
}

std::string AuthError::message() const {
    return std::visit(
        Overloaded{
            [](const NotConfigured& c) {
                return fmt::format("{} OAuth is not configured", name(c.provider));
            },
            [](const Declined&) { return std::string("Sign-in was declined"); },
            [](const Expired&) { return std::string("Sign in again to renew mailbox access"); },
            [](const Callback&) { return std::string("Cannot start the local sign-in callback"); },
            [](const Browser&) { return std::string("Cannot open a web browser to sign in"); },
            [](const TimedOut&) { return std::string("Sign-in timed out"); },
            [](const Unavailable&) { return std::string("The sign-in service is unavailable"); },
            [](const BadResponse&) {
                return std::string("The sign-in service returned an invalid response");
            },
        },
        case_);
}

std::ostream& operator<<(std::ostream& out, Provider provider) {
    return out << name(provider);
}
std::ostream& operator<<(std::ostream& out, const AuthError& e) {
    return out << e.message();
}

} // namespace mail_auth
