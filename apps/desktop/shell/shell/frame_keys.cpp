// Key presses handed to the page while a mail frame has the focus (see frame_keys.hpp).
#include "shell/frame_keys.hpp"

#include <fmt/format.h>

#include "shell/urls.hpp"

namespace tovik_mail_desktop_lib::frame_keys {

namespace {

// The focused element of the page is the frame the key went into. The key is re-dispatched at that
// frame element, so the page's listener sees it as typed there (never as typed into a field).
constexpr const char* DISPATCH = R"JS((() => {{
  const frame = document.activeElement
  if (!(frame instanceof HTMLIFrameElement)) return
  frame.dispatchEvent(new KeyboardEvent('keydown', {{ key: {}, bubbles: true, cancelable: true }}))
}})())JS";

gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    auto script = script_for(event->keyval, static_cast<GdkModifierType>(event->state));
    if (!script) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_own_origin(uri)) return FALSE;
    webkit_web_view_evaluate_javascript(view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return FALSE; // the frame gets the key as well
}

} // namespace

std::optional<std::string> script_for(guint keyval, GdkModifierType state) {
    constexpr auto held = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                                       GDK_HYPER_MASK | GDK_META_MASK);
    if ((state & held) != 0) return std::nullopt;
    std::string key;
    if (keyval == GDK_KEY_Escape) {
        key = "'Escape'";
    } else if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
        key = "'Enter'";
    } else {
        const guint32 c = gdk_keyval_to_unicode(keyval);
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
        key = fmt::format("String.fromCharCode({})", c);
    }
    return fmt::format(DISPATCH, key);
}

void attach(WebKitWebView* view) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
}

} // namespace tovik_mail_desktop_lib::frame_keys
