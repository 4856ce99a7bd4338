// tovik_mail_desktop_lib::tray as the command layer sees it: whether a tray host shows the program's
// icon, and whether the main window is hidden. The desktop shell keeps both up to date on the main
// thread (shell/tray.cpp); any thread may read them.
#pragma once

#include <atomic>

namespace tovik_mail_desktop_lib::tray {

// True while a tray host on the session bus shows the icon, so the user has a way back to a hidden
// window: only then does closing the window hide it, and do the settings offer keeping it running.
inline std::atomic<bool> READY = false;

// True while the main window exists and is hidden (started hidden, or closed to the tray).
inline std::atomic<bool> WINDOW_HIDDEN = false;

} // namespace tovik_mail_desktop_lib::tray
