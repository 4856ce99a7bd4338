// The wake signal as a flag under a mutex and, while a task waits, a timer that never expires by
// itself: a wake cancels it. Asio's buffered channels lose their buffer after a cancelled receive
// (a later send into the free buffer is refused), which would drop every wake after a wait that a
// timer won, so no channel is used here.
#include "state/wake.hpp"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tovik_mail_desktop_lib::state {

struct WakeSignal::Waiter {
    explicit Waiter(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool woken = false; // under the signal's mutex
};

WakeSignal::WakeSignal(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void WakeSignal::give() {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!waiter_) {
            stored_ = true;
            return;
        }
        waiter = std::move(waiter_);
        waiter->woken = true;
    }
    // The timer is touched only on its own executor (the waiting task's strand).
    auto& timer = waiter->timer;
    asio::post(timer.get_executor(), [waiter = std::move(waiter)] { waiter->timer.cancel(); });
}

asio::awaitable<void> WakeSignal::wait() {
    // Unregisters the waiter however the wait ends; a wake that came but was not taken (the wait was
    // cancelled at that moment) is stored again.
    struct Registration {
        WakeSignal& signal;
        std::shared_ptr<Waiter> waiter;
        bool taken = false;
        ~Registration() {
            std::lock_guard lock(signal.mutex_);
            if (signal.waiter_ == waiter) signal.waiter_.reset();
            if (waiter->woken && !taken) signal.stored_ = true;
        }
    };
    const auto aborted = asio::system_error(asio::error::operation_aborted);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        throw aborted;
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    {
        std::lock_guard lock(mutex_);
        if (stored_) {
            stored_ = false;
            co_return;
        }
        waiter_ = waiter;
    }
    Registration registration{*this, waiter};
    (void)co_await waiter->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        throw aborted;
    {
        std::lock_guard lock(mutex_);
        registration.taken = waiter->woken;
    }
    if (!registration.taken) throw aborted;
}

bool WakeSignal::pending() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

} // namespace tovik_mail_desktop_lib::state
