// The command bridge between the page and the back end, behind two walls: the mail frames run no
// script, and even a frame that did could not reach a command. The message handler with reply lives
// in a script world of its own, where only the bridge's own script runs (injected into the top frame
// of the interface's own pages); the page's half, injected into the page's world before any of its
// scripts, holds the one port to it and gives its `invoke` and `listen` once, to the interface's entry
// script, through `window.__TOVIK_BRIDGE__`. A request goes over the port to the handler, which hands
// it to the command dispatcher and answers once; events go the other way, evaluated in the bridge's
// world. While the main frame shows anything but the interface's own pages, commands are refused and
// events are not delivered.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "commands/prefetch.hpp"
#include "events/events.hpp"

namespace tovik_mail_desktop_lib {

// The script world of the bridge's own script and its message handler.
inline constexpr std::string_view WORLD = "tovik-bridge";

// The reply text the page's script reads: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string reply_text(const commands::Answer& answer);

// Queues `job` to run on the main thread (the default main context), in order; any thread.
void on_main_thread(std::function<void()> job);

class Bridge final : public events::Sink, public std::enable_shared_from_this<Bridge> {
public:
    // Main thread only: the user scripts and the message handler on the view's content manager.
    // `test_surface`, script text run inside the page's half (test builds only; empty in the
    // program), may use its `invoke`, `listen`, `deliver` and set `intercept`.
    void attach(WebKitWebView* view, std::weak_ptr<const App> app, std::string_view test_surface = {});
    // Main thread, before the page's first request: the answers read ahead for it.
    void use_prefetch(std::shared_ptr<commands::Prefetch> prefetch) { prefetch_ = std::move(prefetch); }
    // Any thread.
    std::expected<void, std::string> emit(std::string_view event,
                                          const mail_core::json::Value& payload) override;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitWebView* view_ = nullptr; // main thread only; the window owns it
    std::weak_ptr<const App> app_;
    std::shared_ptr<commands::Prefetch> prefetch_; // main thread only
};

} // namespace tovik_mail_desktop_lib
