// The application handle: what a command handler or a background task reaches of the running program
// besides the shared state — the runtime, the event sink towards the interface, the start-at-login
// facility, the shell's registry of the managed state, and the way to bring the window forward. The
// desktop shell builds one at start-up (always owned by a shared pointer); tests build their own with
// recording parts. Every member may be used from any thread but `show_window`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tovik_mail_desktop_lib {

namespace events {
class Sink;
}
namespace settings {
class StartAtLogin;
}
namespace state {
class AppState;
class Runtime;
} // namespace state

class App : public std::enable_shared_from_this<App> {
public:
    App(state::Runtime& runtime, std::shared_ptr<events::Sink> sink,
        std::shared_ptr<settings::StartAtLogin> start_at_login)
        : runtime_(&runtime), sink_(std::move(sink)), start_at_login_(std::move(start_at_login)) {}

    state::Runtime& runtime() const { return *runtime_; }
    events::Sink& sink() const { return *sink_; }
    settings::StartAtLogin& start_at_login() const { return *start_at_login_; }

    // Registers the shared state as the application's managed state (once, at the end of set-up).
    void manage(std::shared_ptr<state::AppState> state) {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    // The managed state, or null while none is registered.
    std::shared_ptr<state::AppState> state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    // How the shell shows, un-minimizes and focuses the main window; set once at start-up.
    void set_window_presenter(std::function<void()> show) {
        std::lock_guard lock(mutex_);
        show_window_ = std::move(show);
    }
    // Brings the main window forward (main thread only); nothing without a presenter.
    void show_window() const {
        std::function<void()> show;
        {
            std::lock_guard lock(mutex_);
            show = show_window_;
        }
        if (show) show();
    }

private:
    state::Runtime* runtime_;
    std::shared_ptr<events::Sink> sink_;
    std::shared_ptr<settings::StartAtLogin> start_at_login_;
    mutable std::mutex mutex_;
    std::shared_ptr<state::AppState> state_;
    std::function<void()> show_window_;
};

using AppHandle = std::shared_ptr<const App>;
using StatePtr = std::shared_ptr<state::AppState>;

} // namespace tovik_mail_desktop_lib
