// The tray: the menu, the status item, and what follows from a host showing the icon or not. READY
// and WINDOW_HIDDEN are written here only, on the main thread.
#include "shell/tray.hpp"

#include <fmt/format.h>

#include "events/events.hpp"
#include "settings/settings.hpp"
#include "shell/run.hpp"
#include "shell/status_item.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::tray {

namespace {

constexpr const char* MENU_PATH = "/MenuBar";

void open(Tray& t) {
    show(t.application);
}

void compose(Tray& t) {
    show(t.application);
    if (auto app = t.app.lock()) (void)app->sink().emit(events::COMPOSE, mail_core::json::Value::object());
}

void check(Tray& t) {
    auto app = t.app.lock();
    auto state = app ? app->state() : nullptr;
    if (!state) return;
    state->wake_sync(std::nullopt);
    state->outbox_wake->give();
}

void quit(Tray& t) {
    g_application_quit(G_APPLICATION(t.application));
}

void stop_reveal(Tray& t) {
    if (t.reveal_timer != 0) g_source_remove(t.reveal_timer);
    t.reveal_timer = 0;
}

gboolean reveal(gpointer data) {
    auto& t = *static_cast<Tray*>(data);
    t.reveal_timer = 0;
    if (!READY.load() && WINDOW_HIDDEN.load()) show(t.application);
    return G_SOURCE_REMOVE;
}

// With no host, a hidden window would have no way back: it is shown unless one turns up in time.
void host_changed(Tray& t, bool shown) {
    READY.store(shown);
    if (shown) {
        stop_reveal(t);
    } else if (WINDOW_HIDDEN.load() && t.reveal_timer == 0) {
        t.reveal_timer = g_timeout_add(static_cast<guint>(t.reveal_after.count()), reveal, &t);
    }
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto app = static_cast<Tray*>(data)->app.lock();
    auto state = app ? app->state() : nullptr;
    if (!state || !READY.load()) return FALSE;
    auto settings = settings::load(*state);
    if (!settings || !settings->close_to_tray) return FALSE;
    gtk_widget_hide(window);
    auto told = state->store->get_setting("tray:told");
    if (told && told->has_value()) return TRUE;
    (void)state->store->set_setting("tray:told", "1");
    events::notify(*app, "Tovik Mail is still running",
                   "It keeps checking for mail. Open it from the tray icon; Quit is there too.");
    return TRUE;
}

void on_visibility(GtkWidget* window, gpointer) {
    WINDOW_HIDDEN.store(!gtk_widget_get_visible(window));
}

void on_destroy(GtkWidget*, gpointer) {
    WINDOW_HIDDEN.store(false);
}

} // namespace

Tray::Tray() = default;

Tray::~Tray() {
    stop_reveal(*this);
    // The icon goes with the item: nothing shows it any more.
    item.reset();
    READY.store(false);
}

bool start_hidden(std::span<const std::string> args) {
    for (const auto& a : args)
        if (a == "--hidden") return true;
    return false;
}

void show(GtkApplication* application) {
    GtkWindow* window = main_window(application);
    if (window == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void build(Tray& tray) {
    Tray* t = &tray;
    tray.menu = std::make_unique<TrayMenu>(
        MENU_PATH, std::vector<TrayMenu::Entry>{{"Open Tovik Mail", [t] { open(*t); }},
                                                {"New message", [t] { compose(*t); }},
                                                {"Check for mail", [t] { check(*t); }},
                                                {"", {}},
                                                {"Quit Tovik Mail", [t] { quit(*t); }}});
    // The program's own icon once installed; the theme's mail icon for a program run from its build.
    const char* icon =
        gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), APP_ID) != FALSE ? APP_ID : "mail-unread";
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        fmt::print(stderr, "no tray icon: {}\n",
                   error != nullptr ? error->message : "there is no session bus");
        g_clear_error(&error);
        host_changed(tray, false);
        return;
    }
    auto item = StatusItem::create(
        bus, {.id = "main", .title = "Tovik Mail", .icon_name = icon, .menu_path = MENU_PATH},
        {.activate = [t] { show(t->application); },
         .shown_changed = [t](bool shown) { host_changed(*t, shown); }});
    g_object_unref(bus); // the item holds it
    if (!item) {
        fmt::print(stderr, "no tray icon: {}\n", item.error());
        host_changed(tray, false);
        return;
    }
    tray.item = std::move(*item);
    // No host is known yet: a hidden window waits for one.
    host_changed(tray, false);
}

void on_window_event(GtkWindow* window, Tray& tray) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &tray);
    g_signal_connect(window, "show", G_CALLBACK(on_visibility), nullptr);
    g_signal_connect(window, "hide", G_CALLBACK(on_visibility), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    WINDOW_HIDDEN.store(!gtk_widget_get_visible(GTK_WIDGET(window)));
}

} // namespace tovik_mail_desktop_lib::tray
