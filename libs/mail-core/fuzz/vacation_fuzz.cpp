// Fuzzes the automatic-reply script reader: nothing may crash, and whatever it reads must survive a
// round trip through the writer (settings and previous name unchanged), checked or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/vacation.hpp"

namespace {

void round_trip(const mail_core::vacation::Stored& stored) {
    namespace vc = mail_core::vacation;
    const std::vector<std::string> addresses{"me@example.org"};
    const auto again = vc::read(vc::script(stored.settings, addresses, stored.previous));
    if (!again || !(*again == stored)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace vc = mail_core::vacation;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stored = vc::read(text);
    if (!stored) return 0;
    if (stored->previous == vc::SCRIPT_NAME) std::abort();
    round_trip(*stored);
    if (auto checked = vc::checked(stored->settings)) round_trip({std::move(*checked), stored->previous});
    return 0;
}
