// Fuzzes the IMAP response reader: arbitrary bytes framed by wire::Framer (whole, and split at a
// point taken from the input) and every frame parsed. Nothing may crash, the split must not change
// the frames, and the parser fed the raw bytes as one frame must give a result or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail_sync/imap_protocol.hpp"
#include "mail_sync/wire.hpp"

namespace {

// Small caps so that the cap paths are reached too.
constexpr mail_sync::wire::Limits LIMITS{4096, 8192, 16384};

std::vector<std::string> frames(std::string_view bytes, std::size_t cut, bool& failed) {
    mail_sync::wire::Framer framer(LIMITS);
    std::vector<std::string> out;
    failed = false;
    for (const auto piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        framer.append(piece);
        for (;;) {
            auto f = framer.next_response();
            if (!f) {
                failed = true;
                return out;
            }
            if (!*f) break;
            out.push_back(std::move(**f));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using mail_sync::imap::protocol::parse_response;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)parse_response(bytes);
    bool whole_failed = false;
    const auto whole = frames(bytes, bytes.size(), whole_failed);
    const std::size_t cut = size == 0 ? 0 : data[0] * size / 256;
    bool split_failed = false;
    const auto split = frames(bytes, cut, split_failed);
    if (!whole_failed && !split_failed && whole != split) std::abort();
    for (const auto& frame : whole) {
        const auto a = parse_response(frame);
        const auto b = parse_response(frame);
        if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
    }
    return 0;
}
