// The keyboard shortcuts while a message's frame has the keyboard focus (after a click in the mail).
// A key typed there never reaches the page's own key listener: the frame is a document of its own, and
// WebKitGTK runs no listener the page adds to a scriptless sandboxed frame's document. So the window
// hands each key press without Ctrl, Alt or Super on to the page as well, which takes it as its own
// key press only while the focus is inside one of its frames; the key still goes to the frame as
// before, so selecting and copying mail text work as ever. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace tovik_mail_desktop_lib::frame_keys {

// Passes the view's key presses on as described above.
void attach(WebKitWebView* view);

// The script that hands one key press to the page, or none for a key that is never a shortcut (held
// with Ctrl, Alt or Super, or neither a printable ASCII character, Enter nor Escape).
std::optional<std::string> script_for(guint keyval, GdkModifierType state);

} // namespace tovik_mail_desktop_lib::frame_keys
