// The "/personal" choice over a list of collection addresses.
#include "contacts/personal.hpp"

namespace tovik_mail_desktop_lib::contacts {

bool is_personal(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url.ends_with(PERSONAL_SUFFIX);
}

std::optional<std::size_t> personal(std::span<const std::string_view> urls) {
    if (urls.empty()) return std::nullopt;
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (is_personal(urls[i])) return i;
    return 0;
}

} // namespace tovik_mail_desktop_lib::contacts
