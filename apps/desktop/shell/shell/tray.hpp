// The tray icon with its menu (open, new message, check for mail, quit), starting hidden, bringing the
// window back, and closing the window to the tray when the tray exists and "closeToTray" is on.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include <gtk/gtk.h>

#include "app.hpp"

namespace tovik_mail_desktop_lib::tray {

// What the tray's handlers reach; the program owns it for as long as its main loop runs.
struct Tray {
    GtkApplication* application = nullptr;
    std::weak_ptr<const App> app;
    GtkWidget* menu = nullptr; // set by `build`; lives for the whole process
};

// Set once the tray icon exists; never reset.
inline std::atomic<bool> READY = false;

// True when any argument (the program path included) is exactly "--hidden".
bool start_hidden(std::span<const std::string> args);
// Shows, un-minimizes and focuses the window "main"; nothing when there is none.
void show(GtkApplication* application);
// Creates the tray icon; a failure is one line "no tray icon: {}" on standard error.
void build(Tray& tray);
// Hooks the close request of `window` (hiding it to the tray when that applies).
void on_window_event(GtkWindow* window, Tray& tray);

} // namespace tovik_mail_desktop_lib::tray
