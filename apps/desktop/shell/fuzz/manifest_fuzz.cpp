// Feeds arbitrary bytes to the readers of the update notice: as the served body, as the manifest text
// inside it, as a version and as an installer address. None may crash; a manifest that opens has
// every installer address under the notice's directory and free of "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updates/install.hpp"
#include "updates/manifest.hpp"

namespace {

using namespace tovik_mail_desktop_lib::updates;

constexpr std::string_view URL = "https://downloads.example.test/downloads/latest.json";
constexpr std::string_view KEY = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

void check_opened(const Signed& notice) {
    const std::string_view keys[] = {KEY};
    const auto m = open_manifest(notice, keys, URL);
    if (!m) return;
    for (const auto& [key, installer] : m->installers)
        if (!installer.url.starts_with("https://downloads.example.test/downloads/") ||
            installer.url.find("..") != std::string::npos)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto notice = read_signed(text)) check_opened(*notice);
    check_opened(Signed{std::string(text), "AAAA"});
    if (const auto manifest = read_manifest(text)) {
        (void)update_for(*manifest, "0.3.0", InstallKind::Deb, URL);
        for (const auto& [key, installer] : manifest->installers) {
            if (file_name(installer.url).empty()) std::abort();
            (void)verify(installer.url, installer.sha256);
        }
    }
    const auto version = parse_version(text);
    if (is_newer(text, text)) std::abort();
    if (version && !is_newer("18446744073709551615.18446744073709551615.18446744073709551615", text) &&
        *version != Version{~0ULL, ~0ULL, ~0ULL})
        std::abort();
    if (file_name(text).empty()) std::abort();
    return 0;
}
