// The tray icon as a StatusNotifierItem of the program's own on the session bus: the item that the
// panels of the desktops (KDE Plasma, GNOME's AppIndicator extension, Xfce, Cinnamon, ...) show, with
// the menu served at `Options::menu_path` of the same connection. A left click on the icon is the
// item's Activate, which the menu cannot stand for. The item registers with the
// StatusNotifierWatcher whenever one is on the bus (again after a watcher restarts) and follows
// whether the icon can be seen: a watcher took it and says a host is registered. Main thread only;
// its bus callbacks run on the default main context.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace tovik_mail_desktop_lib::tray {

class StatusItem {
public:
    struct Options {
        std::string id;        // the item's Id, by which a host remembers its choices for it
        std::string title;     // Title and tooltip
        std::string icon_name; // from the icon theme
        std::string menu_path; // where the dbusmenu menu is served on the same connection
    };
    struct Handlers {
        std::function<void()> activate;          // a left click on the icon
        std::function<void(bool)> shown_changed; // `shown` changed to the value given
    };

    // Exports the item on `bus` and starts watching for a watcher; the error says why not.
    static std::expected<std::unique_ptr<StatusItem>, std::string> create(GDBusConnection* bus,
                                                                          Options options, Handlers handlers);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // True while a host shows the icon.
    bool shown() const;
    // True once a watcher has taken the item and said whether a host is registered.
    bool registered() const;
    // The item's well-known name on the bus.
    const std::string& bus_name() const;

    struct State;

private:
    explicit StatusItem(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tovik_mail_desktop_lib::tray
