// The sign-in error's display texts and the providers' printed names.
#include "mail_auth/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using mail_auth::AuthError;
using mail_auth::Provider;

TEST(AuthError, EveryCasePrintsItsFixedText) {
    struct Case {
        AuthError error;
        const char* text;
    };
    const Case cases[] = {
        {AuthError::NotConfigured{Provider::Google}, "Google OAuth is not configured"},
        {AuthError::NotConfigured{Provider::Microsoft}, "Microsoft OAuth is not configured"},
        {AuthError::Declined{}, "Sign-in was declined"},
        {AuthError::Expired{}, "Sign in again to renew mailbox access"},
        {AuthError::Callback{}, "Cannot start the local sign-in callback"},
        {AuthError::Browser{}, "Cannot open a web browser to sign in"},
        {AuthError::TimedOut{}, "Sign-in timed out"},
        {AuthError::Unavailable{}, "The sign-in service is unavailable"},
        {AuthError::BadResponse{}, "The sign-in service returned an invalid response"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        std::ostringstream printed;
        printed << c.error;
        EXPECT_EQ(printed.str(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(AuthError, ProvidersPrintTheirNames) {
    EXPECT_EQ(mail_auth::name(Provider::Google), "Google");
    EXPECT_EQ(mail_auth::name(Provider::Microsoft), "Microsoft");
    EXPECT_TRUE(AuthError(AuthError::Declined{}).is<AuthError::Declined>());
    EXPECT_FALSE(AuthError(AuthError::Declined{}).is<AuthError::Expired>());
}

} // namespace
