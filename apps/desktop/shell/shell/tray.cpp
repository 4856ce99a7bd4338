#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "events/events.hpp"
#include "settings/settings.hpp"
#include "shell/run.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::tray {

namespace {

using Context = Tray;

void on_open(GtkMenuItem*, gpointer data) {
    show(static_cast<Context*>(data)->application);
}

void on_compose(GtkMenuItem*, gpointer data) {
    auto* c = static_cast<Context*>(data);
    show(c->application);
    if (auto app = c->app.lock()) (void)app->sink().emit(events::COMPOSE, mail_core::json::Value::object());
}

void on_check(GtkMenuItem*, gpointer data) {
    auto app = static_cast<Context*>(data)->app.lock();
    auto state = app ? app->state() : nullptr;
    if (!state) return;
    state->wake_sync(std::nullopt);
    state->outbox_wake->give();
}

void on_quit(GtkMenuItem*, gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<Context*>(data)->application));
}

GtkWidget* item(GtkWidget* menu, const char* label, GCallback handler, Context* context) {
    GtkWidget* it = gtk_menu_item_new_with_label(label);
    g_signal_connect(it, "activate", handler, context);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), it);
    return it;
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto app = static_cast<Context*>(data)->app.lock();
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

} // namespace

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
    // The menu and the indicator stay for the whole process.
    Tray* context = &tray;
    GtkWidget* menu = gtk_menu_new();
    item(menu, "Open Tovik Mail", G_CALLBACK(on_open), context);
    item(menu, "New message", G_CALLBACK(on_compose), context);
    item(menu, "Check for mail", G_CALLBACK(on_check), context);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    item(menu, "Quit Tovik Mail", G_CALLBACK(on_quit), context);
    gtk_widget_show_all(menu);
    tray.menu = menu;
    // The program's own icon once installed; the theme's mail icon for a program run from its build.
    const char* icon =
        gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), APP_ID) != FALSE ? APP_ID : "mail-unread";
    AppIndicator* indicator = app_indicator_new("main", icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        fmt::print(stderr, "no tray icon: {}\n", "the indicator could not be created");
        return;
    }
    app_indicator_set_title(indicator, "Tovik Mail");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    READY.store(true);
}

void on_window_event(GtkWindow* window, Tray& tray) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &tray);
}

} // namespace tovik_mail_desktop_lib::tray
