// Fuzzes the SMTP reply reader and the address parser: nothing may crash, a reply never takes more
// bytes than it was given or more than the cap, its texts are valid UTF-8, a reply read from a prefix
// is the same one, and an address that parses keeps its text and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/utf8.hpp"
#include "mail_sync/smtp.hpp"

namespace smtp = mail_sync::smtp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto r = smtp::parse_reply(bytes);
    if (r && *r) {
        const auto& [reply, used] = **r;
        if (used > bytes.size() || used > smtp::MAX_REPLY || reply.code < 200 || reply.code > 599)
            std::abort();
        for (const auto& line : reply.lines)
            if (!mail_core::utf8::is_valid(line)) std::abort();
        const auto again = smtp::parse_reply(bytes.substr(0, used));
        if (!again || !*again || !((*again)->first == reply) || (*again)->second != used) std::abort();
        (void)smtp::Error::from_reply(reply).description();
    }
    if (const auto a = smtp::Address::parse(bytes)) {
        if (a->text() != bytes || a->text().find_first_of(" \r\n<>") != std::string::npos) std::abort();
        if (!smtp::Address::parse(a->text())) std::abort();
    }
    return 0;
}
