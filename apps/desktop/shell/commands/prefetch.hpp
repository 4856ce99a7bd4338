// Answers asked for before the page asks: while WebKit starts its processes and loads the interface,
// the commands the first screen waits for (the account list and the unified Inbox's first page) run
// through the command table on the blocking pool, and the bridge hands each answer over when the page
// asks for exactly that command with exactly those arguments. Each answer is given at most once, only
// when the command answered with a value, and only while the store has written nothing since it was
// read, so the page never gets an answer that a
// fresh call would not give; otherwise the page's request runs as usual.
//
// Only inline commands that need no main thread may be asked ahead (reads of the store).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::commands {

struct Ask {
    std::string command;
    mail_core::json::Value arguments;
};

// What the interface asks first on every start (apps/desktop/src/app/Shell.tsx): the accounts, and
// the unified Inbox's first page of conversations with the filters and settings of a fresh start.
std::vector<Ask> first_screen();

class Prefetch : public std::enable_shared_from_this<Prefetch> {
public:
    // `changes` gives the store's change count (`mail_store::Store::change_count`).
    explicit Prefetch(std::function<std::uint64_t()> changes);

    // Runs each ask on `executor`, each as one job; the jobs keep this object alive.
    void start(const asio::any_io_executor& executor, AppHandle app, std::vector<Ask> asks);

    // Takes the page's request when it is one of the asks not yet given: answered now when its answer
    // is ready, else as soon as it is. False leaves the request untouched for the dispatcher, also when
    // the store was written since the answer was read.
    bool serve(Request& request);

    // Calls `then` once the page has taken every ask (each answered, waited for, or handed to the
    // dispatcher as stale), on the thread of that last `serve`; at once when none is left.
    void when_taken(std::function<void()> then);

private:
    struct Entry {
        Ask ask;
        bool ran = false;
        std::optional<Answer> answer; // when the command answered inline
        bool held = false;            // the store's count stood still while the answer was read
        std::uint64_t changes = 0;    // the count then
        std::optional<Request> waiting;
    };

    void run(const std::shared_ptr<Entry>& entry, const AppHandle& app);
    bool still_true(const Entry& entry) const;

    std::function<std::uint64_t()> changes_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::function<void()> taken_; // guarded by `mutex_`
};

} // namespace tovik_mail_desktop_lib::commands
