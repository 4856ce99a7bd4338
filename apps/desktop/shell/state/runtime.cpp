// The runtime's threads: started with the object, joined when it goes.
#include "state/runtime.hpp"

#include <algorithm>

namespace tovik_mail_desktop_lib::state {

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : work_(asio::make_work_guard(io_)), pool_(std::max<std::size_t>(blocking, 1)) {
    if (workers == 0) workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.stop();
    pool_.join();
}

} // namespace tovik_mail_desktop_lib::state
