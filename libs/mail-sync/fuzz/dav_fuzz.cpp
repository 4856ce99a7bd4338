// Fuzzes the CalDAV/CardDAV client's readers of server text: the multistatus reader (nothing may
// crash, nesting and declarations stay refused, and the result never depends on where the bytes are
// split), the URL parser and resolver (a resolved URL parses back to itself), the conversions of a
// discovery listing (nothing leaves the listing's host), the file names made from UIDs, and the XML
// escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_core/utf8.hpp"
#include "mail_sync/dav.hpp"

namespace dav = mail_sync::dav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = dav::parse_multistatus(bytes);
    if (size > 1) {
        const auto split = dav::detail::parse_multistatus_split(bytes, data[0] % size);
        if (whole.has_value() != split.has_value()) std::abort();
        if (whole && *whole != *split) std::abort();
    }
    if (whole && mail_core::utf8::is_valid(bytes))
        for (const auto& r : *whole) {
            if (!mail_core::utf8::is_valid(r.href)) std::abort();
            if (r.etag && !dav::is_header_value(*r.etag)) std::abort();
        }

    if (whole) {
        const auto home = *dav::Url::parse("https://h.test/home/");
        for (const auto& c : dav::calendar_collections({home, *whole}))
            if (c.url.host() != home.host()) std::abort();
        for (const auto& b : dav::address_books({home, *whole}))
            if (b.url.host() != home.host()) std::abort();
    }
    const auto stem = dav::safe_name(bytes);
    if (stem.empty() || stem.size() > dav::MAX_NAME_STEM ||
        stem.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") !=
            std::string::npos)
        std::abort();

    const auto line = bytes.substr(0, bytes.find('\n'));
    if (const auto base = dav::Url::parse("https://h.test/a/b/c?q")) {
        if (const auto joined = base->join(line)) {
            const auto again = dav::Url::parse(joined->text());
            if (!again || again->text() != joined->text()) std::abort();
            if (const auto href = dav::canonical_href(*base, line); href && !href->starts_with('/'))
                std::abort();
        }
    }
    if (dav::unescape_xml(dav::escape_xml(bytes)) != bytes) std::abort();
    return 0;
}
