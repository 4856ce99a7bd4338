// Test helpers for the protocol clients: running a coroutine to its end, the file that
// tests/peers/start writes (ports, users, the throwaway CA), test-only trust of that CA, and environment
// variables set for a scope.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace mail_sync_testing {

namespace detail {
// co_spawn needs a default-constructible result; sockets and streams are not.
template <class T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}
} // namespace detail

// Runs `task` on a fresh io_context until it ends and gives its result.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, detail::optional_result(std::move(task)), asio::use_future);
    io.run();
    return std::move(*result.get());
}

// Everything written to file descriptor 2 (the process's standard error) while `f` runs.
template <class F>
std::string stderr_of(F f);

// KEY=VALUE lines written by tests/peers/start.
class Peers {
public:
    std::string get(const std::string& key) const;    // empty when missing
    std::uint16_t port(const std::string& key) const; // 0 when missing
    std::map<std::string, std::string> values;
};

// The running test servers, or none with the reason in `why`. Peers tests must fail, not skip, when
// the servers are missing: `auto* p = peers(); ASSERT_NE(p, nullptr) << peers_problem();`.
const Peers* peers();
std::string peers_problem();

// Runs `command` through /bin/sh and gives its standard output (test commands only: secret-tool, curl).
std::string shell(const std::string& command);
// The secret stored under `key` for the service "Tovik Mail", read with secret-tool; empty when none.
std::string keyring_value(const std::string& key);
// The label of that entry as a keyring manager shows it ("" when there is none).
std::string keyring_label(const std::string& key);

// While it lives, TLS set-up also trusts the CA in `ca_file` (the test servers' throwaway CA).
class TrustTestCa {
public:
    explicit TrustTestCa(const std::string& ca_file);
    ~TrustTestCa();
    TrustTestCa(const TrustTestCa&) = delete;
    TrustTestCa& operator=(const TrustTestCa&) = delete;
};

// While it lives, the environment variable `name` holds `value` (or is unset, for none); then it is
// put back as it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

namespace detail {
int begin_capture();          // gives the saved descriptor 2
std::string end_capture(int); // restores it and gives what was written
} // namespace detail

template <class F>
std::string stderr_of(F f) {
    const int saved = detail::begin_capture();
    f();
    return detail::end_capture(saved);
}

} // namespace mail_sync_testing
