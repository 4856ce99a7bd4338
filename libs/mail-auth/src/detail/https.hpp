// One blocking HTTPS POST over libcurl for the token endpoint: https only, no redirect followed, one
// time limit for the whole request, the answer's body capped. Called off the executor's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "mail_auth/error.hpp"

namespace mail_auth::detail::https {

// Token answers are a few kilobytes; a larger body is no token answer.
inline constexpr std::size_t MAX_BODY = 1 << 20;

struct Answer {
    long status = 0;
    bool body_complete = false; // false: reading the body failed or ran out of time
    std::string body;
};

struct Options {
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    std::string ca_file; // empty: the system store
};

// AuthError::Callback when the client cannot be set up, AuthError::Unavailable when no status arrived.
std::expected<Answer, AuthError> post_form(const std::string& url, const std::string& body,
                                           const Options& options);

} // namespace mail_auth::detail::https
