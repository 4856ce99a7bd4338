#include "shell/window.hpp"

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "shell/assets.hpp"
#include "shell/frame_keys.hpp"
#include "shell/run.hpp"
#ifdef TOVIK_SHELL_TEST_BUILD
#include "shell/test_hooks.hpp"
#endif
#include "shell/urls.hpp"

namespace tovik_mail_desktop_lib {

namespace {

#ifdef TOVIK_SHELL_TEST_BUILD
constexpr bool TEST_BUILD = true;
#else
constexpr bool TEST_BUILD = false;
#endif

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_origin(uri != nullptr ? uri : "")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the interface");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = assets::load(path != nullptr && *path != '\0' ? path : "/");
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(file->bytes.size());
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string type(file->media_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(assets::content_security_policy());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void open_link(const std::string& target) {
#ifdef TOVIK_SHELL_TEST_BUILD
    if (test_hooks::record_opened(target)) return;
#endif
    open_outside(target);
}

// Only a link the user clicked leaves the program: a navigation or a new window that a page or a
// frame started by itself (a script, a refresh, a form sent without a click) goes nowhere.
void leave(WebKitNavigationAction* action, const std::string& target, const std::optional<Url>& url) {
    if (webkit_navigation_action_is_user_gesture(action)) {
        open_link(target);
        return;
    }
    const std::string where =
        url ? fmt::format("{}://{}", url->scheme, url->host) : std::string("an address");
    fmt::print(stderr, "window: a navigation to {} that no click started was refused\n", where);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string text = target != nullptr ? target : "";
    const auto url = parse_url(text);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && url && is_app_url(*url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    leave(action, text, url);
    return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean suppress_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;
}

// Test build only: the automation session drives the one main view.
WebKitWebView* view_for_session(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_session), view);
}

// WebKit's own switch for drawing without compositing, read as its first web context is made. Set
// by `prepare_drawing` only where the user had not set it.
constexpr const char* NO_COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE";
bool set_no_compositing = false; // main thread only

} // namespace

bool draws_without_gl(const WindowOptions& options) {
    return !(TEST_BUILD && options.automation) || options.release_rendering;
}

void prepare_drawing(const WindowOptions& options) {
    // The hardware acceleration policy alone comes too late: making the first web context, WebKit
    // opens an OpenGL display for this process (Mesa's software renderer where no GPU driver is at
    // hand, with a thread per processor core), which the web view drawn without OpenGL never uses.
    if (!draws_without_gl(options) || g_getenv(NO_COMPOSITING) != nullptr) return;
    set_no_compositing = g_setenv(NO_COMPOSITING, "1", FALSE) != FALSE;
}

GtkWindow* main_window(GtkApplication* application) {
    for (GList* w = gtk_application_get_windows(application); w != nullptr; w = w->next)
        if (std::strcmp(gtk_widget_get_name(GTK_WIDGET(w->data)), MAIN_WINDOW) == 0)
            return GTK_WINDOW(w->data);
    return nullptr;
}

std::expected<GtkWindow*, std::string> create_window(GtkApplication* application, Bridge& bridge,
                                                     std::weak_ptr<const App> app, WindowOptions options) {
    const bool automation = TEST_BUILD && options.automation;
    WebKitWebContext* context = webkit_web_context_new();
    const std::string scheme(APP_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_automation_allowed(context, automation ? TRUE : FALSE);
#ifdef TOVIK_SHELL_TEST_BUILD
    test_hooks::prepare_web_context(context);
#endif

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(context); // the view holds it
    if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TEST_BUILD ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Drawn without OpenGL: where no GPU driver is at hand (a virtual display, many remote sessions)
    // Mesa's software GL costs the web process some 80 MiB, and the interface has no 3D, video or
    // heavy animation that compositing would speed up. WebKitWebDriver's screenshots (WebKitGTK 2.50)
    // wait for a composited frame that never comes without it, so a driven test build keeps it unless
    // told to draw as released.
    if (draws_without_gl(options))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Read by now, so programs the user opens from here (a browser for a link) do not inherit it. No
    // other thread reads the environment yet: the first screen's reads and the background work start
    // once the window is made.
    if (set_no_compositing) {
        g_unsetenv(NO_COMPOSITING);
        set_no_compositing = false;
    }

    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(suppress_dialog), nullptr);
    frame_keys::attach(view);
#ifdef TOVIK_SHELL_TEST_BUILD
    bridge.attach(view, std::move(app), test_hooks::bridge_test_surface());
#else
    bridge.attach(view, std::move(app));
#endif

    GtkWidget* window = gtk_application_window_new(application);
    gtk_widget_set_name(window, MAIN_WINDOW);
    gtk_window_set_title(GTK_WINDOW(window), "Tovik Mail");
    // The icon installed with the menu entry; an uninstalled program has none.
    gtk_window_set_default_icon_name(APP_ID);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GdkGeometry hints{};
    hints.min_width = 900;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, std::string(START_PAGE).c_str());
    if (!options.hidden) gtk_window_present(GTK_WINDOW(window));
    return GTK_WINDOW(window);
}

} // namespace tovik_mail_desktop_lib
