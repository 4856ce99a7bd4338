// The asynchronous lock over a concurrent channel with room for one value.
#include "state/lock.hpp"

#include <asio/use_awaitable.hpp>

namespace tovik_mail_desktop_lib::state {

AsyncMutex::AsyncMutex(asio::any_io_executor executor) : held_(std::move(executor), 1) {}

AsyncMutex::Guard::~Guard() {
    if (mutex_ != nullptr) (void)mutex_->held_.try_receive([](asio::error_code, bool) {});
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await held_.async_send(asio::error_code{}, true, asio::use_awaitable);
    co_return Guard{this};
}

bool AsyncMutex::locked() const {
    return held_.ready();
}

} // namespace tovik_mail_desktop_lib::state
