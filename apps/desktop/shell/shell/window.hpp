// The main window: one web view showing the embedded interface from the custom scheme, with the
// navigation rules (only the interface's own addresses; everything else goes to the desktop's
// handler), no second windows, no permissions, no script dialogs, drawn without OpenGL, and developer
// tools and browser automation only in the test build of the program.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/bridge.hpp"

namespace tovik_mail_desktop_lib {

inline constexpr const char* MAIN_WINDOW = "main";

struct WindowOptions {
    bool hidden = false;     // started with "--hidden"
    bool automation = false; // driven by WebKitWebDriver (test build only)
    // Test build only: under automation the web view keeps WebKit's accelerated compositing, which
    // WebKitWebDriver's screenshots wait for; with this it draws as the released program does.
    bool release_rendering = false;
};

// Builds the window "main" for `application` and shows it unless hidden.
std::expected<GtkWindow*, std::string> create_window(GtkApplication* application, Bridge& bridge,
                                                     std::weak_ptr<const App> app, WindowOptions options);

// The window "main" of `application`, or null.
GtkWindow* main_window(GtkApplication* application);

} // namespace tovik_mail_desktop_lib
