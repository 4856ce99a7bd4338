// A private session bus for a test with python3-dbusmock's notification daemon on it, which records
// every Notify call; the bus address goes into DBUS_SESSION_BUS_ADDRESS of the test process.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Starts a private D-Bus daemon and a mock notification server for a test, then reads back the
// notices sent to it. The constructor does all the starting, and each step needs the one before:
// the bus address must be in the environment before the mock is spawned and before GIO connects. A
// failed step leaves a reason in missing(), so a test asks that first. Afterwards notices()
// decodes the mock's call log, while clear() and last_id() share a running count that keeps the
// ids right across clearing.
extern char** environ;

namespace tovik_test {

// The fields are copies, so a Notice stays valid after the D-Bus reply it was read from is
// released.
struct Notice {
    std::string app;
    std::string title;
    std::string body;
    std::vector<std::string> actions; // identifier and label by turns
    std::string category;             // the hint "category", or ""
};

// A private session bus with the mock notification daemon on it.
class NotificationBus {
public:
    NotificationBus() {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
            missing_ = "dbus-daemon or /usr/bin/python3 is not installed";
            return;
        }
        // With --fork the started process exits once the address and pid are printed, so pclose
        // does not wait for the daemon's whole life. The printed pid is the daemon's own, needed
        // to stop it later.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char address[512] = {};
        long pid = 0;
        if (out == nullptr || std::fscanf(out, "%511s %ld", address, &pid) != 2) {
            missing_ = "dbus-daemon did not start";
            if (out) ::pclose(out);
            return;
        }
        ::pclose(out);
        daemon_ = static_cast<pid_t>(pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        const char* argv[] = {"/usr/bin/python3",    "-m",   "dbusmock", "--template",
                              "notification_daemon", nullptr};
        // A result of 0 means that a process was started, not that Python found the module or the
        // template. The wait for the bus name below settles that.
        if (::posix_spawn(&mock_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            missing_ = "python3-dbusmock did not start";
            return;
        }
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            missing_ = error ? error->message : "no session bus";
            return;
        }
        // The mock needs time to claim its name: up to 200 sleeps of 50 ms, 10 s in all, besides
        // the time of the queries themselves.
        for (int i = 0; i < 200 && !has_daemon(); ++i) ::usleep(50'000);
        if (!has_daemon()) missing_ = "python3-dbusmock's notification_daemon template is not available";
    }
    ~NotificationBus() {
        // Zero means nothing was started; kill with pid 0 would signal the test's own process
        // group. The mock is a direct child and is reaped here, while the forked daemon is not one
        // and is just signalled.
        if (mock_ > 0) {
            ::kill(mock_, SIGTERM);
            ::waitpid(mock_, nullptr, 0);
        }
        if (bus_ != nullptr) g_object_unref(bus_);
        if (daemon_ > 0) ::kill(daemon_, SIGTERM);
    }

    const std::string& missing() const { return missing_; }

    // A failed query gives an empty list, the same as no notices.
    std::vector<Notice> notices() {
        std::vector<Notice> out;
        GVariant* calls = call("GetCalls", nullptr);
        if (calls == nullptr) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(calls, "(a(tsav))", &iter);
        guint64 when = 0;
        const gchar* method = nullptr;
        GVariantIter* args = nullptr;
        while (g_variant_iter_next(iter, "(t&sav)", &when, &method, &args)) {
            std::vector<std::string> texts;
            std::vector<std::string> actions;
            std::string category;
            GVariant* arg = nullptr;
            while (g_variant_iter_next(args, "v", &arg)) {
                // Arguments that are not strings add "" so that indexes match Notify's positions:
                // 0 is the application, 1 the replaced id (a number, hence ""), 2 the icon, 3 the
                // title, 4 the body.
                texts.emplace_back(g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)
                                       ? g_variant_get_string(arg, nullptr)
                                       : "");
                if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING_ARRAY)) {
                    const gchar** list = g_variant_get_strv(arg, nullptr);
                    for (const gchar** a = list; *a != nullptr; ++a) actions.emplace_back(*a);
                    // The strings belong to `arg`; g_variant_get_strv allocates just the array, so
                    // g_free and not g_strfreev.
                    g_free(list);
                }
                if (g_variant_is_of_type(arg, G_VARIANT_TYPE_VARDICT)) {
                    const gchar* value = nullptr;
                    if (g_variant_lookup(arg, "category", "&s", &value)) category = value;
                }
                g_variant_unref(arg);
            }
            g_variant_iter_free(args);
            if (std::string_view(method) == "Notify" && texts.size() >= 5)
                out.push_back({texts[0], texts[3], texts[4], std::move(actions), std::move(category)});
        }
        g_variant_iter_free(iter);
        g_variant_unref(calls);
        return out;
    }
    void clear() {
        // Count before clearing, since the log is the source of the count. After two notices, a
        // clear and one more notice, last_id() gives 2 + 1 = 3.
        earlier_ += notices().size();
        if (GVariant* r = call("ClearCalls", nullptr)) g_variant_unref(r);
    }
    // The daemon's id of the newest notice: it numbers them from 1 in the order they came.
    std::uint32_t last_id() { return static_cast<std::uint32_t>(earlier_ + notices().size()); }
    // The server's word that the user chose `action` of notice `id` ("default": a click on it).
    void invoke(std::uint32_t id, const char* action) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
        g_variant_builder_add(&args, "v", g_variant_new_string(action));
        if (GVariant* r = call("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications",
                                                           "ActionInvoked", "us", &args)))
            g_variant_unref(r);
    }

private:
    bool has_daemon() {
        // Asks the bus itself, which can answer before the mock is up; an error counts as not
        // there.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r == nullptr) return false;
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned != FALSE;
    }
    // Returns a reference the caller must release, or null on an error or after 5 s.
    GVariant* call(const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                           nullptr);
    }

    std::string missing_;
    std::size_t earlier_ = 0; // notices cleared away
    pid_t daemon_ = 0;
    pid_t mock_ = 0;
    GDBusConnection* bus_ = nullptr;
};

} // namespace tovik_test
