// tovik_mail_desktop_lib::state: the one shared state of the back end, built once at start-up and
// shared by reference count with every command handler and background task, and the two small helpers
// used everywhere (`now`, `lock`). The thread-blocking mutexes are held for one map or set access only;
// the store serializes its own connection; the asynchronous locks are held for whole runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "calendar/writes.hpp"
#include "mail_store/store.hpp"
#include "mail_sync/secrets.hpp"
#include "state/idle.hpp"
#include "state/lock.hpp"
#include "state/task.hpp"
#include "state/wake.hpp"

namespace tovik_mail_desktop_lib::state {

// One account's synchronisation task: its wake signal and its handle.
struct EngineHandle {
    std::shared_ptr<WakeSignal> wake;
    TaskHandle task;
};

// An OAuth access token kept in memory only, with its expiry in Unix seconds.
struct CachedToken {
    std::string token;
    std::uint64_t expires_at = 0;
};

// Account id -> value; heterogeneous lookup by string_view.
template <class T>
using ById = std::map<std::string, T, std::less<>>;

class AppState {
public:
    // The state with the store behind a new shared reference, empty maps and set, a new outbox wake
    // signal and the asynchronous locks free. The signals and locks belong to `executor` (the
    // runtime's). It cannot fail.
    static std::shared_ptr<AppState> create(mail_store::Store store,
                                            std::shared_ptr<mail_sync::secrets::SecretStore> secrets,
                                            std::filesystem::path data_dir, asio::any_io_executor executor);

    AppState(mail_store::Store store, std::shared_ptr<mail_sync::secrets::SecretStore> secrets,
             std::filesystem::path data_dir, asio::any_io_executor executor);

    // Gives one wake to the account's synchronisation task (none when it has no task), or to every
    // task without an id. Never starts, restarts or aborts a task, never touches `outbox_wake`.
    void wake_sync(std::optional<std::string_view> account_id);

    const std::shared_ptr<mail_store::Store> store;
    const std::shared_ptr<mail_sync::secrets::SecretStore> secrets;
    Mutex<ById<CachedToken>> tokens;
    Mutex<ById<EngineHandle>> engines;
    const std::shared_ptr<WakeSignal> outbox_wake;
    // Files chosen through the interface's Attach dialog: only these may be attached.
    Mutex<std::set<std::filesystem::path>> picked;
    const std::filesystem::path data_dir;
    AsyncMutex contacts_lock;
    AsyncMutex calendar_lock;
    // The event writes of commands, which a calendar run in progress leaves alone.
    calendar::WriteRegister calendar_writes;
    // Held around the duplicate check and the insertion of a new account, never across a server check,
    // so two additions of one address cannot both be stored.
    AsyncMutex accounts_lock;
    // Told when start-up, a synchronisation pass or a request has finished; gives the store's cache
    // and the heap's free pages back once nothing else has finished for a while.
    IdleRelease idle;
};

// The current time in whole Unix seconds; 0 when the clock is before the epoch.
std::uint64_t now();

} // namespace tovik_mail_desktop_lib::state
