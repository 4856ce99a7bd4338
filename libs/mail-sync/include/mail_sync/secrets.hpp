// Account secrets (passwords, refresh tokens) kept out of the database: the SecretStore interface, the
// system implementation on the Secret Service (libsecret; gnome-keyring and the like), and an
// in-memory one. Keys are the callers'; no value ever appears in an error or a diagnostic.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail_sync/error.hpp"

namespace mail_sync::secrets {

// Every entry of KeyringStore belongs to this service; the key is the entry's user name.
inline constexpr std::string_view SERVICE = "Tovik Mail";

// Shared between threads and tasks: every implementation is safe to call from several threads at
// once. Calls may block briefly on the system.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::expected<void, error::SyncError> set(std::string_view key, std::string_view value) = 0;
    // The same, with the text a keyring manager shows for the entry; a store that shows none keeps
    // only the value. Found again by `key` alone, like an entry written by `set`.
    virtual std::expected<void, error::SyncError> set_labelled(std::string_view key, std::string_view value,
                                                               std::string_view label) {
        (void)label;
        return set(key, value);
    }
    // None when nothing is stored under the key.
    virtual std::expected<std::optional<std::string>, error::SyncError> get(std::string_view key) = 0;
    // Removing a key that holds nothing succeeds.
    virtual std::expected<void, error::SyncError> remove(std::string_view key) = 0;
};

// The system store's entry for (SERVICE, key).
struct Entry {
    std::string service;
    std::string user;
};

// Checks that the system store is usable (a success is remembered for the life of the process, a
// failure is not: the keyring daemon often starts after a program launched at login) and that it can
// hold `key`. SyncError::Keyring with the store's own description otherwise.
std::expected<Entry, error::SyncError> entry(std::string_view key);

class KeyringStore final : public SecretStore {
public:
    // Labelled "Tovik Mail: <key>".
    std::expected<void, error::SyncError> set(std::string_view key, std::string_view value) override;
    std::expected<void, error::SyncError> set_labelled(std::string_view key, std::string_view value,
                                                       std::string_view label) override;
    std::expected<std::optional<std::string>, error::SyncError> get(std::string_view key) override;
    std::expected<void, error::SyncError> remove(std::string_view key) override;
};

// Keeps secrets in this object only. An operation that fails unexpectedly while it holds the lock
// breaks the store for good: every later operation fails with "secret store lock poisoned".
class MemoryStore final : public SecretStore {
public:
    std::expected<void, error::SyncError> set(std::string_view key, std::string_view value) override;
    std::expected<std::optional<std::string>, error::SyncError> get(std::string_view key) override;
    std::expected<void, error::SyncError> remove(std::string_view key) override;

private:
    template <class F>
    auto locked(F f) -> decltype(f());

    std::mutex mutex_;
    bool poisoned_ = false; // guarded by mutex_
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace mail_sync::secrets
