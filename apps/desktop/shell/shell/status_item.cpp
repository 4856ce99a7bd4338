// The StatusNotifierItem over GDBus. Each call to the watcher carries the generation it was made in:
// a watcher that went (or a new one that came) since makes its answer stale, and a destroyed item
// cancels every call still out, whose answers then touch nothing.
#include "shell/status_item.hpp"

#include <memory>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::tray {

namespace {

// Puts an icon in the desktop's tray by offering an object on the session bus and announcing it to
// the watcher there. StatusItem::create exports the object, asks for a bus name and starts
// watching for the watcher; from then on GDBus callbacks drive everything. Once both the name and
// the watcher are there, the item is registered, and then the watcher is asked whether a host is
// registered. The callbacks share one State, whose flags together decide whether the icon counts
// as shown, and each change of that outcome is reported through the handlers.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* HOST_PROPERTY = "IsStatusNotifierHostRegistered";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";

constexpr const char* INTROSPECTION = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
    // Parsed once; lives for the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    return node != nullptr ? g_dbus_node_info_lookup_interface(node, ITEM_INTERFACE) : nullptr;
}

// With no children to infer it from, the element type has to be given. The result is a floating
// reference, taken over by the tuple or the property reply it goes into.
GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

} // namespace

// Its address is the user data of the callbacks below, so it stays in one heap allocation for the
// item's whole life.
struct StatusItem::State {
    GDBusConnection* bus = nullptr;
    Options options;
    Handlers handlers;
    std::string name;
    GCancellable* cancellable = g_cancellable_new();
    // In this and the next four ids, 0 means there is nothing to undo.
    guint object_id = 0;
    guint owner_id = 0;
    guint watch_id = 0;
    guint watcher_signals = 0;
    guint property_signals = 0;
    // Losing the bus name raises it too. A call made at 1 is dropped if the watcher goes (2) and
    // comes back (3) before the answer arrives.
    unsigned generation = 0; // changes whenever a watcher comes or goes
    bool owned = false;      // the bus name is ours
    bool watcher = false;    // a watcher is on the bus
    bool taken = false;      // it registered the item and said whether a host is registered
    bool host = false;       // ... and that one is
    bool shown = false;

    // The calls still out are cancelled first, and the connection is released last because the
    // steps between still use it. The end of the item is not reported through shown_changed.
    ~State() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        unsubscribe();
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (owner_id != 0) g_bus_unown_name(owner_id);
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        if (bus != nullptr) g_object_unref(bus);
    }

    // Zeroing the ids makes a second call harmless, so a watcher's going, its coming and the
    // destructor can each call this.
    void unsubscribe() {
        if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus, watcher_signals);
        if (property_signals != 0) g_dbus_connection_signal_unsubscribe(bus, property_signals);
        watcher_signals = property_signals = 0;
    }

    // To be called after a change to any of the four flags. With the first three set and host
    // false nothing is reported; when host turns true, shown_changed(true) runs once, and repeats
    // of the same state stay silent. The new value is stored first, so a handler that asks shown()
    // gets it.
    void update() {
        const bool now = owned && watcher && taken && host;
        if (now == shown) return;
        shown = now;
        if (handlers.shown_changed) handlers.shown_changed(now);
    }
};

namespace {

using State = StatusItem::State;

// What a call to the watcher does with its answer: the reply, or null with the call's error.
using Answered = void (*)(State& s, GVariant* reply, const GError* error);

// One call to the watcher that is still out.
struct Call {
    // Not owned, and dangling once the item is destroyed; only the cancelled error tells that this
    // may have happened.
    State* state;
    unsigned generation;
    Answered answered;
};

// Hands a call's answer on, unless it was cancelled or is stale (the item may be gone then).
void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the ownership that call_watcher released, so the record is freed on every path.
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // The order of the tests matters: after a cancellation the state may be freed, so its
    // generation must not be read. Other errors, such as a timeout, do reach the answer function,
    // with a null reply.
    if (!cancelled && call->state->generation == call->generation) call->answered(*call->state, reply, error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
}

// Notes the generation at the time of the call. GDBus takes over the floating args, -1 means its
// default timeout, and a null reply_type accepts a reply of any type.
void call_watcher(State& s, const char* interface, const char* method, GVariant* args,
                  const GVariantType* reply_type, Answered answered) {
    auto call = std::make_unique<Call>(Call{&s, s.generation, answered});
    g_dbus_connection_call(s.bus, WATCHER, WATCHER_PATH, interface, method, args, reply_type,
                           G_DBUS_CALL_FLAGS_NONE, -1, s.cancellable, on_answer, call.release());
}

void host_answered(State& s, GVariant* reply, const GError*) {
    bool host = false;
    if (reply != nullptr) {
        GVariant* value = nullptr;
        // Unpacking the variant gives a reference of our own, hence the unref below. A value that
        // is not a boolean counts as no host.
        g_variant_get(reply, "(v)", &value);
        host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
    }
    // A watcher that cannot say counts as one without a host: the window then closes, never vanishes.
    s.taken = true;
    s.host = host;
    s.update();
}

// The flags stay as they are until the answer comes, so an icon that is shown stays so while the
// host is asked for again.
void read_host(State& s) {
    call_watcher(s, PROPERTIES, "Get", g_variant_new("(ss)", WATCHER, HOST_PROPERTY), G_VARIANT_TYPE("(v)"),
                 host_answered);
}

// After a refusal taken stays false, so the item is not shown and the watcher's signals are
// ignored until a new watcher or a newly acquired name leads to another try.
void registered(State& s, GVariant*, const GError* error) {
    if (error != nullptr) {
        fmt::print(stderr, "no tray icon: the tray refused it: {}\n", error->message);
        return;
    }
    read_host(s);
}

// The name and the watcher can come in either order, and both callbacks end here: the first finds
// the other flag missing and returns, the second makes the call.
void try_register(State& s) {
    if (!s.owned || !s.watcher) return;
    call_watcher(s, WATCHER, "RegisterStatusNotifierItem", g_variant_new("(s)", s.name.c_str()), nullptr,
                 registered);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant*, gpointer data) {
    State& s = *static_cast<State*>(data);
    if (!s.taken) return; // the host is read once the item is registered
    const std::string_view m = member;
    if (m == "StatusNotifierHostRegistered") {
        // One host is enough, so there is no need to ask the watcher.
        s.host = true;
        s.update();
    } else if (m == "StatusNotifierHostUnregistered") {
        read_host(s); // another host may still be there
    }
}

void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    State& s = *static_cast<State*>(data);
    if (!s.taken) return;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // The interface name and the strings of the list are borrowed from parameters; the dictionary
    // is a new reference and the list's array is allocated. So the end unrefs the one and frees
    // the other with g_free, not g_strfreev.
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
    gboolean host = FALSE;
    if (g_variant_lookup(changed, HOST_PROPERTY, "b", &host)) {
        s.host = host != FALSE;
        s.update();
    } else {
        // An invalidated property comes by name only, without its value, so the watcher has to be
        // asked.
        for (const gchar** p = invalidated; p != nullptr && *p != nullptr; ++p)
            if (std::string_view(*p) == HOST_PROPERTY) read_host(s);
    }
    g_variant_unref(changed);
    g_free(invalidated);
}

// The generation rises before try_register, so the new call carries the new number. The old
// subscriptions go before their ids are overwritten, and the new ones are in place before
// registering, so that a later change of host is heard.
void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    State& s = *static_cast<State*>(data);
    ++s.generation;
    s.unsubscribe();
    s.watcher = true;
    s.taken = s.host = false;
    // Signals of this watcher only, by its unique name.
    s.watcher_signals =
        g_dbus_connection_signal_subscribe(bus, owner, WATCHER, nullptr, WATCHER_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, &s, nullptr);
    s.property_signals =
        g_dbus_connection_signal_subscribe(bus, owner, PROPERTIES, "PropertiesChanged", WATCHER_PATH, WATCHER,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, &s, nullptr);
    s.update();
    try_register(s);
}

// The bus name is kept, so the next watcher to appear gets the registration at once.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    State& s = *static_cast<State*>(data);
    ++s.generation;
    s.unsubscribe();
    s.watcher = s.taken = s.host = false;
    s.update();
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    State& s = *static_cast<State*>(data);
    s.owned = true;
    try_register(s);
}

// Also called when the name could not be had at all. The watcher was given this name, so its
// registration no longer counts and answers under way become stale. The watcher flag stays, and
// acquiring the name again registers anew.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    State& s = *static_cast<State*>(data);
    ++s.generation;
    s.owned = s.taken = false;
    s.update();
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
    const State& s = *static_cast<State*>(data);
    // None of the four methods returns a value, so each gets an empty reply, sent before the
    // handler runs so the caller does not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The menu opens through the host's own dbusmenu client; a click, a middle click and the wheel
    // do nothing but the click.
    if (std::string_view(method) == "Activate" && s.handlers.activate) s.handlers.activate();
}

// Each value is a floating reference that GDBus takes over; its type must match the one declared
// in INTROSPECTION. A null return must come with the error set.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                      GError** error, gpointer data) {
    const auto& o = static_cast<State*>(data)->options;
    const std::string_view p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(o.id.c_str());
    if (p == "Title") return g_variant_new_string(o.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(o.icon_name.c_str());
    if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName")
        return g_variant_new_string("");
    if (p == "IconPixmap" || p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), o.title.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(o.menu_path.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// There is no setter, as every declared property is read-only.
const GDBusInterfaceVTable VTABLE = {on_method, on_property, nullptr, {}};

} // namespace

// Success means the item is on the bus, not that it is visible: name, watcher and host are settled
// later by callbacks. On a failure after the state exists, its destructor undoes what was done so
// far.
std::expected<std::unique_ptr<StatusItem>, std::string>
StatusItem::create(GDBusConnection* bus, Options options, Handlers handlers) {
    GDBusInterfaceInfo* info = item_interface();
    if (bus == nullptr || info == nullptr) return std::unexpected(std::string("there is no session bus"));
    // on_property makes an object path variant from this text, which requires a valid path.
    if (!g_variant_is_object_path(options.menu_path.c_str()))
        return std::unexpected(fmt::format("{} is no object path", options.menu_path));
    auto state = std::make_unique<State>();
    state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    state->options = std::move(options);
    state->handlers = std::move(handlers);
    static unsigned serial = 0; // a second item of this process (the tests) needs a name of its own
    // In a process with id 4321 the first item ends in -4321-1 and the second in -4321-2.
    state->name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++serial);
    GError* error = nullptr;
    // Exported before the name is requested and the watcher watched, so the object already answers
    // when the watcher learns of it.
    state->object_id =
        g_dbus_connection_register_object(bus, ITEM_PATH, info, &VTABLE, state.get(), nullptr, &error);
    if (state->object_id == 0) {
        std::string why = error != nullptr ? error->message : "the item could not be put on the bus";
        g_clear_error(&error);
        return std::unexpected(std::move(why));
    }
    // Without queueing, a name that is already taken is reported to on_name_lost instead of being
    // waited for.
    state->owner_id =
        g_bus_own_name_on_connection(bus, state->name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_name_acquired, on_name_lost, state.get(), nullptr);
    // A watcher that is already on the bus is reported as well, so it does not matter which
    // program started first.
    state->watch_id =
        g_bus_watch_name_on_connection(bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                       on_watcher_vanished, state.get(), nullptr);
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(state)));
}

StatusItem::StatusItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is complete, as deleting it requires.
StatusItem::~StatusItem() = default;

bool StatusItem::shown() const {
    return state_->shown;
}

// True only once the host question has been answered too, not as soon as the watcher accepts the
// item.
bool StatusItem::registered() const {
    return state_->taken;
}

// Set from the start, even while the bus has not yet granted the name.
const std::string& StatusItem::bus_name() const {
    return state_->name;
}

} // namespace tovik_mail_desktop_lib::tray
