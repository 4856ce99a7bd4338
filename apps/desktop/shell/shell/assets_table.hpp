// The embedded interface as the build generated it: one raw Brotli stream per file of the interface's
// build output, keyed by URL path, with the start page "/index.html" first, and the pages' content
// security policy with the script hashes already in it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tovik_mail_desktop_lib::assets {

struct Entry {
    std::string_view path;
    std::size_t offset;     // into `blob()`
    std::size_t size;       // of the compressed stream
    std::size_t plain_size; // after decompression
};

std::span<const Entry> entries();
const unsigned char* blob();
std::string_view content_security_policy();
// How many script files carry a hash source in the policy.
std::size_t script_count();

} // namespace tovik_mail_desktop_lib::assets
