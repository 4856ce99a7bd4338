// Feeds arbitrary request lines to the redirect reader: it must never crash, and a code it gives is
// never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_auth/callback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto result = mail_auth::callback(line, "expected-state");
    if (const auto* code = std::get_if<mail_auth::Code>(&result); code != nullptr && code->value.empty())
        std::abort();
    return 0;
}
