// The settings record's reader and writer, its normalization, and the two commands. Reading never
// fails for the callers of `load`; saving changes the start-at-login entry before the store and puts
// the entry back when the store write then fails.
#include "settings/settings.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <utility>

#include "events/events.hpp"
#include "settings/start_at_login.hpp"
#include "state/app_state.hpp"
#include "tray/flags.hpp"

namespace tovik_mail_desktop_lib::settings {

namespace json = mail_core::json;

namespace {

// The position of a key is the index that read_json passes to take, so the order here and the
// indexes there must change together.
constexpr std::array<std::string_view, 2> DEVICE_KEYS{"tray", "startAtLogin"};
// The same rule holds for these 15 keys: inserting one in the middle shifts the index of every key
// after it. The spelling must also match what to_json_value writes, or a saved value would not be
// found on the next read.
constexpr std::array<std::string_view, 15> SETTINGS_KEYS{
    "theme",          "remoteImages",      "notifications",  "sound",
    "undoSendSecs",   "markRead",          "threads",        "focusedInbox",
    "checkEveryMins", "markReadDelaySecs", "eventReminders", "defaultReminderMins",
    "closeToTray",    "startAtLogin",      "device"};

// Reads field `i` into `out` (left as it is when the key is missing); false with `error` set on failure.
template <class T>
bool take(const json::Fields& f, std::size_t i, T& out, json::Error& error) {
    // The current value of `out` is handed over as the default, so the member initializers of the
    // struct are the one place where defaults for missing keys are set.
    auto r = f.or_default<T>(i, out);
    if (!r) {
        error = r.error();
        return false;
    }
    out = std::move(*r);
    return true;
}

// T is deduced from the value, the list and the fallback together, so all three must have the same
// type. That is why the callers write "dark"s and 5u.
template <class T>
void keep_if_allowed(T& value, std::initializer_list<T> allowed, T fallback) {
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) value = fallback;
}

} // namespace

// Reads into a fresh Device, so a failure part of the way through returns the error and no
// half-filled record.
json::Result<Device> read_json(const json::Value& v, json::Tag<Device>) {
    auto f = json::record(v, "Device", DEVICE_KEYS);
    if (!f) return std::unexpected(f.error());
    Device d;
    json::Error error;
    if (!take(*f, 0, d.tray, error) || !take(*f, 1, d.start_at_login, error)) return std::unexpected(error);
    return d;
}

json::Result<Settings> read_json(const json::Value& v, json::Tag<Settings>) {
    auto f = json::record(v, "Settings", SETTINGS_KEYS);
    if (!f) return std::unexpected(f.error());
    Settings s;
    json::Error error;
    // The chain stops at the first field that fails, so `error` describes that field and the ones
    // after it are not read. Each index is the position of the key in SETTINGS_KEYS.
    const bool ok = take(*f, 0, s.theme, error) && take(*f, 1, s.remote_images, error) &&
                    take(*f, 2, s.notifications, error) && take(*f, 3, s.sound, error) &&
                    take(*f, 4, s.undo_send_secs, error) && take(*f, 5, s.mark_read, error) &&
                    take(*f, 6, s.threads, error) && take(*f, 7, s.focused_inbox, error) &&
                    take(*f, 8, s.check_every_mins, error) && take(*f, 9, s.mark_read_delay_secs, error) &&
                    take(*f, 10, s.event_reminders, error) && take(*f, 11, s.default_reminder_mins, error) &&
                    take(*f, 12, s.close_to_tray, error) && take(*f, 13, s.start_at_login, error) &&
                    take(*f, 14, s.device, error);
    if (!ok) return std::unexpected(error);
    return s;
}

json::Value to_json_value(const Device& d) {
    json::Value v = json::Value::object();
    v["tray"] = d.tray;
    v["startAtLogin"] = d.start_at_login;
    return v;
}

// Writes every key of SETTINGS_KEYS, so a saved document does not depend on the defaults when it
// is read back.
json::Value to_json_value(const Settings& s) {
    json::Value v = json::Value::object();
    v["theme"] = s.theme;
    v["remoteImages"] = s.remote_images;
    v["notifications"] = s.notifications;
    v["sound"] = s.sound;
    v["undoSendSecs"] = s.undo_send_secs;
    v["markRead"] = s.mark_read;
    v["threads"] = s.threads;
    v["focusedInbox"] = s.focused_inbox;
    v["checkEveryMins"] = s.check_every_mins;
    v["markReadDelaySecs"] = s.mark_read_delay_secs;
    v["eventReminders"] = s.event_reminders;
    v["defaultReminderMins"] = s.default_reminder_mins;
    v["closeToTray"] = s.close_to_tray;
    v["startAtLogin"] = s.start_at_login;
    v["device"] = to_json_value(s.device);
    return v;
}

// Callable only on an rvalue, since it changes the record in place and then moves it out. An
// undo_send_secs of 7 becomes 5 while the other members stay as they are, and a
// default_reminder_mins of -1 is in its set and is kept.
Settings Settings::normalized() && {
    using namespace std::string_literals;
    keep_if_allowed(theme, {"dark"s, "light"s, "system"s}, "system"s);
    keep_if_allowed(remote_images, {"block"s, "allow"s}, "block"s);
    keep_if_allowed(undo_send_secs, {0u, 5u, 10u, 20u, 30u}, 5u);
    keep_if_allowed(mark_read, {"manual"s, "delay"s, "open"s}, "open"s);
    keep_if_allowed(check_every_mins, {1u, 2u, 5u, 10u, 15u, 30u}, 2u);
    keep_if_allowed(mark_read_delay_secs, {1u, 3u, 5u, 10u}, 3u);
    keep_if_allowed(default_reminder_mins, {-1, 0, 5, 10, 15, 30, 60, 120, 1440}, 15);
    return std::move(*this);
}

// Three outcomes: a store error is returned, a missing document gives the defaults, and a document
// that cannot be parsed gives the defaults too, without an error.
std::expected<Settings, AppError> load(state::AppState& state) {
    auto stored = state.store->get_setting(STORE_KEY);
    if (!stored) return std::unexpected(AppError::from(stored.error()));
    Settings s;
    if (*stored) {
        // An unreadable document gives the defaults and stays stored until the next save.
        if (auto read = json::from_text<Settings>(**stored)) s = std::move(*read);
    }
    // Normalized on reading as well as on saving, because the stored text may hold values that are
    // outside the sets accepted now.
    return std::move(s).normalized();
}

// Replaces whatever `device` the record carried, so a value that came from the store or from the
// interface is not shown. The tray flag is read afresh on each call.
Settings as_shown(const App& app, Settings settings) {
    if (events::store_app_id()) {
        // With a store application id, start at login is reported as not offered, and the stored
        // start_at_login is passed on without asking the facility.
        settings.device = {.tray = tray::READY.load(), .start_at_login = false};
        return settings;
    }
    settings.device = {.tray = tray::READY.load(), .start_at_login = true};
    // The real registration wins over the stored value, so a change made outside the program shows
    // up here. If the facility cannot tell, the stored value stays.
    if (auto registered = app.start_at_login().is_enabled()) settings.start_at_login = *registered;
    return settings;
}

std::expected<Settings, AppError> get_settings(AppHandle app, StatePtr state) {
    auto s = load(*state);
    if (!s) return std::unexpected(s.error());
    return as_shown(*app, std::move(*s));
}

namespace {

std::expected<void, std::string> set_registration(StartAtLogin& facility, bool on) {
    return on ? facility.enable() : facility.disable();
}

} // namespace

// The registration is changed before the store is written: if it fails, nothing has been saved and
// the caller gets the error. If the store write fails afterwards, the registration is put back.
std::expected<Settings, AppError> set_settings(AppHandle app, StatePtr state, Settings settings) {
    // Done first, so that the registration, the stored text and the returned record all come from
    // the same corrected values.
    settings = std::move(settings).normalized();
    // What the entry was before this save, when this save changed it.
    std::optional<bool> changed_from;
    if (!events::store_app_id()) {
        auto& facility = app->start_at_login();
        const auto registered = facility.is_enabled();
        // An unknown state counts as different, so the wanted state is set anyway. When the state
        // is known and already right, the facility is left alone.
        if (!registered || *registered != settings.start_at_login) {
            if (auto r = set_registration(facility, settings.start_at_login); !r)
                return std::unexpected(
                    AppError::invalid(fmt::format("Couldn't change start at login: {}", r.error())));
            // Remembered only when the earlier state was actually read. After a failed query there
            // is nothing known to go back to, and the rollback below is skipped.
            if (registered) changed_from = *registered;
        }
    }
    if (auto written = state->store->set_setting(STORE_KEY, json::to_text(settings)); !written) {
        // The settings were not saved, so the entry goes back to what the stored settings say.
        if (changed_from) {
            // A failure here is only logged, because the caller needs the store error that caused
            // the rollback.
            if (auto r = set_registration(app->start_at_login(), *changed_from); !r)
                fmt::print(stderr, "couldn't put back start at login: {}\n", r.error());
        }
        return std::unexpected(AppError::from(written.error()));
    }
    // Asks the facility again, so the interface receives the state that is in force after the save
    // and not just the one it requested.
    return as_shown(*app, std::move(settings));
}

} // namespace tovik_mail_desktop_lib::settings
