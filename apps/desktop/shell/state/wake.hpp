// The wake signal of a background task (an account's synchronisation, the outbox sender): a
// single-permit notification. Giving it wakes the one waiter when one waits, and otherwise stores one
// wake (further gives add nothing) that the next wait consumes at once. Safe to give from any thread;
// waiting is for one task at a time.
#pragma once

#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace tovik_mail_desktop_lib::state {

class WakeSignal {
public:
    explicit WakeSignal(asio::any_io_executor executor);
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void give();
    // Returns at once when a wake is stored (consuming it), else when the next one is given. A wait
    // that is cancelled (an aborted task, a race that another operation won) ends with an asio
    // system_error and leaves the signal as it was: a wake that came at that moment stays stored.
    asio::awaitable<void> wait();
    // Whether a wake is stored.
    bool pending() const;

private:
    struct Waiter;

    // Kept for the interface's sake; a waiter's timer runs on the waiting task's own executor.
    asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    bool stored_ = false;
    std::shared_ptr<Waiter> waiter_;
};

} // namespace tovik_mail_desktop_lib::state
