// Fuzzes the attachment checks over arbitrary content, above all the ZIP central-directory reader:
// it must stay inside the buffer, end, and give only valid UTF-8 names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/attachment_policy.hpp"
#include "mail_core/preview.hpp"
#include "mail_core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ap = mail_core::attachment_policy;
    namespace pv = mail_core::preview;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    for (const auto& name : ap::zip_entry_names(content))
        if (!mail_core::utf8::is_valid(name)) std::abort();
    const auto verdict = ap::check_outgoing("upload.zip", content);
    if (!verdict && verdict.error().message().empty()) std::abort();
    // The content doubles as a file name and a MIME type: the name rules must hold for any bytes.
    (void)ap::blocked_extension(content);
    (void)pv::preview_kind(content, content, size);
    for (const auto kind : {pv::PreviewKind::image, pv::PreviewKind::pdf, pv::PreviewKind::text})
        (void)pv::content_is(kind, content);
    return 0;
}
