// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus). The
// body is escaped before it leaves: notification servers read bodies as markup, so a subject such as
// "<img src=...>" would otherwise be taken as a tag. A new-mail notice carries its category and a
// default action, the click on the notice itself. Callable from any thread.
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

// What a click on a notice opens; the notification's default action owns it.
struct Click {
    std::weak_ptr<const App> app;
    mail_core::json::Value payload;
};

// The server's action signals arrive on the main loop: libnotify's bus proxy belongs to the default
// main context, since none of the threads that notify has one of its own.
void on_default(NotifyNotification*, char*, gpointer data) {
    const auto* click = static_cast<const Click*>(data);
    auto app = click->app.lock();
    if (!app) return;
    app->show_window();
    emit(*app, OPEN_MESSAGE, click->payload);
}

void on_closed(NotifyNotification* n, gpointer) {
    g_object_unref(n); // the reference kept for the action
}

void show(std::string_view title, std::string_view body, std::string_view category,
          std::unique_ptr<Click> click) {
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
    if (!category.empty()) notify_notification_set_category(n.get(), std::string(category).c_str());
    const bool has_action = click != nullptr;
    if (has_action)
        notify_notification_add_action(n.get(), "default", "Open", on_default, click.release(),
                                       [](gpointer p) { delete static_cast<Click*>(p); });
    GError* raw_error = nullptr;
    if (notify_notification_show(n.get(), &raw_error) == FALSE) {
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        fmt::print(stderr, "couldn't show notification: {}\n",
                   error ? error->message : "the notification service refused it");
        return;
    }
    // A notice with an action must outlive this call to hear of its click; it goes when closed.
    if (!has_action) return;
    g_signal_connect(n.get(), "closed", G_CALLBACK(on_closed), nullptr);
    (void)n.release();
}

} // namespace

void notify(const App&, std::string_view title, std::string_view body) {
    show(title, body, {}, nullptr);
}

void notify_new_mail(const App& app, std::string_view title, std::string_view body, std::string account_id,
                     std::optional<std::string> message_id) {
    mail_core::json::Value payload = mail_core::json::Value::object();
    payload["accountId"] = std::move(account_id);
    payload["messageId"] =
        message_id ? mail_core::json::Value(std::move(*message_id)) : mail_core::json::Value(nullptr);
    show(title, body, NEW_MAIL_CATEGORY,
         std::make_unique<Click>(Click{.app = app.weak_from_this(), .payload = std::move(payload)}));
}

} // namespace tovik_mail_desktop_lib::events
