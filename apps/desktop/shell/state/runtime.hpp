// The one asynchronous runtime of the back end: a multi-threaded Asio io_context that runs every task
// and spawned command, and a separate pool of threads for blocking work (SQLite, files, the credential
// store), so no blocking call ever holds a worker. `blocking` moves one call onto the pool and resumes
// the caller on its own executor. Built once by the program (and by each test that needs one).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tovik_mail_desktop_lib::state {

class Runtime {
public:
    // `workers` threads run the io_context (0: one per processor, at least 2); `blocking` threads
    // serve the blocking pool.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking = 4);
    // Raises `stopping`, stops the io_context and joins every thread; tasks still suspended are
    // destroyed unfinished. Blocking jobs that can wait long (a download, the package manager behind its
    // password prompt) watch `stopping` and give up or leave their work to itself, so the join ends.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() { return pool_.get_executor(); }
    // True once the runtime is going away (the program is quitting).
    const std::atomic<bool>& stopping() const { return stopping_; }

private:
    std::atomic<bool> stopping_ = false;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool pool_;
    std::vector<std::thread> threads_;
};

// For the program's end: once `grace` has passed, the process ends with `status` (one line on standard
// error says so) whether or not the runtime's threads have been joined by then. Blocking work that
// hears no cancel, such as a keyring waiting for its password prompt, is left behind rather than
// keeping a program without a window alive.
void end_process_after(std::chrono::milliseconds grace, int status);

namespace detail {

template <class F>
asio::awaitable<std::invoke_result_t<F>> call_on_pool(F f) {
    co_return f();
}

} // namespace detail

// Runs a copy of `job` on the blocking pool and gives back its result on the caller's executor; an
// exception of the job is rethrown in the caller. The result must be default-constructible.
//
// `job` is taken as a named object on purpose: g++ 12 destroys a lambda or aggregate temporary made
// inside a co_await expression twice, so `co_await blocking(rt, [x] {...})` would free `x` twice. Name
// the job first: `auto job = [x] {...}; co_await blocking(rt, job);`.
template <class F>
requires(!std::is_void_v<std::invoke_result_t<F&>>) asio::awaitable<std::invoke_result_t<F&>> blocking(
    Runtime& rt, F& job) {
    static_assert(std::is_default_constructible_v<std::invoke_result_t<F&>>);
    // Not a coroutine itself: the copy goes straight into the task on the pool.
    return asio::co_spawn(rt.blocking_executor(), detail::call_on_pool(F(job)), asio::use_awaitable);
}

} // namespace tovik_mail_desktop_lib::state
