// The wake signal over a concurrent channel with room for one value.
#include "state/wake.hpp"

#include <asio/use_awaitable.hpp>

namespace tovik_mail_desktop_lib::state {

WakeSignal::WakeSignal(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

void WakeSignal::give() {
    // False means a wake is stored already.
    (void)channel_.try_send(asio::error_code{}, true);
}

asio::awaitable<void> WakeSignal::wait() {
    co_await channel_.async_receive(asio::use_awaitable);
}

bool WakeSignal::pending() const {
    return channel_.ready();
}

} // namespace tovik_mail_desktop_lib::state
