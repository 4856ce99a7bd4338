// The command bridge between the page and the back end. A script injected at document start into the
// top frame of the interface's own pages puts `window.__TOVIK_BRIDGE__` on the page; its `invoke`
// posts {command, args} to a script-message handler with reply, which hands the request to the
// command dispatcher and answers the page's promise once. Events go the other way by evaluating a
// call of the page's listeners in the main frame. While the main frame shows anything but the
// interface's own pages, commands are refused and events are not delivered.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "events/events.hpp"

namespace tovik_mail_desktop_lib {

// The reply text the page's script reads: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string reply_text(const commands::Answer& answer);

// Queues `job` to run on the main thread (the default main context), in order; any thread.
void on_main_thread(std::function<void()> job);

class Bridge final : public events::Sink, public std::enable_shared_from_this<Bridge> {
public:
    // Main thread only: the user script and the message handler on the view's content manager.
    void attach(WebKitWebView* view, std::weak_ptr<const App> app);
    // Any thread.
    std::expected<void, std::string> emit(std::string_view event,
                                          const mail_core::json::Value& payload) override;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitWebView* view_ = nullptr; // main thread only; the window owns it
    std::weak_ptr<const App> app_;
};

} // namespace tovik_mail_desktop_lib
