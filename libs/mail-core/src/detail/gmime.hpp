// What the message reader uses of GMime, behind owning handles: parsing, header lookup, part contents
// and their charsets, attached messages' raw text, and address lists read one entry at a time. GMime
// parses a copy of the message (see mime_guard); positions in the copy and the original agree, and
// every value that must be exact (raw header values, contents) is taken from the original. Calls GMime.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_core::detail::gmime {

struct Unref {
    void operator()(void* object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};

template <class T>
using Ptr = std::unique_ptr<T, Unref>;

struct Document {
    std::string_view raw;      // the message as received
    Ptr<GMimeStream> stream;   // GMime's copy, which the part contents point into
    Ptr<GMimeMessage> message; // never null
};

// GMime's default settings, on a copy of `raw` with the `blanks` ranges written as spaces; nullopt
// when it finds no message at all.
std::optional<Document> parse(std::string_view raw,
                              std::span<const std::pair<std::size_t, std::size_t>> blanks);

// The header of that name (ASCII case ignored) that comes last in `object`'s own header list.
GMimeHeader* last_header(GMimeObject* object, std::string_view name);
// A header's raw value exactly as the message bytes hold it: from after the colon to the end of its
// last folded line, that line break excluded.
std::string raw_value(const Document& doc, GMimeHeader* header);

// A leaf part's contents with the transfer encoding undone; with `max_encoded`, only the contents of
// that many encoded bytes from the start (a prefix of the whole), and `*cut` tells whether any was left.
std::string decoded_content(const Document& doc, GMimePart* part, std::size_t max_encoded = SIZE_MAX,
                            bool* cut = nullptr);
// Text in `charset` (none: UTF-8) as valid UTF-8; what cannot be converted becomes U+FFFD.
std::string to_utf8(std::string bytes, const char* charset);

// The raw text of an attached message: from the end of its part's header block to the next line
// that begins a boundary of an enclosing multipart (or the end of the message). `top` says that the
// part is the message's own body, whose header block is the message's.
std::string attached_message_text(const Document& doc, GMimeObject* part, bool top,
                                  std::span<const std::string> boundaries);

struct Address {
    std::optional<std::string> name;
    std::string address;
};

// The mailboxes of an address header's raw value, group members in place of their group. The value
// is split into entries first; each entry up to `max_entry_bytes` is parsed on its own.
std::vector<Address> addresses(std::string_view raw_value, std::size_t max_entry_bytes);

// The message identifiers of In-Reply-To or References: every <...>, or the value itself when it is a
// single word without angle brackets.
std::vector<std::string_view> identifiers(std::string_view raw_value);

} // namespace mail_core::detail::gmime
