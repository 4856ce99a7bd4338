// tovik_mail_desktop_lib::contacts::personal: which of an account's collections is its own, the one
// whose address ends in "/personal". Both the address-book run and the choice of a calendar for an
// invitation pick their collection with it. Pure text work.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tovik_mail_desktop_lib::contacts {

inline constexpr std::string_view PERSONAL_SUFFIX = "/personal";

// True when `url`, with every trailing "/" removed, ends with "/personal" (byte for byte, so letter
// case counts).
bool is_personal(std::string_view url);

// The index of the first URL that is_personal, else 0; none for an empty list.
std::optional<std::size_t> personal(std::span<const std::string_view> urls);

} // namespace tovik_mail_desktop_lib::contacts
