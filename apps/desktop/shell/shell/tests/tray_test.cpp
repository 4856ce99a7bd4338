// The window and the tray under a virtual display: a start with "--hidden" keeps the window hidden,
// the tray's items bring it back, closing it hides it to the tray (telling the user once) while the
// tray exists and "closeToTray" is on and closes it otherwise, and "Quit" ends the program. There is
// no indicator host here, so the close request and the menu items are delivered by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "settings/settings.hpp"
#include "shell/bridge.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "tests/support.hpp"

namespace {

using namespace tovik_mail_desktop_lib;

TEST(Tray, StartHiddenOnlyForTheExactWord) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {{"tovik-mail", "--hidden"}, true},
        {{"--hidden"}, true},
        {{"tovik-mail"}, false},
        {{"tovik-mail", "--Hidden"}, false},
        {{"tovik-mail", "-hidden"}, false},
        {{"tovik-mail", "--hidden=1"}, false},
        {{"tovik-mail", "x", "--hidden"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(tray::start_hidden(c.args), c.hidden) << c.args.back();
}

// A close request as the window manager's close button gives it: the hook may refuse it, else the
// window goes.
void request_close(GtkWindow* window) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    gboolean refused = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &refused);
    gdk_event_free(event);
    if (refused == FALSE) gtk_widget_destroy(GTK_WIDGET(window));
}

std::vector<std::string> labels(GtkWidget* menu) {
    std::vector<std::string> out;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i != nullptr; i = i->next)
        out.emplace_back(
            GTK_IS_SEPARATOR_MENU_ITEM(i->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    g_list_free(items);
    return out;
}

void activate(GtkWidget* menu, const std::string& label) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i != nullptr; i = i->next)
        if (!GTK_IS_SEPARATOR_MENU_ITEM(i->data) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)))
            gtk_menu_item_activate(GTK_MENU_ITEM(i->data));
    g_list_free(items);
}

bool visible(GtkApplication* application) {
    GtkWindow* w = main_window(application);
    return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w));
}

struct Program {
    tovik_test::Harness harness;
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();
    tray::Tray tray;
    std::function<void(GtkApplication*)> body;
};

// Runs `body` inside a running GtkApplication (windows need one) and gives the exit status.
int run_app(Program& run) {
    GtkApplication* application = gtk_application_new("org.tovik.MailTrayTest", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(
        application, "activate",
        G_CALLBACK(+[](GtkApplication* a, gpointer data) { static_cast<Program*>(data)->body(a); }), &run);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
}

TEST(Tray, HiddenStartOpenCloseToTrayOnceAndQuit) {
    Program run;
    bool reached_quit = false;
    run.body = [&](GtkApplication* application) {
        run.tray = {application, run.harness.app};
        auto window = create_window(application, *run.bridge, run.harness.app, {.hidden = true});
        ASSERT_TRUE(window) << window.error();
        tray::on_window_event(*window, run.tray);
        EXPECT_FALSE(visible(application));

        tray::build(run.tray);
        ASSERT_TRUE(tray::READY.load());
        ASSERT_NE(run.tray.menu, nullptr);
        EXPECT_EQ(labels(run.tray.menu),
                  (std::vector<std::string>{"Open Tovik Mail", "New message", "Check for mail", "-",
                                            "Quit Tovik Mail"}));

        activate(run.tray.menu, "Open Tovik Mail");
        EXPECT_TRUE(visible(application));
        request_close(*window);
        EXPECT_EQ(main_window(application), *window) << "closing hides, it does not destroy";
        EXPECT_FALSE(visible(application));
        EXPECT_EQ(run.harness.state->store->get_setting("tray:told").value(), "1");

        activate(run.tray.menu, "New message");
        EXPECT_TRUE(visible(application));
        ASSERT_FALSE(run.harness.sink->events().empty());
        EXPECT_EQ(run.harness.sink->events().back().name, events::COMPOSE);
        request_close(*window);
        EXPECT_FALSE(visible(application));
        tray::show(application);
        EXPECT_TRUE(visible(application));

        // With "closeToTray" off the close goes through; the program stays only by the test's hold.
        auto s = settings::load(*run.harness.state);
        ASSERT_TRUE(s);
        s->close_to_tray = false;
        ASSERT_TRUE(settings::set_settings(run.harness.app, run.harness.state, *s));
        g_application_hold(G_APPLICATION(application));
        request_close(*window);
        EXPECT_EQ(main_window(application), nullptr);
        g_application_release(G_APPLICATION(application));

        reached_quit = true;
        activate(run.tray.menu, "Quit Tovik Mail");
    };
    EXPECT_EQ(run_app(run), 0);
    EXPECT_TRUE(reached_quit);
}

} // namespace
