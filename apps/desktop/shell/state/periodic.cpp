// The periodic loop: each run awaited to its end, a crash contained, then a steady timer for the pause.
// An abort of the task is no crash: it goes on up and ends the loop.
#include "state/periodic.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace tovik_mail_desktop_lib::state {

namespace {

asio::awaitable<void> one_run(const std::string& label, const PeriodicJob& job) {
    std::exception_ptr crash;
    try {
        auto running = job();
        co_await std::move(running);
    } catch (...) {
        crash = std::current_exception();
    }
    if (!crash) co_return;
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) std::rethrow_exception(crash);
    fmt::print(stderr, "{}: a run stopped unexpectedly\n", label);
}

} // namespace

asio::awaitable<void> periodic(std::string label, std::chrono::milliseconds pause, PeriodicJob job) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        co_await one_run(label, job);
        timer.expires_after(pause);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

TaskHandle start_periodic(asio::any_io_executor executor, std::string label, std::chrono::milliseconds pause,
                          PeriodicJob job) {
    return spawn(executor, periodic(std::move(label), pause, std::move(job)));
}

} // namespace tovik_mail_desktop_lib::state
