// A fake DNS server on 127.0.0.1 (UDP) for discovery tests: it answers SRV and MX questions from a
// fixed list of records, in list order and exactly as given (capitals, final dots, the root "." and
// port 0 included), or stays silent. It runs on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mail_sync_testing {

struct FakeRecord {
    enum class Type { srv, mx };
    std::string name;
    Type type = Type::srv;
    std::uint16_t priority = 0; // the preference of an MX record
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target; // the exchange of an MX record
};

class FakeDns {
public:
    explicit FakeDns(std::vector<FakeRecord> records, bool silent = false);
    ~FakeDns();
    FakeDns(const FakeDns&) = delete;
    FakeDns& operator=(const FakeDns&) = delete;

    // "127.0.0.1:port", as discovery's options take it.
    std::string address() const;
    int questions() const { return questions_->load(); }

    struct State;

private:
    std::unique_ptr<State> state_;
    std::shared_ptr<std::atomic<int>> questions_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace mail_sync_testing
