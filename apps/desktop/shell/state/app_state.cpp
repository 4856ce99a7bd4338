// The shared state's construction, wake_sync and the clock.
#include "state/app_state.hpp"

#include <chrono>

namespace tovik_mail_desktop_lib::state {

// Builds the shared state, wakes synchronisation tasks and reads the clock. The idle callback
// holds its own reference to the store, so it does not depend on the state object's lifetime. That
// reference is copied from the member `store`, which must therefore stay declared before `idle`,
// as members are initialised in order of declaration.
AppState::AppState(mail_store::Store store_, std::shared_ptr<mail_sync::secrets::SecretStore> secrets_,
                   std::filesystem::path data_dir_, asio::any_io_executor executor)
    : store(std::make_shared<mail_store::Store>(std::move(store_))), secrets(std::move(secrets_)),
      outbox_wake(std::make_shared<WakeSignal>(executor)), data_dir(std::move(data_dir_)),
      contacts_lock(executor), calendar_lock(executor), accounts_lock(executor),
      idle(executor, SETTLE_QUIET, [store = store] { return release_memory(*store); }) {}

std::shared_ptr<AppState> AppState::create(mail_store::Store store,
                                           std::shared_ptr<mail_sync::secrets::SecretStore> secrets,
                                           std::filesystem::path data_dir, asio::any_io_executor executor) {
    return std::make_shared<AppState>(std::move(store), std::move(secrets), std::move(data_dir),
                                      std::move(executor));
}

void AppState::wake_sync(std::optional<std::string_view> account_id) {
    // The lock lasts until the return, so no entry can leave the map while its wake is given.
    auto map = lock(engines);
    if (account_id) {
        if (auto it = map->find(*account_id); it != map->end()) it->second.wake->give();
        return;
    }
    for (auto& [id, engine] : *map) engine.wake->give();
}

std::uint64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A negative count, cast as it is, would become a time in the far future.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

} // namespace tovik_mail_desktop_lib::state
