// The random values of one sign-in (the PKCE verifier and the state) and the PKCE S256 challenge,
// with base64url without padding, whose decoder is strict. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mail_auth {

// 32 bytes from the operating system's random source, base64url without padding (43 characters).
std::string nonce();

// SHA-256 of the verifier's characters, base64url without padding (43 characters).
std::string challenge(std::string_view verifier);

namespace base64url {

std::string encode(std::string_view bytes);
// Only the URL-safe alphabet, no padding, no white space, and the unused bits of the last group zero.
std::optional<std::string> decode(std::string_view text);

} // namespace base64url

} // namespace mail_auth
