// Test support for the command layer: a sink that records events, a start-at-login facility in
// memory, and an application handle over an in-memory store with its own runtime.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "events/events.hpp"
#include "mail_store/store.hpp"
#include "mail_sync/secrets.hpp"
#include "settings/start_at_login.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"

namespace tovik_test {

using namespace tovik_mail_desktop_lib;

// Owns its name and payload, so a recorded event stays readable after the emitting call has
// returned.
struct Event {
    std::string name;
    mail_core::json::Value payload;
};

// Events may arrive from runtime threads while a test polls, so the list is only touched under the
// mutex.
class RecordingSink final : public events::Sink {
public:
    std::expected<void, std::string> emit(std::string_view event,
                                          const mail_core::json::Value& payload) override {
        std::lock_guard lock(mutex_);
        // Recorded before the refusal check, so an emission that is answered with an error still
        // shows up in events().
        events_.push_back({std::string(event), payload});
        if (refuse_) return std::unexpected(std::string("the window is gone"));
        return {};
    }
    // Gives a copy, so callers can iterate without holding the lock. Entries are only ever
    // appended, so a size taken earlier marks where later events begin.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void refuse() { refuse_ = true; }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    bool refuse_ = false;
};

class MemoryStartAtLogin final : public settings::StartAtLogin {
public:
    std::expected<bool, std::string> is_enabled() override {
        if (fail_question) return std::unexpected(std::string("no answer"));
        return enabled;
    }
    std::expected<void, std::string> enable() override { return set(true); }
    std::expected<void, std::string> disable() override { return set(false); }

    bool enabled = false;
    bool fail_question = false;
    bool fail_change = false;
    // Counts successful calls, not transitions: enabling twice in a row gives 2.
    int changes = 0;

private:
    std::expected<void, std::string> set(bool on) {
        // Returns before anything is written, so a refused change leaves both enabled and changes
        // as they were.
        if (fail_change) return std::unexpected(std::string("permission denied"));
        enabled = on;
        ++changes;
        return {};
    }
};

inline mail_store::Store memory_store() {
    auto store = mail_store::Store::open_in_memory();
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
}

// A running application: runtime, recording sink, in-memory start at login, and (unless told
// otherwise) a managed state over an in-memory store.
struct Harness {
    // When a test passes its own login, login_memory stays null and must not be dereferenced. With
    // with_state false, state is null too and the app has none managed.
    explicit Harness(bool with_state = true, std::shared_ptr<settings::StartAtLogin> login = nullptr)
        : runtime(2, 1), sink(std::make_shared<RecordingSink>()),
          login_memory(login ? nullptr : std::make_shared<MemoryStartAtLogin>()),
          app(std::make_shared<App>(runtime, sink,
                                    login ? std::move(login)
                                          : std::static_pointer_cast<settings::StartAtLogin>(login_memory))) {
        if (with_state) {
            state =
                state::AppState::create(memory_store(), std::make_shared<mail_sync::secrets::MemoryStore>(),
                                        "/nonexistent", runtime.executor());
            app->manage(state);
        }
    }

    // Members are initialised in this order: app needs the runtime and sink, and login_memory must
    // test login before app's initialiser moves it away. Destruction runs in reverse, so the
    // runtime goes last.
    state::Runtime runtime;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<MemoryStartAtLogin> login_memory;
    std::shared_ptr<App> app;
    std::shared_ptr<state::AppState> state;
};

// Waits for a value given from another thread.
template <class T>
class Latch {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        // Wakes every waiter, since each may be waiting for a different count.
        cv_.notify_all();
    }
    // The first `n` values, waiting at most 10 s for them.
    std::vector<T> wait(std::size_t n = 1) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so values set earlier count. Nothing is
        // removed: after three sets, wait(1) returns all three at once, and a timeout returns
        // whatever has arrived, possibly nothing.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= n; });
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> values_;
};

} // namespace tovik_test
