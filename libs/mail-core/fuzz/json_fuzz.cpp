// Fuzzes the JSON parser, the record readers and the writer: nothing may throw or crash, and a value
// that was read must write back to text that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/json.hpp"
#include "mail_core/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = mail_core::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = json::parse(text);
    if (!v) return 0;
    const auto written = json::write(*v);
    if (!json::parse(written)) std::abort();
    (void)json::read<std::vector<mail_core::message::Mailbox>>(*v);
    if (auto a = json::read<mail_core::message::AttachmentInfo>(*v)) {
        auto again = json::from_text<mail_core::message::AttachmentInfo>(json::to_text(*a));
        if (!again || !(*again == *a)) std::abort();
    }
    return 0;
}
