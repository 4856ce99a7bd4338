#include "shell/bridge.hpp"

#include <utility>

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "shell/urls.hpp"

namespace tovik_mail_desktop_lib {

namespace {

constexpr const char* HANDLER = "tovik";

// Frozen so that nothing else on the page can swap the object the interface talks to.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  if (window.top !== window || window.__TOVIK_BRIDGE__) return
  const post = window.webkit.messageHandlers.tovik
  const listeners = new Map()
  const bridge = Object.freeze({
    invoke(command, args) {
      return post.postMessage(JSON.stringify({ command, args: args ?? {} })).then((text) => {
        const reply = JSON.parse(text)
        if (reply.ok) return reply.value
        throw reply.error
      })
    },
    listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      const entry = { handler }
      set.add(entry)
      return () => { set.delete(entry) }
    },
  })
  const deliver = (event, payload) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try { entry.handler(payload) } catch (error) { console.error(error) }
    }
  }
  Object.defineProperty(window, '__TOVIK_BRIDGE__', { value: bridge })
  Object.defineProperty(window, '__TOVIK_DELIVER__', { value: deliver })
})())JS";

constexpr std::string_view ELSEWHERE = "the bridge answers only the interface's own pages";
constexpr std::string_view UNREADABLE = "the bridge message is not {command, args}";

struct Job {
    std::function<void()> run;
};

} // namespace

std::string reply_text(const commands::Answer& answer) {
    using Kind = commands::Answer::Kind;
    switch (answer.kind) {
    case Kind::value:
        return fmt::format(R"({{"ok":true,"value":{}}})", answer.body);
    case Kind::bytes:
        return fmt::format(R"({{"ok":true,"value":"{}"}})", mail_core::base64::encode(answer.body));
    case Kind::error:
    case Kind::refusal:
        break;
    }
    return fmt::format(R"({{"ok":false,"error":{}}})", answer.body);
}

void on_main_thread(std::function<void()> job) {
    auto owned = std::make_unique<Job>(Job{std::move(job)});
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<Job*>(data)->run();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { delete static_cast<Job*>(data); });
}

void Bridge::attach(WebKitWebView* view, std::weak_ptr<const App> app) {
    view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
    app_ = std::move(app);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string own = fmt::format("{}://{}/*", APP_SCHEME, APP_HOST);
    const char* allow[] = {own.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tovik", G_CALLBACK(&Bridge::on_message),
                     this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto send = [](WebKitScriptMessageReply* r, JSCValue* like, const std::string& text) {
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(like), text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
    };
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_own_origin(uri)) {
        send(reply, message, reply_text(commands::refusal(ELSEWHERE)));
        return;
    }
    auto app = app_.lock();
    std::optional<mail_core::json::Value> parsed;
    if (jsc_value_is_string(message)) {
        char* raw = jsc_value_to_string(message);
        auto p = mail_core::json::parse(raw);
        g_free(raw);
        if (p && p->is_object() && p->contains("command") && (*p)["command"].is_string())
            parsed = std::move(*p);
    }
    if (!parsed || !app) {
        send(reply, message, reply_text(commands::refusal(UNREADABLE)));
        return;
    }
    std::string name = (*parsed)["command"].get<std::string>();
    mail_core::json::Value args =
        parsed->contains("args") ? (*parsed)["args"] : mail_core::json::Value::object();

    // The reply and a value of its context are kept until the answer comes, from whichever thread.
    webkit_script_message_reply_ref(reply);
    g_object_ref(message);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCValue* like;
    };
    auto pending = std::make_shared<Pending>(Pending{reply, message});
    auto respond = [pending, send](commands::Answer answer) {
        on_main_thread([pending, send, text = reply_text(answer)] {
            send(pending->reply, pending->like, text);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->like);
        });
    };
    commands::Request request{name, std::move(args), respond, app};
    if (!commands::dispatch(std::move(request))) respond(commands::refusal(commands::unknown_command(name)));
}

std::expected<void, std::string> Bridge::emit(std::string_view event, const mail_core::json::Value& payload) {
    const std::string script =
        fmt::format("window.__TOVIK_DELIVER__ && window.__TOVIK_DELIVER__({}, {})",
                    mail_core::json::write(mail_core::json::value(event)), mail_core::json::write(payload));
    on_main_thread([self = shared_from_this(), script] {
        if (self->view_ == nullptr) return;
        const char* uri = webkit_web_view_get_uri(self->view_);
        if (uri == nullptr || !is_own_origin(uri)) return;
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
    return {};
}

} // namespace tovik_mail_desktop_lib
