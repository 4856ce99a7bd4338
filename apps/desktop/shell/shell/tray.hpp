// The tray icon with its menu (open, new message, check for mail, quit), starting hidden, bringing the
// window back, and closing the window to the tray. The icon counts (tray::READY) only while a tray
// host on the session bus shows it, since only then has the user a way back to a hidden window: with
// none, closing the window ends the program, and a window left hidden (started at login, or the host
// went away) is shown again once none has appeared for a while.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include <gtk/gtk.h>

#include "app.hpp"
#include "tray/flags.hpp"

namespace tovik_mail_desktop_lib::tray {

class StatusItem;
class TrayMenu;

// How long a hidden window waits for a tray host before it is shown: a host may start a moment after
// the program at login, or come back when a panel restarts.
inline constexpr std::chrono::milliseconds REVEAL_AFTER{10'000};

// What the tray's handlers reach; the program owns it for as long as its main loop runs.
struct Tray {
    Tray();
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    GtkApplication* application = nullptr;
    std::weak_ptr<const App> app;
    std::chrono::milliseconds reveal_after = REVEAL_AFTER;
    std::unique_ptr<TrayMenu> menu;   // set by `build`
    std::unique_ptr<StatusItem> item; // set by `build` when the icon could be put on the bus
    guint reveal_timer = 0;
};

// True when any argument (the program path included) is exactly "--hidden".
bool start_hidden(std::span<const std::string> args);
// Shows, un-minimizes and focuses the window "main"; nothing when there is none.
void show(GtkApplication* application);
// Creates the menu and the icon; a failure is one line "no tray icon: {}" on standard error and leaves
// READY false.
void build(Tray& tray);
// Hooks the close request of `window` (hiding it to the tray when that applies) and keeps
// WINDOW_HIDDEN.
void on_window_event(GtkWindow* window, Tray& tray);

} // namespace tovik_mail_desktop_lib::tray
