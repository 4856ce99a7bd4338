// The quiet-time trigger behind IdleRelease (a deadline moved by every call and one timer that follows
// it), and the release itself: SQLite's cache through the store, then glibc's malloc_trim.
#include "state/idle.hpp"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <utility>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

namespace tovik_mail_desktop_lib::state {

struct IdleRelease::Core : std::enable_shared_from_this<Core> {
    Core(asio::any_io_executor executor, std::chrono::milliseconds quiet_time, Job work)
        : timer(std::move(executor)), quiet(quiet_time), job(std::move(work)) {}

    // With `mutex` held: the timer waits for `deadline`. Its handler holds the core weakly, so a
    // release still waiting when the state goes away just does not happen.
    void arm() {
        timer.expires_at(deadline);
        timer.async_wait([weak = weak_from_this()](const std::error_code& ec) {
            if (ec) return;
            if (auto core = weak.lock()) core->fire();
        });
    }

    void fire() {
        {
            std::lock_guard lock(mutex);
            // A later call moved the deadline on while the timer was waiting.
            if (std::chrono::steady_clock::now() < deadline) {
                arm();
                return;
            }
            armed = false;
        }
        const bool done = job();
        ++count;
        if (!done) settle();
    }

    void settle() {
        std::lock_guard lock(mutex);
        deadline = std::chrono::steady_clock::now() + quiet;
        if (armed) return;
        armed = true;
        arm();
    }

    std::mutex mutex;
    asio::steady_timer timer; // guarded by `mutex`
    std::chrono::steady_clock::time_point deadline;
    bool armed = false;
    const std::chrono::milliseconds quiet;
    const Job job;
    std::atomic<std::uint64_t> count = 0;
};

IdleRelease::IdleRelease(asio::any_io_executor executor, std::chrono::milliseconds quiet, Job job)
    : core_(std::make_shared<Core>(std::move(executor), quiet, std::move(job))) {}

IdleRelease::~IdleRelease() {
    std::lock_guard lock(core_->mutex);
    core_->timer.cancel();
}

void IdleRelease::settled() {
    core_->settle();
}

std::uint64_t IdleRelease::runs() const {
    return core_->count.load();
}

bool release_memory(mail_store::Store& store) {
    auto released = store.release_memory();
    if (!released) {
        fmt::print(stderr, "memory: {}\n", released.error().message());
        return true;
    }
    if (!*released) return false;
    malloc_trim(0);
    return true;
}

void use_few_heap_arenas() {
    mallopt(M_ARENA_MAX, 2);
}

} // namespace tovik_mail_desktop_lib::state
