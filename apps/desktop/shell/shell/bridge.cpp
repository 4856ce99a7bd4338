/*
 * Carries commands from the interface's page to the program, and answers and events back. The
 * page's invoke sends an id and a JSON text over a message port to a script in a separate world,
 * which posts the text to handle; that checks the page's origin, parses the text and passes a
 * request on. The answer returns on the main thread as JSON text, and the page finds the waiting
 * promise by its id. Events go from emit through __tovikDeliver and the same port to the
 * listeners, and those that come before the port is taken are queued. attach has to run before the
 * page loads, because both scripts act at document start.
 */
#include "shell/bridge.hpp"

#include <utility>

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "shell/urls.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib {

namespace {

// The same name is written out in WORLD_SCRIPT and in the signal detail in attach, so all three
// must change together.
constexpr const char* HANDLER = "tovik";

// In the bridge's own script world of the top frame, where the message handler lives: no script of
// the page or of any frame runs there. It takes the one port that the page's half offers while no
// frame exists yet, and carries the page's requests to the handler and the events back.
constexpr const char* WORLD_SCRIPT = R"JS((() => {
  if (window.top !== window || window.__tovikDeliver) return
  const post = window.webkit.messageHandlers.tovik
  let port = null
  const early = []
  const take = (offer) => {
    if (port !== null || !offer.ports || offer.ports.length !== 1) return
    offer.preventDefault()
    port = offer.ports[0]
    document.removeEventListener('tovik-bridge-port', take, true)
    port.onmessage = (message) => {
      const { id, text } = message.data
      post.postMessage(String(text)).then(
        (reply) => port.postMessage({ id, reply }),
        () => port.postMessage({ id, reply: JSON.stringify({ ok: false, error: 'the bridge is closed' }) }))
    }
    for (const event of early.splice(0)) port.postMessage(event)
  }
  document.addEventListener('tovik-bridge-port', take, true)
  Object.defineProperty(window, '__tovikDeliver', {
    value: (event, payload) => (port ? port.postMessage({ event, payload }) : early.push({ event, payload })),
  })
  document.dispatchEvent(new Event('tovik-bridge-ready'))
})())JS";

// In the page's own world of the top frame, at document start, before any of the page's scripts
// and before any frame exists. `window.__TOVIK_BRIDGE__` gives the bridge once, to the interface's
// entry script, and is gone after that: a frame made later finds no object to call and no port. The
// intrinsics it uses are taken now, so that nothing a frame could later put on the page's prototypes
// sees the port.
constexpr const char* PAGE_SCRIPT_HEAD = R"JS((() => {
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__TOVIK_BRIDGE__')) return
  const apply = Reflect.apply
  const send = MessagePort.prototype.postMessage
  const dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get
  const dispatch = EventTarget.prototype.dispatchEvent
  const unlisten = EventTarget.prototype.removeEventListener
  const stringify = JSON.stringify
  const parse = JSON.parse
  const { port1, port2 } = new MessageChannel()
  const waiting = new Map()
  const listeners = new Map()
  let next = 0
  let intercept = null
  const deliver = (event, payload) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try { entry.handler(payload) } catch (error) { console.error(error) }
    }
  }
  port1.onmessage = (message) => {
    const data = apply(dataOf, message, [])
    if (data === null || typeof data !== 'object') return
    if (typeof data.event === 'string') return deliver(data.event, data.payload)
    const entry = waiting.get(data.id)
    if (!entry) return
    waiting.delete(data.id)
    let reply
    try { reply = parse(data.reply) } catch { return entry.reject('the bridge reply is unreadable') }
    if (reply.ok) entry.resolve(reply.value)
    else entry.reject(reply.error)
  }
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const answered = intercept ? intercept(command, args ?? {}) : undefined
    if (answered !== undefined) return resolve(answered)
    const id = ++next
    waiting.set(id, { resolve, reject })
    apply(send, port1, [{ id, text: stringify({ command, args: args ?? {} }) }])
  })
  const listen = (event, handler) => {
    let set = listeners.get(event)
    if (!set) listeners.set(event, (set = new Set()))
    const entry = { handler }
    set.add(entry)
    return () => { set.delete(entry) }
  }
  const bridge = Object.freeze({ invoke, listen })
  const offer = () => {
    const taken = !apply(dispatch, document, [new MessageEvent('tovik-bridge-port', { ports: [port2], cancelable: true })])
    if (taken) apply(unlisten, document, ['tovik-bridge-ready', offer, true])
  }
  document.addEventListener('tovik-bridge-ready', offer, true)
  offer()
  let given = false
  Object.defineProperty(window, '__TOVIK_BRIDGE__', {
    configurable: true,
    get() {
      if (given) return undefined
      given = true
      Reflect.deleteProperty(window, '__TOVIK_BRIDGE__')
      return bridge
    },
  })
)JS";
// Closes the function that PAGE_SCRIPT_HEAD opens. Text placed between the two runs inside that
// function and can reach its locals, such as `intercept` and `deliver`.
constexpr const char* PAGE_SCRIPT_TAIL = R"JS(
})())JS";

constexpr std::string_view ELSEWHERE = "the bridge answers only the interface's own pages";
constexpr std::string_view UNREADABLE = "the bridge message is not {command, args}";

// Gives the function a heap object that can travel through GLib as a plain pointer.
struct Job {
    std::function<void()> run;
};

} // namespace

// The bodies of values, errors and refusals are inserted as they are, so they must already be
// JSON: a value body of [1,2] gives {"ok":true,"value":[1,2]}. Bytes become a base64 string, which
// needs no escaping inside the quotes. The doubled braces are fmt's escape for single ones.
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

// GLib calls the job directly when the caller already owns the main context and queues it
// otherwise. The job may therefore have finished before this returns, and a caller must not hold a
// lock that the job needs.
void on_main_thread(std::function<void()> job) {
    auto owned = std::make_unique<Job>(Job{std::move(job)});
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<Job*>(data)->run();
            // Runs the job once; without this the source would stay and call it again.
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { delete static_cast<Job*>(data); });
}

void Bridge::attach(WebKitWebView* view, std::weak_ptr<const App> app, std::string_view test_surface) {
    view_ = view;
    // GLib sets view_ to null when the view goes away, which is what the null checks in handle and
    // emit rely on.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
    app_ = std::move(app);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // Both scripts are limited to pages of the interface's own scheme and host, so a document from
    // elsewhere gets neither half of the bridge.
    const std::string own = fmt::format("{}://{}/*", APP_SCHEME, APP_HOST);
    const char* allow[] = {own.c_str(), nullptr};
    const std::string world(WORLD);
    WebKitUserScript* in_world = webkit_user_script_new_for_world(
        WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(content, in_world);
    webkit_user_script_unref(in_world);
    // The two scripts may start in either order. The page's half offers its port at once and again
    // on 'tovik-bridge-ready', and the other half sends that event once it listens; the offer
    // counts as taken when preventDefault was called on it.
    const std::string page = fmt::format("{}{}{}", PAGE_SCRIPT_HEAD, test_surface, PAGE_SCRIPT_TAIL);
    WebKitUserScript* in_page =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, in_page);
    webkit_user_script_unref(in_page);
    // Registered in the bridge's world only: no script of the page's own world, in the top frame or
    // in any frame, finds `window.webkit.messageHandlers.tovik`.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, world.c_str());
    // The signal carries a bare pointer to this Bridge, so the Bridge must stay alive for as long
    // as the content manager can emit it.
    g_signal_connect(content, "script-message-with-reply-received::tovik", G_CALLBACK(&Bridge::on_message),
                     this);
}

// A static function, because the GLib signal needs a plain function; the object comes back through
// the user data.
gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    // Tells WebKit that the message is taken care of, even when the reply is sent only later.
    return TRUE;
}

// Every path has to end in a reply, refusals included, or the page's promise would stay pending.
void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    // A string value must be created in a JavaScript context, so the original message is passed
    // along to supply one.
    auto send = [](WebKitScriptMessageReply* r, JSCValue* like, const std::string& text) {
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(like), text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
    };
    // Checked for each message, because the view may have moved to another address since the
    // scripts were added.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_own_origin(uri)) {
        send(reply, message, reply_text(commands::refusal(ELSEWHERE)));
        return;
    }
    // A strong reference for the length of this call, also handed to the request. If the app is
    // already gone, the message is refused below.
    auto app = app_.lock();
    std::optional<mail_core::json::Value> parsed;
    if (jsc_value_is_string(message)) {
        char* raw = jsc_value_to_string(message);
        auto p = mail_core::json::parse(raw);
        g_free(raw);
        // The text must be an object with a string "command"; the type is tested first, so the
        // conversion to a string further down cannot fail.
        if (p && p->is_object() && p->contains("command") && (*p)["command"].is_string())
            parsed = std::move(*p);
    }
    if (!parsed || !app) {
        send(reply, message, reply_text(commands::refusal(UNREADABLE)));
        return;
    }
    std::string name = (*parsed)["command"].get<std::string>();
    // A message without "args" is treated as one with an empty object, so a command receives a
    // value in either case.
    mail_core::json::Value args =
        parsed->contains("args") ? (*parsed)["args"] : mail_core::json::Value::object();

    // The reply and a value of its context are kept until the answer comes, from whichever thread.
    webkit_script_message_reply_ref(reply);
    // Both objects are borrowed from the signal and could be freed once it returns. These
    // references are released after the answer has been sent.
    g_object_ref(message);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCValue* like;
    };
    auto pending = std::make_shared<Pending>(Pending{reply, message});
    // To be called once for each request, from whichever thread: each call releases the references
    // taken above, which were taken only once. The app is captured weakly, so a command that is
    // still running does not keep it alive through this function.
    auto respond = [pending, send, weak = app_](commands::Answer answer) {
        // The reply text is built on the calling thread, while the WebKit and JavaScript objects
        // are touched only in the job on the main thread.
        on_main_thread([pending, send, weak, text = reply_text(answer)] {
            send(pending->reply, pending->like, text);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->like);
            // What the request read or built is garbage now; given back once the page has gone quiet.
            if (auto held = weak.lock())
                if (auto state = held->state()) state->idle.settled();
        });
    };
    // `name` is copied into the request, since it is still needed for the refusal after the
    // request has been moved away.
    commands::Request request{name, std::move(args), respond, app};
    // The prefetch gets the first look; when serve returns true, the request is not dispatched a
    // second time.
    if (prefetch_ && prefetch_->serve(request)) return;
    // A false result means that no command took the request, so the refusal is sent from here and
    // the page still gets its answer.
    if (!commands::dispatch(std::move(request))) respond(commands::refusal(commands::unknown_command(name)));
}

// Can be called from another thread, as the view is touched only in the job on the main thread.
// The Bridge must be owned by a shared_ptr, because the job holds a reference to it until it has
// run.
std::expected<void, std::string> Bridge::emit(std::string_view event, const mail_core::json::Value& payload) {
    // Both values are written as JSON, which quotes and escapes them for the script: event "mail"
    // with payload {"n":1} ends in window.__tovikDeliver("mail", {"n":1}). The test in front makes
    // it a no-op in a document where the world script has not run.
    const std::string script =
        fmt::format("window.__tovikDeliver && window.__tovikDeliver({}, {})",
                    mail_core::json::write(mail_core::json::value(event)), mail_core::json::write(payload));
    on_main_thread([self = shared_from_this(), script] {
        // The view and its address are looked at when the job runs, as either may have changed
        // since emit was called. An event for a view that is gone or shows another origin is
        // dropped.
        if (self->view_ == nullptr) return;
        const char* uri = webkit_web_view_get_uri(self->view_);
        if (uri == nullptr || !is_own_origin(uri)) return;
        const std::string world(WORLD);
        // Evaluated in the bridge's own world, where __tovikDeliver is defined; in the page's
        // world the name would not be found. No callback is given, so a script error is not
        // reported back.
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, world.c_str(), nullptr, nullptr,
                                            nullptr, nullptr);
    });
    // Success means that the event was handed to the main thread, not that a listener received it.
    return {};
}

} // namespace tovik_mail_desktop_lib
