// The dbusmenu tree: one root, one child per entry. The server answers the hosts' layout, property
// and event calls itself; an entry's action runs when the server hands on a "clicked" event.
#include "shell/tray_menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace tovik_mail_desktop_lib::tray {

struct TrayMenu::Parts {
    DbusmenuServer* server = nullptr;
    DbusmenuMenuitem* root = nullptr;
    std::vector<std::unique_ptr<Entry>> entries; // stable addresses: the items' signals point at them
    std::vector<DbusmenuMenuitem*> items;        // held by the root

    ~Parts() {
        if (server != nullptr) g_object_unref(server);
        if (root != nullptr) g_object_unref(root);
    }
};

namespace {

void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto& entry = *static_cast<const TrayMenu::Entry*>(data);
    if (entry.activate) entry.activate();
}

} // namespace

TrayMenu::TrayMenu(const std::string& path, std::vector<Entry> entries) : parts_(std::make_unique<Parts>()) {
    parts_->root = dbusmenu_menuitem_new();
    for (auto& e : entries) {
        auto entry = std::make_unique<Entry>(std::move(e));
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry->label.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry->label.c_str());
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                             entry.get());
        }
        dbusmenu_menuitem_child_append(parts_->root, item);
        g_object_unref(item); // the root holds it
        parts_->items.push_back(item);
        parts_->entries.push_back(std::move(entry));
    }
    parts_->server = dbusmenu_server_new(path.c_str());
    dbusmenu_server_set_root(parts_->server, parts_->root);
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::activate(std::string_view label) {
    for (std::size_t i = 0; i < parts_->entries.size(); ++i) {
        if (label.empty() || parts_->entries[i]->label != label) continue;
        dbusmenu_menuitem_handle_event(parts_->items[i], DBUSMENU_MENUITEM_EVENT_ACTIVATED, nullptr, 0);
        return true;
    }
    return false;
}

} // namespace tovik_mail_desktop_lib::tray
