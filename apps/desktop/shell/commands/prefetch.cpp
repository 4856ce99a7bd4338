// The first screen's answers read ahead: each ask is dispatched through the command table on a pool
// thread with the store's change count taken before and after, and kept with that count until the
// page asks for it once.
#include "commands/prefetch.hpp"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>

namespace tovik_mail_desktop_lib::commands {

namespace {

namespace json = mail_core::json;

// The same JSON value, whatever the order of the objects' keys.
bool same_value(const json::Value& a, const json::Value& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_value(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

bool runs_inline(std::string_view name) {
    for (const auto& c : table())
        if (c.name == name) return c.runs == Runs::in_line;
    return false;
}

bool asks_for(const Ask& ask, const Request& request) {
    if (ask.command != request.command) return false;
    const auto* args = std::get_if<json::Value>(&request.arguments);
    return args != nullptr && same_value(ask.arguments, *args);
}

json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    return v ? std::move(*v) : json::Value::object();
}

} // namespace

std::vector<Ask> first_screen() {
    // The page's first list: the unified Inbox, every message, no search, conversations on and the
    // Focused/Other split off until the settings have loaded, one page of 50 rows.
    return {
        {"list_accounts", json::Value::object()},
        {"list_messages",
         parsed(R"({"query":{"accountId":null,"folderId":null,"role":"inbox","filter":"all","search":null,)"
                R"("focus":null,"offset":0,"limit":50},"threads":true})")},
    };
}

Prefetch::Prefetch(std::function<std::uint64_t()> changes) : changes_(std::move(changes)) {}

void Prefetch::start(const asio::any_io_executor& executor, AppHandle app, std::vector<Ask> asks) {
    for (auto& ask : asks) {
        auto entry = std::make_shared<Entry>();
        entry->ask = std::move(ask);
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        asio::post(executor, [self = shared_from_this(), entry, app] { self->run(entry, app); });
    }
}

void Prefetch::run(const std::shared_ptr<Entry>& entry, const AppHandle& app) {
    std::optional<Answer> answer;
    const std::uint64_t before = changes_();
    Request request{entry->ask.command, entry->ask.arguments, [&answer](Answer a) { answer = std::move(a); },
                    app};
    // An inline command answers before dispatch returns; a task would answer into this frame later.
    if (runs_inline(entry->ask.command)) dispatch(std::move(request));
    const std::uint64_t after = changes_();

    std::optional<Request> waiting;
    {
        std::lock_guard lock(mutex_);
        entry->ran = true;
        entry->answer = std::move(answer);
        // Only a value is kept: an error or a refusal may say something of this moment alone (the state
        // not yet registered, a locked database) that no write would change.
        entry->held =
            entry->answer.has_value() && entry->answer->kind == Answer::Kind::value && before == after;
        entry->changes = after;
        waiting = std::exchange(entry->waiting, std::nullopt);
    }
    if (!waiting) return;
    if (still_true(*entry)) {
        waiting->respond(*entry->answer);
        return;
    }
    auto respond = waiting->respond;
    if (!dispatch(std::move(*waiting))) respond(refusal(unknown_command(entry->ask.command)));
}

bool Prefetch::still_true(const Entry& entry) const {
    return entry.held && changes_() == entry.changes;
}

bool Prefetch::serve(Request& request) {
    std::shared_ptr<Entry> entry;
    std::function<void()> taken;
    bool waits = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const auto& e) { return asks_for(e->ask, request); });
        if (it == entries_.end()) return false;
        entry = *it;
        entries_.erase(it); // given at most once
        if (entries_.empty()) taken = std::exchange(taken_, nullptr);
        if (!entry->ran) {
            entry->waiting = std::move(request);
            waits = true;
        }
    }
    bool served = true;
    if (!waits) {
        served = still_true(*entry);
        if (served) request.respond(*entry->answer);
    }
    if (taken) taken();
    return served;
}

void Prefetch::when_taken(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!entries_.empty()) {
            taken_ = std::move(then);
            return;
        }
    }
    then();
}

} // namespace tovik_mail_desktop_lib::commands
