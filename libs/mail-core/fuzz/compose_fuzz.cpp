// Fuzzes the recipient-field parser: nothing may crash; a list holds at most MAX_RECIPIENTS valid,
// distinct addresses with display-safe names that are never empty; a refused item is a trimmed,
// non-empty piece of the field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "mail_core/compose.hpp"
#include "mail_core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cp = mail_core::compose;
    using mail_core::text::ascii_lower;
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    const auto list = cp::parse_address_list(field);
    if (!list) {
        if (list.error().message().empty()) std::abort();
        if (const auto* invalid = std::get_if<cp::AddressListError::Invalid>(&list.error().value)) {
            const auto& item = invalid->item;
            if (item.empty() || mail_core::text::trim(item) != item) std::abort();
            if (field.find(item) == std::string_view::npos) std::abort();
        } else if (std::get<cp::AddressListError::TooMany>(list.error().value).count <= cp::MAX_RECIPIENTS) {
            std::abort();
        }
        return 0;
    }
    if (list->size() > cp::MAX_RECIPIENTS) std::abort();
    std::set<std::string> seen;
    for (const auto& m : *list) {
        if (!cp::is_valid_address(m.address) || !seen.insert(ascii_lower(m.address)).second) std::abort();
        if (m.name && (m.name->empty() || mail_core::message::display_safe(*m.name) != *m.name)) std::abort();
    }
    return 0;
}
