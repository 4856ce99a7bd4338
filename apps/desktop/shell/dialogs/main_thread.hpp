// Calls from worker threads into the main thread, waited for: the GTK side of a command (a file
// dialog, the opener) runs on the main thread while the command's own thread waits for its answer.
// The answer may come at once or from a later main-thread callback (a dialog's response). Once the
// main loop has ended, `close` releases every waiting caller, so no worker waits for ever at exit.
// Uses GLib only; the thread that builds the service is the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovik_mail_desktop_lib::dialogs {

inline constexpr const char* CLOSING = "the program is closing";

class MainThread {
public:
    // Called by the job, on the main thread, once its answer is ready; later calls do nothing.
    using Finish = std::function<void()>;

    MainThread();
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Any thread but the main one: queues `job` on the main loop and waits until it calls its answer.
    // An error when called on the main thread (the wait would stop the loop) or when closed.
    template <class T>
    std::expected<T, std::string> call(std::function<void(std::function<void(T)> answer)> job) {
        auto slot = std::make_shared<std::optional<T>>();
        auto waited = run([slot, job = std::move(job)](Finish finish) {
            job([slot, finish = std::move(finish)](T value) {
                if (slot->has_value()) return;
                *slot = std::move(value);
                finish();
            });
        });
        if (!waited) return std::unexpected(waited.error());
        return std::move(**slot);
    }

    // Main thread, after its loop has ended: refuses new calls and releases the waiting ones.
    void close();

    struct Pending;

private:
    std::expected<void, std::string> run(std::function<void(Finish)> job);

    std::thread::id main_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<Pending>> pending_;
};

} // namespace tovik_mail_desktop_lib::dialogs
