// Spawning on a strand with a cancellation slot, and the abort posted to that strand.
#include "state/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

namespace tovik_mail_desktop_lib::state {

void TaskHandle::abort() const {
    asio::post(strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
}

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task,
                 std::function<void(std::exception_ptr)> done) {
    auto strand = asio::make_strand(std::move(executor));
    auto signal = std::make_shared<asio::cancellation_signal>();
    // The handler keeps the signal alive for as long as its slot is connected to the task.
    asio::co_spawn(
        strand, std::move(task),
        asio::bind_cancellation_slot(signal->slot(), [signal, done = std::move(done)](std::exception_ptr e) {
            if (done) done(e);
        }));
    return TaskHandle{std::move(strand), std::move(signal)};
}

} // namespace tovik_mail_desktop_lib::state
