// tovik_mail_desktop_lib::settings: the user's preferences as one record stored as JSON under the store
// key "settings", read forgivingly (missing keys, values outside their sets and even an unreadable
// document end in usable values), and the two commands through which the interface reads and saves
// it. `device` and `start_at_login` are filled in on every way to the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::settings {

// What this installation offers the interface.
struct Device {
    bool tray = false;
    bool start_at_login = false;
    bool operator==(const Device&) const = default;
};

struct Settings {
    std::string theme = "system";        // "system", "light", "dark"
    std::string remote_images = "block"; // "block", "allow"
    bool notifications = true;
    bool sound = true;
    std::uint32_t undo_send_secs = 5; // 0, 5, 10, 20, 30
    std::string mark_read = "open";   // "open", "delay", "manual"
    bool threads = true;
    bool focused_inbox = false;
    std::uint32_t check_every_mins = 2;     // 1, 2, 5, 10, 15, 30
    std::uint32_t mark_read_delay_secs = 3; // 1, 3, 5, 10
    bool event_reminders = true;
    std::int32_t default_reminder_mins = 15; // -1, 0, 5, 10, 15, 30, 60, 120, 1440
    bool close_to_tray = true;
    bool start_at_login = false;
    Device device;

    // Every value outside its set replaced by that member's default; each member judged by itself.
    Settings normalized() &&;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view STORE_KEY = "settings";

// Unknown keys are ignored, a missing key takes its default; a key given twice, a value of another
// type or out of its type's range makes the whole document unreadable.
mail_core::json::Result<Device> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Device>);
mail_core::json::Result<Settings> read_json(const mail_core::json::Value& v, mail_core::json::Tag<Settings>);
// Keys in declaration order: "theme", "remoteImages", ..., "device": {"tray", "startAtLogin"}.
mail_core::json::Value to_json_value(const Device& d);
mail_core::json::Value to_json_value(const Settings& s);

// The stored settings, normalized; the defaults when none or unreadable. A store failure is its error.
std::expected<Settings, AppError> load(state::AppState& state);
// `device` and `start_at_login` as this installation has them.
Settings as_shown(const App& app, Settings settings);

// The commands "get_settings" and "set_settings".
std::expected<Settings, AppError> get_settings(AppHandle app, StatePtr state);
std::expected<Settings, AppError> set_settings(AppHandle app, StatePtr state, Settings settings);

} // namespace tovik_mail_desktop_lib::settings
