// The shared field cleaning: one pass over the scalars that drops controls and stops at the limit,
// then a trim of what is left. Ill-formed bytes are never controls, so they stay as they are (one
// character each, as the domain library counts them).
#include "calendar/tidy.hpp"

#include <algorithm>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace tovik_mail_desktop_lib::calendar {

std::string tidy(std::string_view text, std::size_t maximum, bool keep_line_feeds) {
    std::string kept;
    kept.reserve(std::min(text.size(), maximum * 4));
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size() && count < maximum;) {
        const auto d = mail_core::utf8::decode_at(text, pos);
        const bool dropped =
            d.valid && mail_core::text::is_control(d.scalar) && !(keep_line_feeds && d.scalar == U'\n');
        if (!dropped) {
            kept.append(text.substr(pos, d.length));
            ++count;
        }
        pos += d.length;
    }
    return std::string(mail_core::text::trim(kept));
}

} // namespace tovik_mail_desktop_lib::calendar
