// Fuzzes the composed-text renderer: nothing may crash, the fragment must be valid UTF-8 with no script
// element, event attribute, comment, foreign element or off-list link or picture scheme, and the
// markup detector must answer for the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/rendered_html.hpp"
#include "mail_core/formatting.hpp"
#include "mail_core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fm = mail_core::formatting;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto html = fm::render_markdown(text);
    if (!mail_core::utf8::is_valid(html)) std::abort();
    if (!rendered_html::problems(html).empty()) std::abort();
    (void)fm::has_formatting(text);
    (void)fm::boundary_tag(text);
    return 0;
}
