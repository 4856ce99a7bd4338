// Address rules of outgoing mail: the one syntax check of an e-mail address that account set-up, the
// server suggestions and the recipient lists share.
#pragma once

#include <cstddef>
#include <string_view>

namespace mail_core::compose {

inline constexpr std::size_t MAX_ADDRESS_BYTES = 254;
inline constexpr std::size_t MAX_LOCAL_PART_BYTES = 64;

// True when `address`, taken exactly as given (no trimming, no case folding), is a plain
// local-part@domain address: at most 254 bytes, a local part of 1 to 64 bytes without white space,
// control characters, <>"(),;:\[]@ or misplaced dots, and a dotted domain of letters and digits of
// any script, hyphens and dots. Text that is not valid UTF-8 is never an address.
bool is_valid_address(std::string_view address);

} // namespace mail_core::compose
