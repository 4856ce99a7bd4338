// Fuzzes the contact reader and writer: nothing may crash, a card that was read must write as lines of
// at most 75 octets ended by CR LF, and a card with addresses must read again from what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/vcard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace vcard = mail_core::vcard;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto card = vcard::parse(text);
    (void)vcard::components(text);
    if (!card) return 0;

    const std::string written = vcard::write(*card, text);
    if (!written.ends_with("\r\n")) std::abort();
    for (std::size_t start = 0; start < written.size();) {
        const auto end = written.find("\r\n", start);
        if (end == std::string::npos || end - start > 75) std::abort();
        start = end + 2;
    }
    // Carried-over lines grow by their folds, so only texts within the reader's cap must read again.
    if (!card->emails.empty() && written.size() <= vcard::MAX_CARD_BYTES && !vcard::parse(written))
        std::abort();
    return 0;
}
