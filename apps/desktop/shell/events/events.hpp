// tovik_mail_desktop_lib::events: the emitters of the interface's mail events and the one function that
// shows a desktop notification. Every emitter is fire-and-forget: it never fails outward, a failure is
// one line on standard error. Events go through the `Sink` of the application handle, which the desktop
// shell implements (tests record); payloads list their keys alphabetically. Emitters run on the
// caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "mail_core/json.hpp"
#include "mail_store/accounts.hpp"

namespace tovik_mail_desktop_lib::events {

// The shell's side: sends one named event with its payload to every window of the interface. Safe to
// call from any thread; the error value is the shell's own text.
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  const mail_core::json::Value& payload) = 0;
};

inline constexpr std::string_view SYNC_STATUS = "mail://sync-status";
inline constexpr std::string_view CHANGED = "mail://changed";
inline constexpr std::string_view NEW_MAIL = "mail://new-mail";
inline constexpr std::string_view OUTBOX_CHANGED = "mail://outbox-changed";
inline constexpr std::string_view ACCOUNTS_CHANGED = "mail://accounts-changed";
inline constexpr std::string_view MAILTO = "mail://mailto";
inline constexpr std::string_view COMPOSE = "mail://compose";
// A click on a new-mail notification: {"accountId", "messageId"}, the message to open, or null for the
// Inbox. The window is shown first.
inline constexpr std::string_view OPEN_MESSAGE = "mail://open-message";
// The notification server's category of a new-mail notice.
inline constexpr std::string_view NEW_MAIL_CATEGORY = "email.arrived";

// Sends `event`; a refusal of the shell becomes "couldn't emit {}: {}" on standard error.
void emit(const App& app, std::string_view event, const mail_core::json::Value& payload);

// "lastSyncedAt" is the current time only for the state "idle", else null.
void sync_status(const App& app, std::string_view account_id, std::string_view state,
                 std::optional<std::string_view> message);
void changed(const App& app, std::string_view account_id, const std::vector<std::string>& folder_ids);
// Always sends "mail://new-mail"; then, with the setting "notifications" on, one notification.
void new_mail(const App& app, state::AppState& state, const mail_store::accounts::Account& account,
              std::uint32_t count);
// The whole outbox; nothing is sent when it cannot be listed.
void outbox_changed(const App& app, state::AppState& state);
void accounts_changed(const App& app);

// One desktop notification through org.freedesktop.Notifications. Title and body are made
// display-safe and the body's markup characters are escaped (servers read the body as markup).
void notify(const App& app, std::string_view title, std::string_view body);
// The same for new mail, of the category "email.arrived", whose click (its default action) shows the
// window and sends "mail://open-message" with the message, or with null for the account's Inbox.
void notify_new_mail(const App& app, std::string_view title, std::string_view body, std::string account_id,
                     std::optional<std::string> message_id);

// The packaged-store identity: Linux has no such packaging, so always none.
std::optional<std::string> store_app_id();
bool running_from_store();

} // namespace tovik_mail_desktop_lib::events
