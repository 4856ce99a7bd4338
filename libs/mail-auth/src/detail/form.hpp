// Form encoding (application/x-www-form-urlencoded) for the authorization URL, the token request and
// the redirect's query: letters, digits and "-._~" stay, a space is "+", every other byte is "%XX".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_auth::detail::form {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string encode(std::string_view text);
// "a=1&b=2" in the fields' order.
std::string encode(const Fields& fields);
// Percent escapes and "+" decoded; an escape that is not two hex digits stays as it is.
std::string decode(std::string_view text);
// The pairs of a query, in order; a piece without "=" has an empty value, empty pieces are skipped.
Fields parse(std::string_view query);

} // namespace mail_auth::detail::form
