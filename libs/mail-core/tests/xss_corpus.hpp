// Test support: the public XSS vectors of the shared test corpora, one string per vector. The corpora
// live beside the checkout, not in it; a checkout without them gets no vectors, and the tests that use
// them skip with one line instead of failing.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace xss_corpus {

inline constexpr const char* SKIPPED = "shared XSS corpus not present (no ../shared beside the checkout)";

// Each vector of h5sc-vectors.txt starts at a `<div id="` line; none when the file is absent.
inline std::optional<std::vector<std::string>> h5sc_vectors() {
    std::ifstream file(std::string(TOVIK_SHARED_DIR) + "/corpora/xss/h5sc-vectors.txt", std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream ss;
    ss << file.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> vectors;
    const std::string mark = "<div id=\"";
    for (auto at = all.find(mark); at != std::string::npos;) {
        const auto next = all.find(mark, at + 1);
        vectors.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return vectors;
}

} // namespace xss_corpus
