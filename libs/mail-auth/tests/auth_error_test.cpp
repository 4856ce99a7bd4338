/*
 * Pins the user-visible text of each AuthError case and the way errors compare. The first test
 * runs a table through both message() and the fmt formatter, so the two can't drift apart; the
 * second checks that the provider carried by NotConfigured takes part in equality.
 */
#include "mail_auth/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace auth_error_test {

namespace {

using mail_auth::AuthError;
using mail_auth::Provider;

TEST(AuthError, EveryCasePrintsItsFixedText) {
    struct Case {
        AuthError error;
        std::string text;
    };
    const std::vector<Case> cases = {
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
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(AuthError, CasesAreToldApartByValue) {
    // is<> looks at the case alone, whichever provider it holds, whereas the comparison below also
    // looks at the provider: Google and Microsoft give unequal errors of the same case.
    EXPECT_TRUE(AuthError(AuthError::NotConfigured{Provider::Microsoft}).is<AuthError::NotConfigured>());
    EXPECT_NE(AuthError(AuthError::NotConfigured{Provider::Google}),
              AuthError(AuthError::NotConfigured{Provider::Microsoft}));
    EXPECT_EQ(mail_auth::name(Provider::Google), "Google");
    EXPECT_EQ(mail_auth::name(Provider::Microsoft), "Microsoft");
}

} // namespace

} // namespace auth_error_test
