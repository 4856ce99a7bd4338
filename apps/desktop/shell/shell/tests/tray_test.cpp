// The window and the tray under a virtual display and a private session bus, without a tray and with
// one: python3-dbusmock runs a panel's StatusNotifierWatcher (tests/support/status_notifier_watcher.py)
// whose host comes and goes on cue, and the test plays the panel's part over a connection of its own:
// it reads the icon, clicks it and clicks the menu's items through D-Bus. Without a host, closing the
// window ends the program and a hidden window comes back by itself; with one, closing hides it, a
// left click brings it back, and the menu does what its items say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "settings/settings.hpp"
#include "shell/bridge.hpp"
#include "shell/status_item.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"
#include "tests/support.hpp"

extern char** environ;

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM = "org.kde.StatusNotifierItem";
constexpr const char* MENU = "com.canonical.dbusmenu";

// Runs the main loop until `done` holds; gives up after some 30 s (a wide margin: it takes
// milliseconds).
bool spin_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE) != FALSE) {}
        if (!done()) std::this_thread::sleep_for(10ms);
    }
    return done();
}

GDBusConnection* session() {
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool has_owner(const char* name) {
    GDBusConnection* bus = session();
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (r != nullptr) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
    }
    return owned != FALSE;
}

// A panel's watcher in a process of its own.
class Watcher {
public:
    explicit Watcher(bool host) {
        const std::string parameters = host ? R"({"host": true})" : R"({"host": false})";
        const char* argv[] = {"/usr/bin/python3",     "-m", "dbusmock",         "--template",
                              TOVIK_WATCHER_TEMPLATE, "-p", parameters.c_str(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &quiet, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&quiet);
        for (int i = 0; i < 300 && pid_ > 0 && !has_owner(WATCHER); ++i) std::this_thread::sleep_for(50ms);
    }
    ~Watcher() { stop(); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool running() const { return pid_ > 0 && has_owner(WATCHER); }
    // The panel ends.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // A host starts or ends.
    void set_host(bool present) {
        if (GVariant* r = call("org.freedesktop.DBus.Mock", "SetHost", g_variant_new("(b)", present)))
            g_variant_unref(r);
    }
    std::vector<std::string> items() {
        std::vector<std::string> out;
        GVariant* r = call("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", WATCHER, "RegisteredStatusNotifierItems"));
        if (r == nullptr) return out;
        GVariant* list = nullptr;
        g_variant_get(r, "(v)", &list);
        const gchar** names = g_variant_get_strv(list, nullptr);
        for (const gchar** n = names; *n != nullptr; ++n) out.emplace_back(*n);
        g_free(names);
        g_variant_unref(list);
        g_variant_unref(r);
        return out;
    }

private:
    // The watcher is another process: a call that waits here does not need our main loop.
    static GVariant* call(const char* interface, const char* method, GVariant* args) {
        GDBusConnection* bus = session();
        GVariant* r = g_dbus_connection_call_sync(bus, WATCHER, WATCHER_PATH, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(bus);
        return r;
    }
    pid_t pid_ = 0;
};

// The panel's side: a connection of its own to the bus, whose calls to the item are answered by this
// process's main loop while it waits.
class Host {
public:
    Host() {
        conn_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Host() {
        if (conn_ != nullptr) g_object_unref(conn_);
    }

    // The reply, or null with `error` set.
    GVariant* call(const std::string& to, const char* path, const char* interface, const char* method,
                   GVariant* args, std::string* error = nullptr) {
        struct Wait {
            GVariant* reply = nullptr;
            GError* error = nullptr;
            bool done = false;
        } w;
        g_dbus_connection_call(
            conn_, to.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* wait = static_cast<Wait*>(data);
                wait->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &wait->error);
                wait->done = true;
            },
            &w);
        spin_until([&] { return w.done; });
        if (w.error != nullptr) {
            if (error != nullptr) *error = w.error->message;
            g_error_free(w.error);
        }
        return w.reply;
    }

    std::optional<std::string> text_property(const std::string& to, const char* name) {
        GVariant* r =
            call(to, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", ITEM, name));
        if (r == nullptr) return std::nullopt;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        std::optional<std::string> out;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
            out = g_variant_get_string(v, nullptr);
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
            out = g_variant_get_boolean(v) != FALSE ? "true" : "false";
        g_variant_unref(v);
        g_variant_unref(r);
        return out;
    }

    struct Entry {
        int id;
        std::string label; // "-" for a separator
    };
    // The menu's top level as GetLayout gives it.
    std::vector<Entry> menu(const std::string& to) {
        std::vector<Entry> out;
        const gchar* all_properties[] = {nullptr};
        GVariant* r =
            call(to, "/MenuBar", MENU, "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties));
        if (r == nullptr) return out;
        guint32 revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
        GVariantIter* children = nullptr;
        gint32 root = 0;
        g_variant_get(layout, "(ia{sv}av)", &root, nullptr, &children);
        GVariant* child = nullptr;
        while (g_variant_iter_next(children, "v", &child)) {
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
            const gchar* type = nullptr;
            const gchar* label = nullptr;
            if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator")
                out.push_back({id, "-"});
            else
                out.push_back({id, g_variant_lookup(props, "label", "&s", &label) ? label : "?"});
            g_variant_unref(props);
            g_variant_unref(child);
        }
        g_variant_iter_free(children);
        g_variant_unref(layout);
        g_variant_unref(r);
        return out;
    }

    // A click on the menu entry with that label.
    bool click(const std::string& to, const std::string& label) {
        for (const auto& e : menu(to)) {
            if (e.label != label) continue;
            GVariant* r = call(to, "/MenuBar", MENU, "Event",
                               g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
            if (r == nullptr) return false;
            g_variant_unref(r);
            return true;
        }
        return false;
    }

private:
    GDBusConnection* conn_ = nullptr;
};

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

// Runs `body` inside a running GtkApplication (windows need one) and gives the exit status. The
// program's window and tray are made as at start-up, the window hidden as at login.
int run_app(Program& program) {
    GtkApplication* application = gtk_application_new("org.tovik.MailTrayTest", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer data) {
                         auto& run = *static_cast<Program*>(data);
                         tray::READY = false;
                         run.tray.application = a;
                         run.tray.app = run.harness.app;
                         auto window = create_window(a, *run.bridge, run.harness.app, {.hidden = true});
                         ASSERT_TRUE(window) << window.error();
                         tray::on_window_event(*window, run.tray);
                         ASSERT_FALSE(visible(a));
                         EXPECT_TRUE(tray::WINDOW_HIDDEN);
                         run.body(a);
                         // A failed step leaves the program to the test: it ends here.
                         if (::testing::Test::HasFatalFailure()) g_application_quit(G_APPLICATION(a));
                     }),
                     &program);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
}

// The close that should end the program: when the window stays, the test ends the program itself.
void close_for_good(GtkApplication* application) {
    request_close(main_window(application));
    EXPECT_EQ(main_window(application), nullptr) << "the window was hidden into nothing";
    if (GtkWindow* w = main_window(application)) gtk_widget_destroy(GTK_WIDGET(w));
}

TEST(Tray, WithoutATrayClosingEndsTheProgramAndAHiddenWindowComesBack) {
    ASSERT_FALSE(has_owner(WATCHER));
    Program run;
    bool reached = false;
    run.body = [&](GtkApplication* application) {
        run.tray.reveal_after = 50ms;
        tray::build(run.tray);
        ASSERT_NE(run.tray.item, nullptr) << "the icon is on the bus, though nothing shows it";
        // Started hidden with nothing to bring it back: it comes by itself.
        ASSERT_TRUE(spin_until([&] { return visible(application); }));
        EXPECT_FALSE(tray::READY);
        EXPECT_FALSE(tray::WINDOW_HIDDEN);
        auto s = settings::get_settings(run.harness.app, run.harness.state);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->device.tray) << "the settings offer no keeping running in the tray";
        EXPECT_TRUE(s->close_to_tray);
        reached = true;
        close_for_good(application);
    };
    EXPECT_EQ(run_app(run), 0);
    EXPECT_TRUE(reached);
    EXPECT_EQ(run.harness.state->store->get_setting("tray:told").value(), std::nullopt)
        << "no notice points to an icon that isn't there";
}

TEST(Tray, AWatcherWithoutAHostIsNoTray) {
    Watcher watcher(false);
    ASSERT_TRUE(watcher.running()) << "python3-dbusmock's watcher did not start";
    Program run;
    bool reached = false;
    run.body = [&](GtkApplication* application) {
        tray::build(run.tray);
        ASSERT_NE(run.tray.item, nullptr);
        ASSERT_TRUE(spin_until([&] { return run.tray.item->registered(); }));
        EXPECT_EQ(watcher.items(), std::vector<std::string>{run.tray.item->bus_name()});
        EXPECT_FALSE(tray::READY);
        EXPECT_FALSE(run.tray.item->shown());
        tray::show(application);
        reached = true;
        close_for_good(application);
    };
    EXPECT_EQ(run_app(run), 0);
    EXPECT_TRUE(reached);
}

TEST(Tray, WithAHostClosingHidesAndTheIconAndItsMenuBringTheWindowBack) {
    auto watcher = std::make_unique<Watcher>(true);
    ASSERT_TRUE(watcher->running()) << "python3-dbusmock's watcher did not start";
    Host host;
    Program run;
    bool reached_quit = false;
    run.body = [&](GtkApplication* application) {
        tray::build(run.tray);
        ASSERT_NE(run.tray.item, nullptr);
        ASSERT_TRUE(spin_until([] { return tray::READY.load(); }));
        const std::string item = run.tray.item->bus_name();
        EXPECT_EQ(watcher->items(), std::vector<std::string>{item});
        EXPECT_FALSE(visible(application)) << "a hidden start stays hidden while the tray shows the icon";
        auto s = settings::get_settings(run.harness.app, run.harness.state);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->device.tray);

        // The icon as the panel reads it; a left click (Activate) shows the window.
        EXPECT_EQ(host.text_property(item, "Id"), "main");
        EXPECT_EQ(host.text_property(item, "Title"), "Tovik Mail");
        EXPECT_EQ(host.text_property(item, "Status"), "Active");
        EXPECT_EQ(host.text_property(item, "Category"), "ApplicationStatus");
        EXPECT_EQ(host.text_property(item, "ItemIsMenu"), "false") << "a left click is no menu";
        EXPECT_EQ(host.text_property(item, "Menu"), "/MenuBar");
        EXPECT_FALSE(host.text_property(item, "IconName").value_or("").empty());
        GVariant* r = host.call(item, ITEM_PATH, ITEM, "Activate", g_variant_new("(ii)", 10, 10));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
        ASSERT_TRUE(spin_until([&] { return visible(application); }));
        EXPECT_FALSE(tray::WINDOW_HIDDEN);

        // Closing hides the window to the tray and tells so once.
        request_close(main_window(application));
        EXPECT_NE(main_window(application), nullptr);
        EXPECT_FALSE(visible(application));
        EXPECT_TRUE(tray::WINDOW_HIDDEN);
        EXPECT_EQ(run.harness.state->store->get_setting("tray:told").value(), "1");

        // The menu, and each of its items.
        std::vector<std::string> labels;
        for (const auto& e : host.menu(item)) labels.push_back(e.label);
        EXPECT_EQ(labels, (std::vector<std::string>{"Open Tovik Mail", "New message", "Check for mail", "-",
                                                    "Quit Tovik Mail"}));
        ASSERT_TRUE(host.click(item, "Open Tovik Mail"));
        ASSERT_TRUE(spin_until([&] { return visible(application); }));
        request_close(main_window(application));
        ASSERT_FALSE(visible(application));
        ASSERT_TRUE(host.click(item, "New message"));
        ASSERT_TRUE(spin_until([&] {
            const auto events = run.harness.sink->events();
            return visible(application) && !events.empty() && events.back().name == events::COMPOSE;
        }));
        EXPECT_FALSE(run.harness.state->outbox_wake->pending());
        ASSERT_TRUE(host.click(item, "Check for mail"));
        ASSERT_TRUE(spin_until([&] { return run.harness.state->outbox_wake->pending(); }));

        // The panel's host ends while the window is hidden: the icon no longer counts, and the
        // window comes back.
        request_close(main_window(application));
        ASSERT_FALSE(visible(application));
        run.tray.reveal_after = 50ms;
        watcher->set_host(false);
        ASSERT_TRUE(spin_until([] { return !tray::READY.load(); }));
        ASSERT_TRUE(spin_until([&] { return visible(application); }));
        EXPECT_FALSE(settings::get_settings(run.harness.app, run.harness.state)->device.tray);
        watcher->set_host(true);
        ASSERT_TRUE(spin_until([] { return tray::READY.load(); }));

        // The panel restarts: the item registers with the new watcher.
        watcher->stop();
        ASSERT_TRUE(spin_until([] { return !tray::READY.load(); }));
        watcher = std::make_unique<Watcher>(true);
        ASSERT_TRUE(spin_until([] { return tray::READY.load(); }));
        EXPECT_EQ(watcher->items(), std::vector<std::string>{item});

        // With "closeToTray" off the close goes through; the program stays only by the test's hold.
        auto off = settings::load(*run.harness.state);
        ASSERT_TRUE(off);
        off->close_to_tray = false;
        ASSERT_TRUE(settings::set_settings(run.harness.app, run.harness.state, *off));
        g_application_hold(G_APPLICATION(application));
        request_close(main_window(application));
        EXPECT_EQ(main_window(application), nullptr);
        g_application_release(G_APPLICATION(application));

        reached_quit = true;
        ASSERT_TRUE(host.click(item, "Quit Tovik Mail"));
    };
    EXPECT_EQ(run_app(run), 0);
    EXPECT_TRUE(reached_quit);
}

} // namespace
