// The peers file reader, the test-only CA trust (reaching into mail_sync's private hook for it) and the
// secret-tool helper.
#include "support.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "detail/test_trust.hpp"

namespace mail_sync_testing {
namespace {

// Holds either the peers or the reason why there are none.
struct Loaded {
    std::optional<Peers> peers;
    std::string problem;
};

Loaded load() {
    Loaded out;
    std::ifstream in(TOVIK_PEERS_FILE);
    if (!in) {
        out.problem = std::string("no test servers: ") + TOVIK_PEERS_FILE +
                      " is missing (run the tests through ctest, which starts tests/peers/start first)";
        return out;
    }
    Peers p;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Splits at the first "=", so "A=b=c" gives "A" the value "b=c". Lines without one are
        // skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) p.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.peers = std::move(p);
    return out;
}

const Loaded& loaded() {
    // Read once, on first use; later changes to the file aren't seen in this process.
    static const Loaded l = load();
    return l;
}

} // namespace

std::string Peers::get(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::uint16_t Peers::port(const std::string& key) const {
    const auto text = get(key);
    std::uint16_t n = 0;
    // Leaves n at 0 when the text is empty, doesn't start with a number or exceeds 65535.
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// The pointer leads into the static result, so it stays valid while tests run.
const Peers* peers() {
    const auto& l = loaded();
    return l.peers ? &*l.peers : nullptr;
}

std::string peers_problem() {
    return loaded().problem;
}

namespace detail {

namespace {
// Hands the file's path from begin_capture() to end_capture(), so captures can't be nested.
std::string capture_path;
}

int begin_capture() {
    // A writable array, because mkstemp puts the real name in place of the X's.
    char path[] = "/tmp/tovik-stderr-XXXXXX";
    const int fd = mkstemp(path);
    capture_path = path;
    // Sends text buffered earlier to the real standard error, before descriptor 2 is redirected.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    // Descriptor 2 keeps the file open.
    close(fd);
    return saved;
}

std::string end_capture(int saved) {
    // Flushed while descriptor 2 still leads to the file; after the dup2 the text would miss the
    // capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(capture_path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(capture_path.c_str());
    return text.str();
}

} // namespace detail

TrustTestCa::TrustTestCa(const std::string& ca_file) {
    mail_sync::tls::detail::set_test_ca_file(ca_file);
}

TrustTestCa::~TrustTestCa() {
    mail_sync::tls::detail::set_test_ca_file(std::nullopt);
}

// Keeps the name as a pointer, so it must outlive this object, as a literal does. The old value is
// copied before the change, since setenv may invalidate what getenv returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) saved_ = before;
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_, saved_->c_str(), 1);
    else
        ::unsetenv(name_);
}

// Reads until the command closes its output. The exit status is dropped, and a command that can't
// be started gives an empty string, just like one that prints nothing.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[256];
    while (const auto n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
    return out;
}

std::string keyring_value(const std::string& key) {
    return shell("secret-tool lookup service 'Tovik Mail' username '" + key + "' 2>/dev/null");
}

std::string keyring_label(const std::string& key) {
    // secret-tool lists the item as lines "name = value", the label among them.
    const auto out = shell("secret-tool search service 'Tovik Mail' username '" + key + "' 2>/dev/null");
    const std::string_view prefix = "label = ";
    for (std::size_t start = 0; start < out.size();) {
        auto end = out.find('\n', start);
        // The last line may lack a line end.
        if (end == std::string::npos) end = out.size();
        const std::string_view line(out.data() + start, end - start);
        // The first match wins: "label = Work" gives "Work". The copy is needed because the view
        // points into out.
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        start = end + 1;
    }
    return {};
}

} // namespace mail_sync_testing
