// The test servers of tests/peers for a benchmark: started by their own scripts (as root, as they
// need) under this build's port offset, with their throwaway CA trusted, and stopped when the object
// goes, whichever way the benchmark ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support.hpp"

namespace tovik_bench {

class TestServers {
public:
    TestServers() {
        ::setenv("TOVIK_PEERS_PORT_OFFSET", TOVIK_PEERS_PORT_OFFSET, 1);
        started_ = std::system(script("start").c_str()) == 0;
        if (!started_) {
            fmt::print(stderr, "the test servers did not start\n");
            return;
        }
        peers_ = mail_sync_testing::peers();
        if (peers_) trust_.emplace(peers_->get("CA_FILE"));
    }
    ~TestServers() {
        trust_.reset();
        if (started_ && std::system(script("stop").c_str()) != 0)
            fmt::print(stderr, "the test servers did not stop cleanly\n");
    }
    TestServers(const TestServers&) = delete;
    TestServers& operator=(const TestServers&) = delete;

    // The running servers; none when they did not start or their peers file cannot be read.
    const mail_sync_testing::Peers* peers() const { return peers_; }

private:
    static std::string script(const char* name) {
        return fmt::format("'{}/tests/peers/{}' '{}'", TOVIK_SOURCE_DIR, name, TOVIK_PEERS_FILE);
    }

    bool started_ = false;
    const mail_sync_testing::Peers* peers_ = nullptr;
    std::optional<mail_sync_testing::TrustTestCa> trust_;
};

} // namespace tovik_bench
