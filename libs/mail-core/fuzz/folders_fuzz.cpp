// Fuzzes the folder-name functions: decoding modified UTF-7 never crashes and either decodes or gives the
// input back; any text encodes to a name that decodes to the same text (ill-formed UTF-8 as U+FFFD);
// role detection and the typed-name check take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/folders.hpp"
#include "mail_core/utf8.hpp"

namespace folders = mail_core::folders;

namespace {

void check_round_trip(std::string_view text) {
    const auto encoded = folders::encode_folder_name(text);
    for (char c : encoded)
        if (c < 0x20 || c > 0x7E) std::abort();
    if (folders::decode_folder_name(encoded) != mail_core::utf8::decode_lossy(text)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input);
    const auto decoded = folders::decode_folder_name(input);
    if (decoded != input) check_round_trip(decoded);

    const std::vector<std::string> attributes{std::string(input.substr(0, size / 2))};
    (void)folders::detect_role(input, attributes, input.substr(0, 1));
    if (auto cleaned = folders::clean_folder_name(input, "/")) {
        if (cleaned->empty() || cleaned->find('/') != std::string::npos) std::abort();
        if (folders::clean_folder_name(*cleaned, "/") != cleaned) std::abort();
    }
    return 0;
}
