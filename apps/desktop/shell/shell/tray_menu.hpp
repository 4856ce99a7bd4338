// The tray icon's menu, served over the session bus as com.canonical.dbusmenu (libdbusmenu-glib's
// server), the menu protocol of StatusNotifierItem hosts: each entry's label, separators, and a
// click on an entry calls its action on the main loop. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovik_mail_desktop_lib::tray {

class TrayMenu {
public:
    struct Entry {
        std::string label; // empty: a separator
        std::function<void()> activate;
    };

    // Serves `entries`, top to bottom, at the object path `path` of the session bus.
    TrayMenu(const std::string& path, std::vector<Entry> entries);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Activates the entry with that label as a click in a host's menu would; false when there is none.
    bool activate(std::string_view label);

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

} // namespace tovik_mail_desktop_lib::tray
