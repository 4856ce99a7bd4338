// Fuzzes the signature picture reader: nothing may crash or read past the bytes given (the fuzzer's
// buffer ends exactly at `size`); an accepted picture has a known type, non-zero natural sizes, a
// display width of at most 480, and data that decodes back to the input. The same bytes read as a
// Signature in JSON must write back and read again to the same value. Read as edited signature HTML,
// the bytes clean to trimmed HTML within the limit and a text without blank lines at its ends, runs
// of more than one empty line, or lines starting with a no-break space; that text's signature block
// is found again in a composed text ending with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail_core/signature.hpp"
#include "mail_core/text.hpp"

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
    if (const auto cleaned = sg::clean_signature(bytes)) {
        if (const auto& signature = *cleaned) {
            const auto& t = signature->text;
            if (signature->html.size() > sg::MAX_HTML_BYTES) std::abort();
            if (mail_core::text::trim(signature->html) != signature->html) std::abort();
            if (t.starts_with('\n') || t.ends_with('\n') || t.find("\n\n\n") != std::string::npos)
                std::abort();
            if (t.starts_with("\xc2\xa0") || t.find("\n\xc2\xa0") != std::string::npos) std::abort();
            if (!sg::html_with_signature("Hi\n" + sg::signature_block(t), *signature)) std::abort();
        }
    } else if (cleaned.error().size <= sg::MAX_HTML_BYTES) {
        std::abort();
    }
    return 0;
}
