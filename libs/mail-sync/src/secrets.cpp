// The secret stores. KeyringStore speaks to the Secret Service through libsecret's synchronous calls
// (each runs its own private main loop, so any thread may call them); values travel as bytes, so
// nothing in a secret is ever cut off.
#include "mail_sync/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "mail_core/utf8.hpp"

namespace mail_sync::secrets {
namespace {

using error::SyncError;

const SecretSchema* schema() {
    // Entries are matched by their attributes alone, so entries other tools made under the same service
    // and user name are found too.
    static const SecretSchema s = {
        "Tovik Mail",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::string describe(const GError* e, std::string_view fallback) {
    return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string(fallback);
}

SyncError keyring(const GError* e, std::string_view fallback) {
    return SyncError::Keyring{describe(e, fallback)};
}

std::mutex ready_mutex;
bool store_ready = false; // guarded by ready_mutex; once true, never asked again

// None when the Secret Service answers, else its description.
std::optional<std::string> probe_store() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    const ErrorPtr e(raw);
    if (service == nullptr) return describe(e.get(), "the Secret Service is not available");
    g_object_unref(service);
    return std::nullopt;
}

} // namespace

std::expected<Entry, SyncError> entry(std::string_view key) {
    {
        const std::lock_guard lock(ready_mutex);
        if (!store_ready) {
            if (auto why = probe_store()) return std::unexpected(SyncError::Keyring{std::move(*why)});
            store_ready = true;
        }
    }
    // Attribute values are D-Bus strings: UTF-8 without NUL.
    if (!mail_core::utf8::is_valid(key) || key.find('\0') != std::string_view::npos)
        return std::unexpected(SyncError::Keyring{"the entry name is not valid text"});
    return Entry{std::string(SERVICE), std::string(key)};
}

std::expected<void, SyncError> KeyringStore::set(std::string_view key, std::string_view value) {
    return set_labelled(key, value, std::string(SERVICE) + ": " + std::string(key));
}

std::expected<void, SyncError> KeyringStore::set_labelled(std::string_view key, std::string_view value,
                                                          std::string_view label_text) {
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    const ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    // A label is a D-Bus string too: a label that is not text falls back to the plain one.
    const std::string label =
        mail_core::utf8::is_valid(label_text) && label_text.find('\0') == std::string_view::npos
            ? std::string(label_text)
            : e->service + ": " + e->user;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr, &raw, "service",
        e->service.c_str(), "username", e->user.c_str(), nullptr);
    const ErrorPtr err(raw);
    if (!stored) return std::unexpected(keyring(err.get(), "the secret could not be stored"));
    return {};
}

std::expected<std::optional<std::string>, SyncError> KeyringStore::get(std::string_view key) {
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    GError* raw = nullptr;
    const ValuePtr secret(secret_password_lookup_binary_sync(
        schema(), nullptr, &raw, "service", e->service.c_str(), "username", e->user.c_str(), nullptr));
    const ErrorPtr err(raw);
    if (err) return std::unexpected(keyring(err.get(), "the secret could not be read"));
    if (!secret) return std::optional<std::string>{}; // no matching entry
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

std::expected<void, SyncError> KeyringStore::remove(std::string_view key) {
    auto e = entry(key);
    if (!e) return std::unexpected(e.error());
    GError* raw = nullptr;
    // FALSE without an error: nothing was stored under the key, which is fine.
    (void)secret_password_clear_sync(schema(), nullptr, &raw, "service", e->service.c_str(), "username",
                                     e->user.c_str(), nullptr);
    const ErrorPtr err(raw);
    if (err) return std::unexpected(keyring(err.get(), "the secret could not be deleted"));
    return {};
}

template <class F>
auto MemoryStore::locked(F f) -> decltype(f()) {
    const std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(SyncError::Keyring{"secret store lock poisoned"});
    try {
        return f();
    } catch (const std::exception& e) {
        poisoned_ = true;
        return std::unexpected(SyncError::Keyring{e.what()});
    }
}

std::expected<void, SyncError> MemoryStore::set(std::string_view key, std::string_view value) {
    return locked([&]() -> std::expected<void, SyncError> {
        values_.insert_or_assign(std::string(key), std::string(value));
        return {};
    });
}

std::expected<std::optional<std::string>, SyncError> MemoryStore::get(std::string_view key) {
    return locked([&]() -> std::expected<std::optional<std::string>, SyncError> {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    });
}

std::expected<void, SyncError> MemoryStore::remove(std::string_view key) {
    return locked([&]() -> std::expected<void, SyncError> {
        const auto it = values_.find(key);
        if (it != values_.end()) values_.erase(it);
        return {};
    });
}

} // namespace mail_sync::secrets
