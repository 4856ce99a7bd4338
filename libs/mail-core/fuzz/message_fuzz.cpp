// Fuzzes the display-safe text rules: they must never crash, and their results must hold their
// promises (no control characters, never an empty file name, previews within the limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/message.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto safe = message::display_safe(text);
    for (std::size_t i = 0; i < safe.size();) {
        const auto d = utf8::decode_at(safe, i);
        if (d.valid && text::is_control(d.scalar)) std::abort();
        i += d.length;
    }
    if (message::display_safe(safe) != safe) std::abort();
    if (message::safe_file_name(text).empty()) std::abort();
    (void)message::clean_id(text);
    const std::size_t limit = size % 200;
    if (text::char_count(message::make_preview(text, limit)) > limit) std::abort();
    (void)utf8::decode_lossy(text);
    return 0;
}
