// Spawned tasks and their handles. Each task runs on its own strand of the runtime, so aborting it
// (a cancellation emitted on that strand) never races the task's own steps: the task stops at its next
// suspension point, the operation it waits on ending with an asio system_error (operation_aborted, or a
// channel's own cancelled error). Dropping a handle leaves
// the task running detached.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

namespace tovik_mail_desktop_lib::state {

class TaskHandle {
public:
    TaskHandle(asio::strand<asio::any_io_executor> strand, std::shared_ptr<asio::cancellation_signal> signal)
        : strand_(std::move(strand)), signal_(std::move(signal)) {}

    // Asks the task to stop; it ends at its next suspension point. Any thread; a finished task
    // ignores it.
    void abort() const;

private:
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<asio::cancellation_signal> signal_;
};

// Starts `task` on a new strand of `executor`. `done` (optional) runs when the task ends, with the
// exception that ended it (an abort ends it with an asio system_error) or null.
TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task,
                 std::function<void(std::exception_ptr)> done = {});

} // namespace tovik_mail_desktop_lib::state
