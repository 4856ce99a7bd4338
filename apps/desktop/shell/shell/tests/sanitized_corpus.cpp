// Test-only tool: each vector of an XSS collection as the back end would hand it to the interface,
// passed through the message sanitizer with remote pictures blocked. Writes one JSON array to standard
// output, one {"html", "blocked"} record per vector, in the collection's order; the web view's corpus
// test shows each through the reading pane.
//
//   sanitized_corpus <h5sc-vectors.txt>
// Each vector starts at a `<div id="` line. A file that cannot be read ends with status 2.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"
#include "mail_core/sanitize.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sanitized_corpus <h5sc-vectors.txt>\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "sanitized_corpus: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    constexpr std::string_view mark = "<div id=\"";
    auto out = mail_core::json::Value::array();
    for (auto at = all.find(mark); at != std::string::npos;) {
        const auto next = all.find(mark, at + 1);
        const auto vector =
            std::string_view(all).substr(at, next == std::string::npos ? std::string::npos : next - at);
        const auto clean = mail_core::sanitize::sanitize_html(vector, false);
        out.push_back({{"html", clean.html}, {"blocked", clean.blocked}});
        at = next;
    }
    const auto text = mail_core::json::write(out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
