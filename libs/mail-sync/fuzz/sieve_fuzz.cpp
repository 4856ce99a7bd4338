// Fuzzes the ManageSieve reply reader and the string helpers: nothing may crash, a reply never takes
// more bytes than it was given or more than the cap, every text it returns is valid UTF-8, and a
// reply read from a prefix is the same as the one read from the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/utf8.hpp"
#include "mail_sync/sieve.hpp"

namespace sieve = mail_sync::sieve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto r = sieve::parse_reply(bytes);
    if (r && *r) {
        const auto& [reply, used] = **r;
        if (used > bytes.size() || used > sieve::MAX_REPLY) std::abort();
        if (!mail_core::utf8::is_valid(reply.text)) std::abort();
        for (const auto& line : reply.lines)
            if (!mail_core::utf8::is_valid(line)) std::abort();
        const auto again = sieve::parse_reply(bytes.substr(0, used));
        if (!again || !*again || !((*again)->first == reply) || (*again)->second != used) std::abort();
        (void)sieve::capabilities(reply.lines);
        (void)sieve::has_starttls(reply.lines);
    }
    (void)sieve::literal_size(bytes);
    if (const auto q = sieve::first_quoted(bytes)) {
        if (const auto back = sieve::quoted(*q); back && sieve::first_quoted(*back) != *q) std::abort();
    }
    return 0;
}
