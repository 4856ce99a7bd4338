// The runtime's threads: started with the object, joined when it goes.
#include "state/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tovik_mail_desktop_lib::state {

// The work guard keeps each `run` from returning while no task is queued.
Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : work_(asio::make_work_guard(io_)), pool_(std::max<std::size_t>(blocking, 1)) {
    // `hardware_concurrency` may return 0 when the count is unknown; that still gives 2 workers.
    if (workers == 0) workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stopping_.store(true);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // Drops pool jobs not yet started, so the join waits only for those already running.
    pool_.stop();
    pool_.join();
}

void end_process_after(std::chrono::milliseconds grace, int status) {
    std::thread([grace, status] {
        std::this_thread::sleep_for(grace);
        std::fputs("Tovik Mail: background work did not end in time; quitting without it\n", stderr);
        // Skips static destructors and atexit handlers, which could block or pull state from under
        // threads still running.
        std::_Exit(status);
    }).detach();
}

} // namespace tovik_mail_desktop_lib::state
