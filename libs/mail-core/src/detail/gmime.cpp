// The GMime layer of the message reader (see gmime.hpp).
#include "detail/gmime.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::detail::gmime {
namespace {

// Wraps GMime for the message reader: parse builds the object tree, and the other functions take
// header values, part contents, attached messages, addresses and identifiers from it or from raw
// text. GMime supplies the structure and offsets, while the bytes are preferably cut from doc.raw,
// with GMime's own copy or writer as the fallback. This works because the buffer GMime parses has
// the same length as doc.raw, so an offset in one is valid in the other. Text of any charset
// leaves through to_utf8 as valid UTF-8.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The end of the header block that contains position `from`: just after its empty line, or the end.
std::size_t after_header_block(std::string_view raw, std::size_t from) {
    std::size_t pos = from;
    while (pos < raw.size()) {
        const auto nl = raw.find('\n', pos);
        if (nl == std::string_view::npos) return raw.size();
        const std::size_t next = nl + 1;
        // An empty line is a line break directly followed by LF or CR LF. In "A: 1\n\nHi" the
        // first break is at 4, the next character is LF at 5, and the result is 6, where the body
        // starts.
        if (next < raw.size() && raw[next] == '\n') return next + 1;
        if (next + 1 < raw.size() && raw[next] == '\r' && raw[next + 1] == '\n') return next + 2;
        pos = next;
    }
    return raw.size();
}

std::optional<std::size_t> offset_of(GMimeHeader* h, std::string_view raw) {
    const gint64 at = g_mime_header_get_offset(h);
    // A negative offset means that GMime has no position for the header. That and a position
    // outside the text count as absent, so callers can index `raw` with the result unchecked.
    if (at < 0 || static_cast<std::uint64_t>(at) >= raw.size()) return std::nullopt;
    return static_cast<std::size_t>(at);
}

// The latest header offset in `object`'s header list.
std::optional<std::size_t> last_offset(GMimeObject* object, std::string_view raw) {
    std::optional<std::size_t> best;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int n = list != nullptr ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) {
        const auto at = offset_of(g_mime_header_list_get_header_at(list, i), raw);
        if (at && (!best || *at > *best)) best = at;
    }
    return best;
}

std::string stream_bytes(GMimeStream* stream) {
    // The byte array still belongs to the stream, so its contents are copied out. This works for
    // memory streams only.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                            : std::string();
}

std::string decode(std::string_view encoded, GMimeContentEncoding encoding) {
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::string out(g_mime_encoding_outlen(&state, encoded.size()), '\0');
    std::size_t n = g_mime_encoding_step(&state, encoded.data(), encoded.size(), out.data());
    // Flushing can still emit bytes held back in `state`, so room is made for them behind the `n`
    // bytes already written; resize keeps those. The second resize cuts the string to what was
    // really produced.
    out.resize(n + g_mime_encoding_outlen(&state, 0) + 8);
    n += g_mime_encoding_flush(&state, nullptr, 0, out.data() + n);
    out.resize(n);
    return out;
}

// utf8::decode_lossy, with a fast path for the common case of text that is valid already: ASCII
// runs are skipped eight bytes at a time.
std::string valid_utf8(std::string bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (i + 8 <= bytes.size()) {
            // memcpy reads the eight bytes without requiring alignment. The mask selects the top
            // bit of each byte, which is clear in ASCII, so a zero result clears all eight at once
            // whatever the byte order.
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto d = utf8::decode_at(bytes, i);
        // The first fault hands the whole string to the slow path, not just the rest.
        if (!d.valid) return utf8::decode_lossy(bytes);
        i += d.length;
    }
    return bytes;
}

// ASCII is a subset of UTF-8, so both need only a validity check. The pointer must not be null;
// to_utf8 tests that first.
bool is_utf8_name(const char* charset) {
    const std::string_view c = charset;
    return c.empty() || text::iequals(c, "utf-8") || text::iequals(c, "utf8") ||
           text::iequals(c, "us-ascii") || text::iequals(c, "ascii");
}

} // namespace

std::optional<Document> parse(std::string_view raw,
                              std::span<const std::pair<std::size_t, std::size_t>> blanks) {
    Document doc;
    doc.raw = raw;
    // One copy, which the stream owns; GMime's own constructor from a buffer would copy again.
    GByteArray* copy = g_byte_array_sized_new(static_cast<guint>(raw.size()));
    g_byte_array_append(copy, reinterpret_cast<const guint8*>(raw.data()), static_cast<guint>(raw.size()));
    // Overwrites the half-open ranges in the copy only, hiding them from the parser. Blanks rather
    // than removal keep each later offset equal to its offset in doc.raw. The ranges must lie
    // within `raw`, as they are not checked here.
    for (const auto& [from, to] : blanks) std::fill(copy->data + from, copy->data + to, ' ');
    doc.stream.reset(g_mime_stream_mem_new_with_byte_array(copy));
    Ptr<GMimeParser> parser(g_mime_parser_new_with_stream(doc.stream.get()));
    doc.message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!doc.message) return std::nullopt;
    return doc;
}

GMimeHeader* last_header(GMimeObject* object, std::string_view name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (list == nullptr) return nullptr;
    // Walks backwards, so the last of several headers with the same name is found. The result
    // belongs to the object's header list and must not be released by the caller.
    for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* n = g_mime_header_get_name(h);
        if (n != nullptr && text::iequals(n, name)) return h;
    }
    return nullptr;
}

std::string raw_value(const Document& doc, GMimeHeader* header) {
    const std::string_view raw = doc.raw;
    const auto at = offset_of(header, raw);
    // Meeting a line break before any colon shows that the offset does not point at a header line.
    const auto colon = at ? raw.find_first_of(":\n", *at) : std::string_view::npos;
    if (colon == std::string_view::npos || raw[colon] != ':') {
        // Not where GMime says it is: take GMime's copy of the value.
        std::string_view v =
            g_mime_header_get_raw_value(header) != nullptr ? g_mime_header_get_raw_value(header) : "";
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
        return std::string(v);
    }
    std::size_t end = colon + 1;
    while (true) {
        const auto nl = raw.find('\n', end);
        if (nl == std::string_view::npos) {
            end = raw.size();
            break;
        }
        // A next line that starts with a space or tab continues this value. The breaks between
        // such lines stay in the result, as does the blank after the colon: "X: a\r\n b\r\n" gives
        // " a\r\n b".
        if (nl + 1 < raw.size() && is_blank(raw[nl + 1])) {
            end = nl + 1;
            continue;
        }
        end = nl > colon && raw[nl - 1] == '\r' ? nl - 1 : nl;
        break;
    }
    return std::string(raw.substr(colon + 1, end - (colon + 1)));
}

std::string decoded_content(const Document& doc, GMimePart* part, std::size_t max_encoded, bool* cut) {
    if (cut != nullptr) *cut = false;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return {};
    GMimeStream* s = g_mime_data_wrapper_get_stream(wrapper);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    // The bounds can serve as offsets into doc.raw only if the part's stream is a direct slice of
    // the document's stream.
    const bool in_message = s != nullptr && s->super_stream == doc.stream.get() && s->bound_start >= 0 &&
                            static_cast<std::uint64_t>(s->bound_start) <= doc.raw.size();
    if (in_message && encoding != GMIME_CONTENT_ENCODING_UUENCODE) {
        const auto start = static_cast<std::size_t>(s->bound_start);
        std::size_t end = doc.raw.size();
        if (s->bound_end >= 0 && static_cast<std::uint64_t>(s->bound_end) < end)
            end = static_cast<std::size_t>(s->bound_end);
        std::string_view encoded = doc.raw.substr(start, end > start ? end - start : 0);
        if (encoded.size() > max_encoded) {
            // At a line end, so that no quoted-printable escape or Base64 group is split.
            const auto nl = encoded.rfind('\n', max_encoded);
            // Without a line break in reach the cut falls exactly at max_encoded.
            encoded = encoded.substr(0, nl == std::string_view::npos ? max_encoded : nl + 1);
            if (cut != nullptr) *cut = true;
        }
        // The remaining encodings here leave the content as it is, so the bytes are returned
        // without a decoding step.
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
            return decode(encoded, encoding);
        return std::string(encoded);
    }
    // Uuencoded parts and content that isn't a slice of the document go through GMime's writer,
    // which decodes while it writes.
    Ptr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, out.get());
    return stream_bytes(out.get());
}

std::string to_utf8(std::string bytes, const char* charset) {
    if (charset == nullptr || is_utf8_name(charset)) return valid_utf8(std::move(bytes));
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    // An unknown charset is no error: the bytes are treated as UTF-8 and repaired where they
    // aren't.
    if (cd == reinterpret_cast<iconv_t>(-1)) return valid_utf8(std::move(bytes));
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 16);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data()); // iconv's signature; it does not write the input
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        // A full buffer is normal for long text. The output so far is already appended, and iconv
        // has moved `in` and `in_left` on, so the next round resumes there. Requiring some output
        // rules out an endless loop.
        if (err == E2BIG && o != buffer) continue;
        utf8::append(out, utf8::REPLACEMENT);
        if (err != EILSEQ) break; // an incomplete sequence at the end (or no progress)
        // One undecodable byte is skipped for each U+FFFD written, so the text after it is still
        // converted.
        ++in;
        --in_left;
    }
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &o_left); // the shift state of stateful charsets
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    g_mime_iconv_close(cd);
    // Checked once more, so that callers get valid UTF-8 even where a converter's output is not.
    return valid_utf8(std::move(out));
}

std::string attached_message_text(const Document& doc, GMimeObject* part, bool top,
                                  std::span<const std::string> boundaries) {
    const std::string_view raw = doc.raw;
    std::optional<std::size_t> last = last_offset(part, raw);
    // A top-level part shares its header block with the message, so the later header of either
    // list leads to the end of that block.
    if (top) {
        const auto m = last_offset(GMIME_OBJECT(doc.message.get()), raw);
        if (m && (!last || *m > *last)) last = m;
    }
    std::optional<std::size_t> start;
    if (last) {
        start = after_header_block(raw, *last);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        // No header of its own (a multipart/digest member): the text starts with the message's headers.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        GMimeHeaderList* list =
            inner != nullptr ? g_mime_object_get_header_list(GMIME_OBJECT(inner)) : nullptr;
        if (list != nullptr && g_mime_header_list_get_count(list) > 0)
            start = offset_of(g_mime_header_list_get_header_at(list, 0), raw);
    }
    // With no position in the raw text GMime writes the inner message out again, so the result may
    // differ from the original bytes. A part that holds no message gives an empty text.
    if (!start) {
        GMimeMessage* inner =
            GMIME_IS_MESSAGE_PART(part) ? g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)) : nullptr;
        if (inner == nullptr) return {};
        Ptr<GMimeStream> out(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
        return stream_bytes(out.get());
    }
    std::size_t end = raw.size();
    for (std::size_t pos = *start; pos < raw.size();) {
        const auto nl = raw.find('\n', pos);
        const std::string_view line =
            raw.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        bool boundary = false;
        if (line.starts_with("--")) {
            // A prefix match, so the closing form with "--" behind the boundary ends the text as
            // well. With no boundaries given the text runs to the end of `raw`.
            for (const auto& b : boundaries) boundary = boundary || line.substr(2).starts_with(b);
        }
        if (boundary) {
            end = pos;
            // In MIME the line break before a boundary belongs to the boundary. For "Hi\r\n--b"
            // the line starts at 4, and dropping LF and CR moves the end to 2, leaving "Hi".
            if (end > *start && raw[end - 1] == '\n') --end;
            if (end > *start && raw[end - 1] == '\r') --end;
            break;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return std::string(raw.substr(*start, end > *start ? end - *start : 0));
}

std::vector<Address> addresses(std::string_view raw_value, std::size_t max_entry_bytes) {
    std::string value;
    value.reserve(raw_value.size());
    // Joins folded lines; the blank that begins a continuation stays and still separates words.
    for (char c : raw_value)
        if (c != '\r' && c != '\n') value.push_back(c);

    // Split at top-level "," and ";"; a top-level ":" ends a group's name, which is not used.
    std::vector<std::string_view> entries;
    const std::string_view v = value;
    bool quoted = false;
    bool angle = false;
    int comment = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (quoted || comment > 0) {
            // A backslash hides the next character, so an escaped quote or parenthesis does not
            // end the string or comment. Comments nest, hence a depth instead of a flag.
            if (c == '\\')
                ++i;
            else if (quoted && c == '"')
                quoted = false;
            else if (!quoted && c == '(')
                ++comment;
            else if (!quoted && c == ')')
                --comment;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            comment = 1;
        else if (angle)
            angle = c != '>';
        else if (c == '<')
            angle = true;
        else if (c == ',' || c == ';') {
            entries.push_back(v.substr(start, i - start));
            start = i + 1;
        } else if (c == ':') {
            // In "Team: a, b;" the colon moves `start` past the group's name, the comma yields "
            // a" and the semicolon " b", so the members come out as ordinary entries.
            start = i + 1;
        }
    }
    if (start < v.size()) entries.push_back(v.substr(start));

    std::vector<Address> out;
    for (const auto entry : entries) {
        const std::string_view e = text::trim(entry);
        // An overlong entry is left out whole, since a shortened one could name a different
        // address.
        if (e.empty() || e.size() > max_entry_bytes) continue;
        // Each entry is parsed by itself, so one that GMime can't read costs only that entry.
        Ptr<InternetAddressList> list(internet_address_list_parse(nullptr, std::string(e).c_str()));
        if (!list) continue;
        // A group's members stand in its place, in order; a stack keeps the walk flat.
        std::vector<std::pair<InternetAddressList*, int>> stack{{list.get(), 0}};
        while (!stack.empty()) {
            InternetAddressList* l = stack.back().first;
            // The index is advanced before a group is pushed, since pushing may move the stack's
            // elements. On return to this list the walk continues after the group.
            const int i = stack.back().second++;
            if (i >= internet_address_list_length(l)) {
                stack.pop_back();
                continue;
            }
            InternetAddress* a = internet_address_list_get_address(l, i);
            if (INTERNET_ADDRESS_IS_GROUP(a)) {
                stack.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), 0);
                continue;
            }
            if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (addr == nullptr) continue;
            Address m;
            m.address = addr;
            if (const char* name = internet_address_get_name(a)) m.name = name;
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::vector<std::string_view> identifiers(std::string_view raw_value) {
    std::vector<std::string_view> out;
    // Without brackets the value counts as an identifier only when it is a single word; "a b"
    // gives nothing.
    if (raw_value.find('<') == std::string_view::npos) {
        const std::string_view word = text::trim(raw_value);
        bool single = !word.empty();
        for (char c : word) single = single && !is_blank(c) && c != '\r' && c != '\n';
        if (single) out.push_back(word);
        return out;
    }
    for (std::size_t i = raw_value.find('<'); i != std::string_view::npos; i = raw_value.find('<', i)) {
        const auto close = raw_value.find('>', i + 1);
        const std::size_t end = close == std::string_view::npos ? raw_value.size() : close;
        // The brackets are kept, and an identifier that is never closed takes the rest: "<a> <b"
        // gives "<a>" and "<b". The results are views into raw_value, which has to outlive them.
        out.push_back(raw_value.substr(i, end + (close == std::string_view::npos ? 0 : 1) - i));
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
    return out;
}

} // namespace mail_core::detail::gmime
