// The two checks of the self-update over OpenSSL: the SHA-256 digest of a download and the Ed25519
// signature of a notice. Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tovik_mail_desktop_lib::updates::crypto {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// True when `signature` (64 bytes) is `public_key`'s (32 bytes) Ed25519 signature of `message`.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

} // namespace tovik_mail_desktop_lib::updates::crypto
