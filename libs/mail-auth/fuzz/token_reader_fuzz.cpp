// Feeds arbitrary bytes to the token endpoint's answer readers and, as an ID token, to the address
// reader: none may crash, and an address it gives always holds "@".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_auth/pkce.hpp"
#include "mail_auth/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)mail_core::json::from_text<mail_auth::TokenResponse>(text);
    (void)mail_core::json::from_text<mail_auth::TokenError>(text);
    (void)mail_auth::base64url::decode(text);
    for (const auto& token : {std::string(text), "h." + mail_auth::base64url::encode(text) + ".s"}) {
        const auto email = mail_auth::email_from_id_token(token);
        if (email && email->find('@') == std::string::npos) std::abort();
    }
    return 0;
}
