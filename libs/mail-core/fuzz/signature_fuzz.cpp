// Fuzzes the signature picture reader: nothing may crash or read past the bytes given (the fuzzer's
// buffer ends exactly at `size`); an accepted picture has a known type, non-zero natural sizes, a
// display width of at most 480, and data that decodes back to the input. The same bytes read as a
// Signature in JSON must write back and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sg = mail_core::signature;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto image = sg::signature_image(bytes)) {
        const auto& m = image->mime_type;
        if (m != "image/png" && m != "image/jpeg" && m != "image/gif") std::abort();
        if (image->natural_width == 0 || image->natural_height == 0) std::abort();
        if (image->width > sg::DEFAULT_IMAGE_WIDTH || image->width > image->natural_width) std::abort();
        if (image->bytes() != bytes) std::abort();
    } else if (image.error().message().empty()) {
        std::abort();
    }
    if (const auto signature = mail_core::json::from_text<sg::Signature>(bytes)) {
        if (mail_core::json::from_text<sg::Signature>(mail_core::json::to_text(*signature)) != signature)
            std::abort();
    }
    return 0;
}
