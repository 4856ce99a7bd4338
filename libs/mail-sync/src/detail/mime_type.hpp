// The strict MIME type reader of the message builder: "type/subtype" with optional parameters
// (RFC 2045 tokens and quoted strings). GMime accepts far more, so nothing reaches it unchecked.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_sync::detail {

struct MimeType {
    std::string type;
    std::string subtype;
    std::vector<std::pair<std::string, std::string>> parameters; // values unquoted
};

// The error is a description of what is wrong, for the user.
std::expected<MimeType, std::string> parse_mime_type(std::string_view text);

} // namespace mail_sync::detail
