// tovik_mail_desktop_lib::state::IdleRelease: memory given back once the program has settled. Start-up,
// a synchronisation pass and the interface's requests leave freed memory behind them, in SQLite's page
// cache and in the C heap's free lists, that the system goes on counting as the program's until it is
// returned. Whoever finishes such work calls `settled`; once no call has come for the quiet time, the
// job runs once on the runtime. Any thread may call `settled`; the job runs on one of the runtime's
// threads, never two at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "mail_store/store.hpp"

namespace tovik_mail_desktop_lib::state {

// How long nothing must have settled before memory is given back: long enough that the steps of one
// piece of work (a pass, the first screen's requests) do not each pay for it, short enough to come
// well before anyone looks.
inline constexpr std::chrono::milliseconds SETTLE_QUIET{1000};

class IdleRelease {
public:
    // True when the job did its work; false asks for another quiet time first (the store was busy).
    using Job = std::function<bool()>;

    IdleRelease(asio::any_io_executor executor, std::chrono::milliseconds quiet, Job job);
    ~IdleRelease();
    IdleRelease(const IdleRelease&) = delete;
    IdleRelease& operator=(const IdleRelease&) = delete;

    // Work has just ended: the job runs once the quiet time has passed without another call.
    void settled();
    // How often the job has run (for tests).
    std::uint64_t runs() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

// The job of the program: the store's page cache, then the heap's free pages of every arena. True
// unless the store was busy (its cache is then left, and the heap too: whatever holds the store is
// still working).
bool release_memory(mail_store::Store& store);

// Called once, first thing, before any thread starts: the C heap keeps two arenas for all threads. By
// default every thread that allocates gets one of its own (up to eight per processor), and each keeps
// freed memory of its own between passes that trimming cannot give back; the program's threads
// allocate little, and each has its own cache of small blocks in front of the arenas.
void use_few_heap_arenas();

} // namespace tovik_mail_desktop_lib::state
