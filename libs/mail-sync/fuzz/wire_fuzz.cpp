// Fuzz target for the line-and-literal framer: the input is framed whole and in pieces (cut where the
// input's first bytes say) under small caps; both ways must give the same frames, each within the caps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail_sync/wire.hpp"

namespace {

using mail_sync::wire::Framer;
using mail_sync::wire::Limits;

// Responses until the input runs out or an error; the error ends the list as "!".
std::vector<std::string> frame(std::string_view input, std::size_t piece, const Limits& limits) {
    Framer f(limits);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        f.append(input.substr(at, piece));
        for (;;) {
            auto r = f.next_response();
            if (!r) {
                out.emplace_back("!");
                return out;
            }
            if (!*r) break;
            if ((*r)->size() > limits.max_response) __builtin_trap();
            out.push_back(std::move(**r));
        }
        if (f.buffered() > limits.max_response + piece) __builtin_trap();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const Limits limits{
        .max_line = 8 + data[0] % 64u, .max_literal = data[1] % 128u, .max_response = 16 + data[1] * 2u};
    const std::size_t piece = 1 + data[2] % 17u;
    const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (frame(input, input.size() + 1, limits) != frame(input, piece, limits)) __builtin_trap();

    // Lines and blocks taken in turn, as a line-based client reads them.
    Framer f(limits);
    f.append(input);
    for (int i = 0; i < 64; ++i) {
        const auto line =
            (i % 2 == 0) ? f.next_line() : f.next_bytes(data[static_cast<std::size_t>(i) % size] % 8u);
        if (!line || !*line) break;
        if ((*line)->size() > limits.max_line && i % 2 == 0) __builtin_trap();
    }
    return 0;
}
