// Fuzzes the mailto: reader: nothing may crash, every field must be valid UTF-8 within its cap, the
// body must hold no CR, and the JSON form must always write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/mailto.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mt = mail_core::mailto;
    using mail_core::text::char_count;
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const auto m = mt::parse(link);
    if (!m) return 0;
    const struct {
        const std::string& field;
        std::size_t cap;
    } fields[] = {{m->to, mt::MAX_RECIPIENTS},
                  {m->cc, mt::MAX_RECIPIENTS},
                  {m->bcc, mt::MAX_RECIPIENTS},
                  {m->subject, mt::MAX_SUBJECT},
                  {m->body, mt::MAX_BODY}};
    for (const auto& f : fields)
        if (!mail_core::utf8::is_valid(f.field) || char_count(f.field) > f.cap) std::abort();
    if (m->body.find('\r') != std::string::npos) std::abort();
    if (mail_core::json::to_text(*m).empty()) std::abort();
    return 0;
}
