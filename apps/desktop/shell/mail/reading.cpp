// The reading commands: thin over the store, except the body preview's size check and the link rule.
#include "mail/reading.hpp"

#include <mutex>
#include <utility>

#include "contacts/suggestions.hpp"
#include "mail_core/formatting.hpp"
#include "mail_core/text.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::mail {
namespace {

// Carries a store result over to the command's result type: the value is moved out, a store error
// becomes an AppError.
template <class T>
std::expected<T, AppError> converted(mail_store::Result<T> r) {
    if (!r) return std::unexpected(AppError::from(r.error()));
    return std::move(*r);
}

// Below U+0020, U+007F, and U+0080..U+009F (C2 80..C2 9F in UTF-8).
bool has_control(std::string_view text) {
    // Works on bytes, not characters: C2 85 (U+0085) is caught by looking one byte ahead, while C2
    // A0, the no-break space, passes. A C2 as the last byte has nothing after it to judge and
    // passes too.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Guards registered_opener, which one thread may set while another opens a link.
std::mutex opener_mutex;
LinkOpener registered_opener;

} // namespace

std::expected<mail_store::messages::MessagePage, AppError>
list_messages(StatePtr state, mail_store::messages::ListQuery query, std::optional<bool> threads) {
    if (threads.value_or(false)) return converted(state->store->list_threads(query));
    return converted(state->store->list_messages(query));
}

std::expected<std::vector<mail_store::messages::MessageListItem>, AppError> get_thread(StatePtr state,
                                                                                       std::string id) {
    return converted(state->store->get_thread(id));
}

std::expected<std::vector<mail_store::folders::Folder>, AppError> list_folders(StatePtr state,
                                                                               std::string account_id) {
    return converted(state->store->list_folders(account_id));
}

std::expected<std::string, AppError> preview_body(std::string body) {
    // Counts bytes, not characters; a body of exactly 2,097,152 bytes is still accepted. The check
    // comes before the formatting, so an oversized body costs no work.
    if (body.size() > PREVIEW_LIMIT)
        return std::unexpected(AppError::invalid("This message is too long to preview."));
    return mail_core::formatting::html_document(body);
}

std::expected<std::vector<mail_core::message::Mailbox>, AppError> suggest_recipients(StatePtr state,
                                                                                     std::string query) {
    return contacts::suggestions(state, query, SUGGESTION_LIMIT);
}

std::optional<std::string> openable_link(std::string_view url) {
    // Tested on the text before trimming: a link followed by a line break is refused, although
    // trimming could have removed the break.
    if (has_control(url)) return std::nullopt;
    const auto trimmed = mail_core::text::trim(url);
    std::string lower(trimmed);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The web schemes need both slashes, so "https:example.org" is refused; "mailto:" needs just
    // its colon.
    for (std::string_view scheme : {"https://", "http://", "mailto:"})
        if (lower.starts_with(scheme)) return std::string(trimmed);
    return std::nullopt;
}

void use_link_opener(LinkOpener open) {
    std::lock_guard lock(opener_mutex);
    registered_opener = std::move(open);
}

std::expected<void, AppError> open_external(AppHandle, std::string url) {
    const auto link = openable_link(url);
    if (!link) return std::unexpected(AppError::invalid(std::string(NOT_A_LINK)));
    // The opener is copied under the lock and called after its release. A slow program start then
    // blocks nobody, and an opener that itself calls use_link_opener cannot deadlock.
    LinkOpener open;
    {
        std::lock_guard lock(opener_mutex);
        open = registered_opener;
    }
    // Calling an empty std::function would throw, so a missing opener is turned into an error
    // first.
    if (!open) return std::unexpected(AppError::internal("The desktop has no program for links."));
    // Passes on the trimmed link, not the text as received.
    if (auto opened = open(*link); !opened) return std::unexpected(AppError::internal(opened.error()));
    return {};
}

std::expected<void, AppError> sync_now(StatePtr state, std::optional<std::string> account_id) {
    if (account_id)
        state->wake_sync(*account_id);
    else
        state->wake_sync(std::nullopt);
    state->outbox_wake->give();
    return {};
}

} // namespace tovik_mail_desktop_lib::mail
