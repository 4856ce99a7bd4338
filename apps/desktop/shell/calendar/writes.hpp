// The register of the event writes that commands make to the store (a save, a move, a deletion, an
// answered invitation), each under the (calendar id, href) it wrote, with a generation number. A
// synchronisation run notes the generation just before it lists a calendar and then leaves alone
// every pair written after that: its listing and its fetched copies may predate the command's change
// on the server, so storing or forgetting them would undo the change until the next run.
//
// The register's lock makes each check-and-write atomic: a command's store call made through `write`
// and a run's store call made through `unless_written_since` or `with_written_since` never interleave.
// The lock is held for one short store call only, never across a request. Memory only; safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovik_mail_desktop_lib::calendar {

class WriteRegister {
public:
    using Generation = std::uint64_t;

    // What a run notes just before it lists a calendar.
    Generation current() const;

    // A command's store write of the event at (calendar, href), `write` being that store call; the pair
    // is recorded before the call, under the lock. Its result is the call's.
    template <class F>
    std::invoke_result_t<F&> write(std::string_view calendar_id, std::string_view href, F&& write_call) {
        std::lock_guard lock(mutex_);
        record_locked(calendar_id, href);
        return write_call();
    }
    // Records a write the caller made itself (no atomicity with a run's step).
    void record(std::string_view calendar_id, std::string_view href);

    // A run's store write at (calendar, href): `write_call` runs unless a command wrote that pair after
    // `since`. True when it ran, with its result in `out`.
    template <class F, class R>
    bool unless_written_since(std::string_view calendar_id, std::string_view href, Generation since,
                              F&& write_call, R& out) {
        std::lock_guard lock(mutex_);
        if (written_since_locked(calendar_id, href, since)) return false;
        out = write_call();
        return true;
    }

    // Calls `f` with the hrefs of the calendar that commands wrote after `since`, under the lock, and
    // gives back its result.
    template <class F>
    std::invoke_result_t<F&, const std::vector<std::string>&> with_written_since(std::string_view calendar_id,
                                                                                 Generation since, F&& f) {
        std::lock_guard lock(mutex_);
        const auto hrefs = hrefs_since_locked(calendar_id, since);
        return f(hrefs);
    }

    bool written_since(std::string_view calendar_id, std::string_view href, Generation since) const;

    // Drops the records of `since` and earlier: no run that starts later looks at them.
    void forget_through(Generation since);

    std::size_t size() const;

private:
    using Key = std::pair<std::string, std::string>;

    void record_locked(std::string_view calendar_id, std::string_view href);
    bool written_since_locked(std::string_view calendar_id, std::string_view href, Generation since) const;
    std::vector<std::string> hrefs_since_locked(std::string_view calendar_id, Generation since) const;

    mutable std::mutex mutex_;
    Generation generation_ = 0;
    std::map<Key, Generation> written_;
};

} // namespace tovik_mail_desktop_lib::calendar
