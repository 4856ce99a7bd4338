// The sign-in's random values and the PKCE S256 challenge. Randomness comes from the kernel
// (getrandom); base64url reuses the strict standard decoder after checking the URL-safe alphabet.
#include "mail_auth/pkce.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <sys/random.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "mail_core/base64.hpp"

namespace mail_auth {
namespace {

constexpr std::size_t NONCE_BYTES = 32;

void fill_random(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source (a very old kernel or a sandbox): OpenSSL's generator, seeded from
            // the system. Without either there is no safe value to hand out.
            if (RAND_bytes(out.data() + done, static_cast<int>(out.size() - done)) != 1) std::abort();
            return;
        }
    }
}

} // namespace

std::string nonce() {
    std::array<unsigned char, NONCE_BYTES> bytes{};
    fill_random(bytes);
    std::string out =
        base64url::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

std::string challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace base64url {

std::string encode(std::string_view bytes) {
    std::string out = mail_core::base64::encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (const char c : text) {
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    // A length of 1 modulo 4 gets three padding characters, which the strict decoder refuses.
    while (standard.size() % 4 != 0) standard.push_back('=');
    return mail_core::base64::decode(standard);
}

} // namespace base64url

} // namespace mail_auth
