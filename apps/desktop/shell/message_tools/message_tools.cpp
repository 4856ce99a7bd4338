// Saving a whole message as .eml (through the same save routine as one attachment), showing its
// source, and the print command this build refuses.
#include "message_tools/message_tools.hpp"

#include <vector>

#include "attachments/attachments.hpp"
#include "mail_core/message.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"
#include "state/app_state.hpp"
#include "sync/body_now.hpp"

namespace tovik_mail_desktop_lib::message_tools {

namespace text = mail_core::text;
namespace utf8 = mail_core::utf8;

namespace {

// Each of these becomes a space in eml_name. All are ASCII, so replacing them byte by byte cannot
// damage a multi-byte UTF-8 character.
constexpr std::string_view REPLACED = "?*:\"<>/\\|";

// The words of `s` (split at runs of Unicode white space) joined by single spaces.
std::string collapse_spaces(std::string_view s) {
    std::string out;
    // A gap is only remembered, and written when the next word begins. Leading space sets none
    // because the output is still empty, and trailing space is never written: " a  b " becomes "a
    // b".
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode_at(s, i);
        const auto piece = s.substr(i, d.length);
        i += d.length;
        // Ill-formed bytes are not treated as space; they are copied unchanged.
        if (d.valid && text::is_white_space(d.scalar)) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += piece;
    }
    return out;
}

bool blank(std::string_view s) {
    return text::trim(s).empty();
}

} // namespace

// Trims and cuts the subject before replacing and collapsing, so the limit applies to the
// characters as received. "Re: Plan?" becomes "Re  Plan " and then "Re Plan" before safe_file_name
// sees it.
std::string eml_name(std::string_view subject) {
    std::string cut(text::take_chars(text::trim(subject), MAX_NAME_CHARS));
    for (auto& c : cut)
        if (REPLACED.find(c) != std::string_view::npos) c = ' ';
    auto name = mail_core::message::safe_file_name(collapse_spaces(cut));
    // A subject that leaves nothing usable is saved as "message.eml"; so is one that comes out as
    // exactly "attachment".
    if (name == "attachment" || blank(name)) name = "message";
    return name + ".eml";
}

std::string source_text(std::string_view raw) {
    // substr stops at the end of a shorter source. One of exactly MAX_SOURCE_BYTES is shown whole
    // and gets no note.
    auto out = utf8::decode_lossy(raw.substr(0, MAX_SOURCE_BYTES));
    if (raw.size() > MAX_SOURCE_BYTES) out += SOURCE_CUT_NOTE;
    return out;
}

asio::awaitable<std::expected<std::optional<std::string>, AppError>>
save_message(AppHandle app, StatePtr state, std::string message_id) {
    auto raw = co_await sync::body_now(state, message_id);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto stored = state->store->get_message(message_id);
    if (!stored) co_return std::unexpected(AppError::from(stored.error()));
    // Takes the size while the source is still here; the next statement moves the bytes into the
    // save routine.
    mail_core::message::AttachmentInfo record{eml_name(stored->item.subject), "message/rfc822", raw->size()};
    co_return co_await attachments::save(app, std::move(*raw), std::move(record));
}

asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id) {
    auto raw = co_await sync::body_now(state, message_id);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    co_return source_text(*raw);
}

// Both paths end in an error: the size is tested first, so an oversized page gets its own
// sentence, and everything else is told to print from the window.
std::expected<void, AppError> print_html(std::string html, std::string) {
    if (html.size() > MAX_PRINT_BYTES)
        return std::unexpected(AppError::invalid("This message is too large to print."));
    return std::unexpected(AppError::invalid("Printing is done from the window on this device."));
}

} // namespace tovik_mail_desktop_lib::message_tools
