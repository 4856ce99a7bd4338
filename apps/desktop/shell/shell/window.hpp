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

// Whether the web view draws without OpenGL: always in the released program, and in the test build
// unless an automation session drives it without "--release-rendering".
bool draws_without_gl(const WindowOptions& options);

// First thing at start, before GTK, WebKit or any other thread: when the web view will draw without
// OpenGL, tells WebKit so through its environment, so that it does not bring up OpenGL for the
// program's own process while it starts; `create_window` takes the word back out of the
// environment once WebKit has read it.
void prepare_drawing(const WindowOptions& options);

// Builds the window "main" for `application` and shows it unless hidden.
std::expected<GtkWindow*, std::string> create_window(GtkApplication* application, Bridge& bridge,
                                                     std::weak_ptr<const App> app, WindowOptions options);

// The window "main" of `application`, or null.
GtkWindow* main_window(GtkApplication* application);

} // namespace tovik_mail_desktop_lib
