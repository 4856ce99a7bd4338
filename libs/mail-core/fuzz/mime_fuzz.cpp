// Fuzzes the message reader: any bytes give a summary, a body and attachments, or an error; never a
// crash or a hang. The three entry points must agree with each other, and their texts must be valid
// UTF-8 with display-safe names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail_core/message.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace {

// Aborts instead of using assert, so a failed check still stops the run when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

void check_text(std::string_view s) {
    check(mail_core::utf8::is_valid(s));
}

// Cleaning must be idempotent: text that has already been made display-safe has to come back
// unchanged from a second pass.
void check_safe(std::string_view s) {
    check_text(s);
    check(mail_core::message::display_safe(s) == s);
}

void check_mailboxes(const std::vector<mail_core::message::Mailbox>& list) {
    for (const auto& m : list) {
        check(!m.address.empty());
        check_safe(m.address);
        // A missing display name is expressed by an absent value, so a name that is present but
        // empty fails.
        if (m.name) {
            check(!m.name->empty());
            check_safe(*m.name);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mail_core::message;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto s = parse_summary(raw);
    const auto b = parse_body(raw);
    check(s.has_value() == b.has_value());
    // Both parsers have failed here, since the check above made them agree. They must give the
    // same error, and attachment_bytes must fail too, even for index 0.
    if (!s) {
        check(s.error() == b.error());
        check(!attachment_bytes(raw, 0).has_value());
        return 0;
    }
    check_safe(s->subject);
    if (s->message_id) check_safe(*s->message_id);
    // The single sender is wrapped in a one-element list so that it meets the same rules as the
    // recipients.
    if (s->from) check_mailboxes({*s->from});
    check_mailboxes(s->to);
    check_mailboxes(s->cc);
    check_mailboxes(s->reply_to);
    check_text(s->preview);
    check(mail_core::text::char_count(s->preview) <= PREVIEW_CHARS);
    for (const auto& r : s->references) check(!r.empty());
    check(s->attachments == b->attachments);
    check(s->has_html == b->html.has_value());
    if (b->html) check_text(*b->html);
    if (b->text) check_text(*b->text);
    if (b->calendar) {
        check_text(*b->calendar);
        check(!b->calendar->empty());
    }
    for (const auto& i : b->inline_images) {
        check(!i.content_id.empty());
        check(i.bytes.size() <= MAX_INLINE_IMAGE_BYTES);
    }
    // Runs one index past the end on purpose: with two attachments, 0 and 1 must give a value,
    // while 2 must still succeed but hold an empty inner value.
    for (std::size_t i = 0; i <= s->attachments.size(); ++i) {
        const auto a = attachment_bytes(raw, i);
        check(a.has_value());
        check(a->has_value() == (i < s->attachments.size()));
        if (*a) {
            check((*a)->info == s->attachments[i]);
            // The size announced in the listing must equal the number of bytes actually handed
            // out.
            check((*a)->bytes.size() == (*a)->info.size);
            check(!(*a)->info.file_name.empty());
        }
    }
    return 0;
}
