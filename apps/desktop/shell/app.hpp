// The application handle: what a command handler or a background task reaches of the running program
// besides the shared state — the runtime, the event sink towards the interface, the start-at-login
// facility, and the shell's registry of the managed state. The desktop shell builds one at start-up;
// tests build their own with recording parts. Every member may be used from any thread.
#pragma once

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

class App {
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

private:
    state::Runtime* runtime_;
    std::shared_ptr<events::Sink> sink_;
    std::shared_ptr<settings::StartAtLogin> start_at_login_;
    mutable std::mutex mutex_;
    std::shared_ptr<state::AppState> state_;
};

using AppHandle = std::shared_ptr<const App>;
using StatePtr = std::shared_ptr<state::AppState>;

} // namespace tovik_mail_desktop_lib
