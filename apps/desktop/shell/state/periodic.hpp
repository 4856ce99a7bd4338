// The one shape of the back end's periodic tasks (contacts, calendar, reminders): run the job, then
// sleep a fixed pause counted from the end of that run, for as long as the runtime lives. There is no
// schedule and no catch-up, so runs never overlap within one task and a slow run pushes the next one
// back. The task lives on its own strand of the runtime; it stops when the runtime stops (its pending
// timer is destroyed with the io_context) or when its handle is aborted.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "state/task.hpp"

namespace tovik_mail_desktop_lib::state {

// One run of a periodic task. A run that throws is contained: "{label}: a run stopped unexpectedly"
// goes to standard error and the task sleeps and runs again.
using PeriodicJob = std::function<asio::awaitable<void>()>;

// The loop itself: job, pause, job, ... The first run starts at once.
asio::awaitable<void> periodic(std::string label, std::chrono::milliseconds pause, PeriodicJob job);

// Spawns `periodic` on a new strand of `executor` and returns its handle; dropping the handle leaves
// the task running.
TaskHandle start_periodic(asio::any_io_executor executor, std::string label, std::chrono::milliseconds pause,
                          PeriodicJob job);

} // namespace tovik_mail_desktop_lib::state
