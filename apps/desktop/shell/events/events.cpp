// The interface events: payloads built in memory and handed to the application's sink.
#include "events/events.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "mail_core/text.hpp"
#include "outbox/dto.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::events {

namespace json = mail_core::json;

void emit(const App& app, std::string_view event, const json::Value& payload) {
    // A refused event is dropped after the line on standard error: nothing is retried, and the
    // caller isn't told.
    if (auto sent = app.sink().emit(event, payload); !sent)
        fmt::print(stderr, "couldn't emit {}: {}\n", event, sent.error());
}

void sync_status(const App& app, std::string_view account_id, std::string_view state,
                 std::optional<std::string_view> message) {
    json::Value p = json::Value::object();
    p["accountId"] = std::string(account_id);
    // The match is exact, so a time is written for "idle" alone. It is the moment of this call,
    // not a time read from the account.
    p["lastSyncedAt"] = state == "idle" ? json::Value(state::now()) : json::Value(nullptr);
    p["message"] = message ? json::Value(std::string(*message)) : json::Value(nullptr);
    p["state"] = std::string(state);
    emit(app, SYNC_STATUS, p);
}

void changed(const App& app, std::string_view account_id, const std::vector<std::string>& folder_ids) {
    json::Value p = json::Value::object();
    p["accountId"] = std::string(account_id);
    // The list may be empty: finish() in folders/commands.cpp passes none after a folder was
    // created, renamed or deleted.
    p["folderIds"] = json::value(folder_ids);
    emit(app, CHANGED, p);
}

namespace {

// Whitespace alone counts as no text. Only the test trims; callers go on to use the string as it
// was stored.
bool has_text(std::string_view s) {
    return !mail_core::text::trim(s).empty();
}

struct Notice {
    std::string title;
    std::string body;
    std::optional<std::string> message_id; // the one message it tells of
};

// Looks the message up in the store instead of being handed it, so it must be stored, unread and
// in the Inbox by the time new_mail() runs. Otherwise the notice falls back to the account's title
// and "1 new message".
Notice one_new_message(state::AppState& state, const mail_store::accounts::Account& account,
                       std::string account_title) {
    mail_store::messages::ListQuery newest;
    newest.account_id = account.id;
    newest.role = mail_core::folders::FolderRole::inbox;
    newest.filter = mail_store::messages::ListFilter::unread;
    newest.limit = 1;
    auto page = state.store->list_messages(newest);
    if (!page)
        fmt::print(stderr, "couldn't read new mail for the notification: {}\n", page.error().message());
    // Serves both a failed read, already reported above, and an empty page. Without a message id,
    // a click opens the Inbox.
    if (!page || page->items.empty()) return {std::move(account_title), "1 new message", std::nullopt};
    const auto& item = page->items.front();
    // The account's title stays only when the message has no sender. A sender's name replaces it,
    // and a missing or blank name gives way to the sender's address.
    std::string title = std::move(account_title);
    if (item.from && item.from->name && has_text(*item.from->name))
        title = *item.from->name;
    else if (item.from)
        title = item.from->address;
    return {std::move(title), has_text(item.subject) ? item.subject : "(no subject)", item.id};
}

} // namespace

void new_mail(const App& app, state::AppState& state, const mail_store::accounts::Account& account,
              std::uint32_t count) {
    json::Value p = json::Value::object();
    p["accountId"] = account.id;
    p["count"] = count;
    emit(app, NEW_MAIL, p);

    // The event has gone out by now, so settings that can't be read, or notifications turned off,
    // cost only the desktop notice.
    auto settings = settings::load(state);
    if (!settings || !settings->notifications) return;
    std::string account_title = has_text(account.display_name) ? account.display_name : account.email;
    // Only the chosen arm is evaluated, so account_title is moved from once. A count of 3 gives "3
    // new messages" and no message id, since no single message stands for them.
    const Notice notice =
        count == 1 ? one_new_message(state, account, std::move(account_title))
                   : Notice{std::move(account_title), fmt::format("{} new messages", count), std::nullopt};
    notify_new_mail(app, notice.title, notice.body, account.id, notice.message_id);
}

void outbox_changed(const App& app, state::AppState& state) {
    auto entries = state.store->list_outbox();
    if (!entries) {
        fmt::print(stderr, "couldn't list outbox: {}\n", entries.error().message());
        return;
    }
    json::Value list = json::Value::array();
    // The interface gets the full list each time, not a difference, so an empty outbox is sent as
    // an empty array.
    for (const auto& entry : *entries) list.push_back(to_json_value(outbox::dto(entry)));
    json::Value p = json::Value::object();
    p["entries"] = std::move(list);
    emit(app, OUTBOX_CHANGED, p);
}

void accounts_changed(const App& app) {
    emit(app, ACCOUNTS_CHANGED, json::Value::object());
}

std::optional<std::string> store_app_id() {
    return std::nullopt;
}

bool running_from_store() {
    // Derived from store_app_id() so that the two can't disagree; while that returns none, this is
    // false.
    return store_app_id().has_value();
}

} // namespace tovik_mail_desktop_lib::events
