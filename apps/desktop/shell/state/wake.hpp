// The wake signal of a background task (an account's synchronisation, the outbox sender): a
// single-permit notification. Giving it wakes the one waiter when one waits, and otherwise stores one
// wake (further gives add nothing) that the next wait consumes at once. Safe to give from any thread;
// waiting is for one task at a time.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace tovik_mail_desktop_lib::state {

class WakeSignal {
public:
    explicit WakeSignal(asio::any_io_executor executor);
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void give();
    // Returns at once when a wake is stored (consuming it), else when the next one is given. An aborted
    // task stops here.
    asio::awaitable<void> wait();
    // Whether a wake is stored.
    bool pending() const;

private:
    // One buffered value (its flag unused) is the stored permit: a send into a full buffer is the "adds
    // nothing".
    mutable asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

} // namespace tovik_mail_desktop_lib::state
