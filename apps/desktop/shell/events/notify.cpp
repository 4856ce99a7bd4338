// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus). The
// body is escaped before it leaves: notification servers read bodies as markup, so a subject such as
// "<img src=...>" would otherwise be taken as a tag. Callable from any thread.
#include "events/events.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "mail_core/message.hpp"

namespace tovik_mail_desktop_lib::events {

namespace {

struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
struct GUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// libnotify keeps the application name and its bus connection for the life of the process.
bool ensure_init() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Tovik Mail") != FALSE; });
    return ready;
}

} // namespace

void notify(const App&, std::string_view title, std::string_view body) {
    if (!ensure_init()) {
        fmt::print(stderr, "couldn't show notification: {}\n",
                   "the notification service could not be reached");
        return;
    }
    const std::string safe_title = mail_core::message::display_safe(title);
    const std::string safe_body = mail_core::message::display_safe(body);
    std::unique_ptr<gchar, GFree> escaped(g_markup_escape_text(safe_body.c_str(), -1));
    std::unique_ptr<NotifyNotification, GUnref> n(
        notify_notification_new(safe_title.c_str(), escaped.get(), nullptr));
    GError* raw_error = nullptr;
    if (notify_notification_show(n.get(), &raw_error) == FALSE) {
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        fmt::print(stderr, "couldn't show notification: {}\n",
                   error ? error->message : "the notification service refused it");
    }
}

} // namespace tovik_mail_desktop_lib::events
