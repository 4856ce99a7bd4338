// Message records, the display-safe text rules, and the reader: raw message to summary, body and
// attachments. The reader parses with GMime (through detail/gmime, after detail/mime_guard), walks
// the part tree in pre-order without entering attached messages, and sorts parts into HTML bodies,
// text bodies and attachments by the body-structure algorithm of JMAP (RFC 8621, section 4.1.4).
#include "mail_core/message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "detail/gmime.hpp"
#include "detail/html_escape.hpp"
#include "detail/mime_guard.hpp"
#include "mail_core/focus.hpp"
#include "mail_core/html_text.hpp"
#include "mail_core/init.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::message {
namespace {

constexpr std::array<std::string_view, 2> MAILBOX_FIELDS{"name", "address"};
constexpr std::array<std::string_view, 3> ATTACHMENT_FIELDS{"file_name", "mime_type", "size"};

bool is_bidi_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

json::Result<Mailbox> read_json(const json::Value& v, json::Tag<Mailbox>) {
    auto f = json::record(v, "Mailbox", MAILBOX_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto name = f->optional<std::string>(0);
    if (!name) return std::unexpected(name.error());
    auto address = f->required<std::string>(1);
    if (!address) return std::unexpected(address.error());
    return Mailbox{std::move(*name), std::move(*address)};
}

json::Value to_json_value(const Mailbox& m) {
    json::Value v = json::Value::object();
    v["name"] = json::value(m.name);
    v["address"] = m.address;
    return v;
}

json::Result<AttachmentInfo> read_json(const json::Value& v, json::Tag<AttachmentInfo>) {
    auto f = json::record(v, "AttachmentInfo", ATTACHMENT_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto file_name = f->required<std::string>(0);
    if (!file_name) return std::unexpected(file_name.error());
    auto mime_type = f->required<std::string>(1);
    if (!mime_type) return std::unexpected(mime_type.error());
    auto size = f->required<std::uint64_t>(2);
    if (!size) return std::unexpected(size.error());
    return AttachmentInfo{std::move(*file_name), std::move(*mime_type), *size};
}

json::Value to_json_value(const AttachmentInfo& a) {
    json::Value v = json::Value::object();
    v["file_name"] = a.file_name;
    v["mime_type"] = a.mime_type;
    v["size"] = a.size;
    return v;
}

std::string display_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode_at(text, i);
        // Ill-formed bytes become U+FFFD: kept raw, two of them could meet once a control between them is
        // gone and form a character (even a bidi mark) that this rule exists to remove.
        if (!d.valid)
            utf8::append(out, utf8::REPLACEMENT);
        else if (!text::is_control(d.scalar) && !is_bidi_mark(d.scalar))
            out.append(text.substr(i, d.length));
        i += d.length;
    }
    return std::string(text::trim(out));
}

std::string clean_id(std::string_view id) {
    auto s = text::trim(id);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    return display_safe(s);
}

std::string safe_file_name(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string safe = display_safe(name);
    // Dots and spaces are taken off the front together, so that no mix of them (". ..") is left to
    // name a folder above.
    std::string_view rest = text::trim(safe);
    while (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        rest = text::trim(rest);
    }
    if (rest.empty()) return "attachment";
    return std::string(rest);
}

std::string make_preview(std::string_view text, std::size_t limit) {
    if (limit == 0) return {};
    // Step 1: white space becomes a plain space, so display_safe keeps the word breaks that tabs and
    // line ends made (it would otherwise remove them as control characters).
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode_at(text, i);
        if (d.valid && text::is_white_space(d.scalar))
            spaced.push_back(' ');
        else
            spaced.append(text.substr(i, d.length));
        i += d.length;
    }
    const std::string clean = display_safe(spaced);

    std::string joined;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < clean.size() && chars < limit) {
        // Skip white space (only spaces and the Unicode spaces display_safe kept).
        while (i < clean.size()) {
            const auto d = utf8::decode_at(clean, i);
            if (!d.valid || !text::is_white_space(d.scalar)) break;
            i += d.length;
        }
        if (i >= clean.size()) break;
        if (!joined.empty()) {
            joined.push_back(' ');
            ++chars;
        }
        while (i < clean.size()) {
            const auto d = utf8::decode_at(clean, i);
            if (d.valid && text::is_white_space(d.scalar)) break;
            joined.append(clean, i, d.length);
            ++chars;
            i += d.length;
        }
    }
    return std::string(text::take_chars(joined, limit));
}

// ---- the reader -----------------------------------------------------------------------------------

std::string ParseError::message() const {
    switch (kind) {
    case Kind::empty:
        return "message is empty";
    case Kind::too_large:
        return fmt::format("message is {} bytes; the limit is {}", size, limit);
    case Kind::unparsable:
        break;
    }
    return "message could not be parsed";
}

namespace {

namespace gm = detail::gmime;

enum class Kind { plain, html, other, message, multipart };

// How much of a long text body the preview reads first (see Reader::preview).
constexpr std::size_t PREVIEW_TEXT_BYTES = 4 * 1024;
constexpr std::size_t PREVIEW_HTML_BYTES = 512;

// Where the last word of a text begins: after its last ASCII white space (0 when it has none).
std::size_t last_word_start(std::string_view text) {
    const auto at = text.find_last_of(" \t\n\r\f");
    return at == std::string_view::npos ? 0 : at + 1;
}

constexpr std::array<std::string_view, 4> INLINE_IMAGE_TYPES{"image/png", "image/jpeg", "image/gif",
                                                             "image/webp"};

constexpr std::size_t NO_PART = static_cast<std::size_t>(-1);

struct Part {
    GMimeObject* object = nullptr;
    Kind kind = Kind::other;
    std::string type;      // lower case, MIME's defaults filled in: what the body structure decides on
    std::string mime_type; // the descriptor's type, from the Content-Type header as written
    std::string subtype;   // of a multipart
    bool attachment_disposition = false;
    std::optional<std::string> raw_name; // disposition filename, else content-type name
    std::vector<std::size_t> children;
    std::size_t parent = NO_PART;
};

// The type and subtype written in a Content-Type value, ASCII letters lower-cased; comments skipped.
std::pair<std::string, std::string> written_type(std::string_view value) {
    std::size_t i = 0;
    const auto skip_cfws = [&] {
        int depth = 0;
        while (i < value.size()) {
            const char c = value[i];
            if (depth > 0) {
                if (c == '\\')
                    ++i;
                else if (c == '(')
                    ++depth;
                else if (c == ')')
                    --depth;
            } else if (c == '(') {
                depth = 1;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                return;
            }
            ++i;
        }
    };
    const auto token = [&] {
        std::string t;
        while (i < value.size()) {
            const char c = value[i];
            if (c == '/' || c == ';' || c == '(' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
            t.push_back(text::ascii_lower(c));
            ++i;
        }
        return t;
    };
    skip_cfws();
    std::string type = token();
    skip_cfws();
    std::string subtype;
    if (i < value.size() && value[i] == '/') {
        ++i;
        skip_cfws();
        subtype = token();
    }
    return {std::move(type), std::move(subtype)};
}

bool is_inline_media(std::string_view type) {
    return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

class Reader {
public:
    explicit Reader(gm::Document doc) : doc_(std::move(doc)) {
        walk();
        structure();
    }

    const std::vector<Part>& parts() const { return parts_; }

    // What the decoded contents of a part are: an attached message's raw text, a text part's UTF-8,
    // other leaves' bytes; nothing for a multipart.
    std::string contents(const Part& p) const {
        if (p.kind == Kind::message)
            return gm::attached_message_text(doc_, p.object, p.parent == NO_PART, boundaries(p));
        if (!GMIME_IS_PART(p.object)) return {};
        return as_text(p, gm::decoded_content(doc_, GMIME_PART(p.object)));
    }

    // A text part's bytes in its charset, as UTF-8; other parts' bytes unchanged.
    static std::string as_text(const Part& p, std::string bytes) {
        if (!p.type.starts_with("text/")) return bytes;
        GMimeContentType* ct = g_mime_object_get_content_type(p.object);
        return gm::to_utf8(std::move(bytes),
                           ct != nullptr ? g_mime_content_type_get_parameter(ct, "charset") : nullptr);
    }

    std::optional<InlineImage> inline_image(const Part& p) const {
        GMimeHeader* id = gm::last_header(p.object, "Content-ID");
        if (id == nullptr || p.attachment_disposition) return std::nullopt;
        bool image_type = false;
        for (auto t : INLINE_IMAGE_TYPES) image_type = image_type || p.mime_type == t;
        if (!image_type) return std::nullopt;
        std::string cid = clean_id(gm::raw_value(doc_, id));
        if (cid.empty()) return std::nullopt;
        std::string bytes = contents(p);
        if (bytes.size() > MAX_INLINE_IMAGE_BYTES) return std::nullopt;
        return InlineImage{std::move(cid), p.mime_type, std::move(bytes)};
    }

    AttachmentInfo attachment_info(const Part& p) const {
        std::string raw = p.raw_name ? *p.raw_name : (p.kind == Kind::message ? "message.eml" : "");
        return AttachmentInfo{safe_file_name(raw), p.mime_type, contents(p).size()};
    }

    std::vector<std::size_t> attachment_parts() const {
        std::vector<std::size_t> out;
        for (const std::size_t i : attachments_)
            if (parts_[i].kind == Kind::message || !inline_image(parts_[i])) out.push_back(i);
        return out;
    }

    bool has_html() const {
        for (const std::size_t i : html_body_)
            if (parts_[i].kind == Kind::html) return true;
        return false;
    }

    bool has_plain_text() const {
        for (const std::size_t i : text_body_)
            if (parts_[i].kind == Kind::plain) return true;
        return false;
    }

    // The parser's HTML body at position 0 as HTML (a plain-text part is rendered as HTML). A picture,
    // sound or film at that position has no HTML of its own; the first entry that has is taken, so that
    // a message with an HTML part never comes without its HTML.
    std::optional<std::string> first_html() const {
        const auto at = first_textual(html_body_);
        if (!at) return std::nullopt;
        const Part& p = parts_[*at];
        return p.kind == Kind::html ? contents(p) : text_to_html(contents(p));
    }

    // make_preview of the text body at position 0, from as little of a long body as gives the same
    // result: a prefix of a plain text previews as the whole does once it yields `limit` characters,
    // so growing prefixes (PREVIEW_TEXT_BYTES, eight times that, ...) are tried. HTML is decoded and
    // rendered from growing prefixes too (PREVIEW_HTML_BYTES, four times that, ...), as rendering is
    // what a summary spends most on; text that HTML would move in front of what precedes it (content
    // misplaced in a table) can be missed.
    std::string preview(std::size_t limit) const {
        const auto at = first_textual(text_body_);
        if (!at) return {};
        const Part& p = parts_[*at];
        if (p.kind == Kind::plain && GMIME_IS_PART(p.object)) {
            for (std::size_t n = PREVIEW_TEXT_BYTES;; n *= 8) {
                bool cut = false;
                std::string prefix = as_text(p, gm::decoded_content(doc_, GMIME_PART(p.object), n, &cut));
                if (cut && !prefix.empty()) // its last character may be a piece of one
                    prefix.resize(text::take_chars(prefix, text::char_count(prefix) - 1).size());
                std::string short_preview = make_preview(prefix, limit);
                if (!cut || text::char_count(short_preview) >= limit) return short_preview;
            }
        }
        if (p.kind == Kind::html && GMIME_IS_PART(p.object)) {
            for (std::size_t n = PREVIEW_HTML_BYTES;; n *= 4) {
                bool cut = false;
                const std::string html = as_text(p, gm::decoded_content(doc_, GMIME_PART(p.object), n, &cut));
                std::string rendered = html_text::to_text(html);
                if (!cut) return make_preview(rendered, limit);
                // The cut may fall inside a word, a character reference or a tag, so the last word of
                // the rendering is not trusted.
                rendered.resize(last_word_start(rendered));
                std::string short_preview = make_preview(rendered, limit);
                if (text::char_count(short_preview) >= limit) return short_preview;
            }
        }
        return make_preview(contents(p), limit);
    }

    // The parser's text body at position 0 as text (an HTML part is rendered as text), with the same
    // rule as first_html for media at that position.
    std::optional<std::string> first_text() const {
        const auto at = first_textual(text_body_);
        if (!at) return std::nullopt;
        const Part& p = parts_[*at];
        return p.kind == Kind::plain ? contents(p) : html_text::to_text(contents(p));
    }

    const gm::Document& document() const { return doc_; }

private:
    // The boundaries of the multiparts around a part, each once.
    std::vector<std::string> boundaries(const Part& p) const {
        std::vector<std::string> out;
        for (std::size_t at = p.parent; at != NO_PART; at = parts_[at].parent) {
            const char* b = g_mime_multipart_get_boundary(GMIME_MULTIPART(parts_[at].object));
            if (b != nullptr && std::find(out.begin(), out.end(), b) == out.end()) out.emplace_back(b);
        }
        return out;
    }

    std::optional<std::size_t> first_textual(const std::vector<std::size_t>& list) const {
        for (const std::size_t i : list)
            if (parts_[i].kind == Kind::plain || parts_[i].kind == Kind::html) return i;
        return std::nullopt;
    }

    static std::string text_to_html(std::string_view text) {
        std::string plain;
        plain.reserve(text.size());
        for (char c : text)
            if (c != '\r') plain.push_back(c);
        std::string out = "<div style=\"white-space: pre-wrap\">";
        detail::html::escape_into(out, plain);
        out.append("</div>");
        return out;
    }

    // Pre-order over the part tree; an attached message is one part and is not entered.
    void walk() {
        GMimeObject* top = g_mime_message_get_mime_part(doc_.message.get());
        if (top == nullptr) return;
        struct Pending {
            GMimeObject* object;
            std::size_t parent;
        };
        std::vector<Pending> pending{{top, NO_PART}};
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            const std::size_t index = parts_.size();
            parts_.push_back(describe(next.object));
            Part& p = parts_.back();
            p.parent = next.parent;
            if (next.parent != NO_PART) parts_[next.parent].children.push_back(index);
            if (p.kind != Kind::multipart) continue;
            GMimeMultipart* mp = GMIME_MULTIPART(next.object);
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                pending.push_back({g_mime_multipart_get_part(mp, i), index});
        }
    }

    Part describe(GMimeObject* object) const {
        Part p;
        p.object = object;
        GMimeHeader* ct_header = gm::last_header(object, "Content-Type");
        if (ct_header == nullptr && parts_.empty())
            ct_header = gm::last_header(GMIME_OBJECT(doc_.message.get()), "Content-Type");
        GMimeContentType* ct = g_mime_object_get_content_type(object);
        if (GMIME_IS_MULTIPART(object)) {
            p.kind = Kind::multipart;
            const char* sub = ct != nullptr ? g_mime_content_type_get_media_subtype(ct) : nullptr;
            p.subtype = text::ascii_lower(sub != nullptr ? sub : "mixed");
            p.type = "multipart/" + p.subtype;
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            p.kind = Kind::message;
        }
        if (ct_header != nullptr) {
            auto [type, subtype] = written_type(gm::raw_value(doc_, ct_header));
            if (type.empty())
                p.mime_type = "application/octet-stream";
            else
                p.mime_type = subtype.empty() ? type : type + "/" + subtype;
            if (p.type.empty()) {
                if (!type.empty() && !subtype.empty())
                    p.type = p.mime_type;
                else
                    p.type = type == "text" ? "text/plain" : "application/octet-stream";
            }
        } else {
            p.mime_type = "application/octet-stream";
        }
        if (p.type.empty()) p.type = p.kind == Kind::message ? "message/rfc822" : "text/plain";
        if (p.kind == Kind::other && p.type == "text/plain") p.kind = Kind::plain;
        if (p.kind == Kind::other && p.type == "text/html") p.kind = Kind::html;

        if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(object)) {
            const char* disposition = g_mime_content_disposition_get_disposition(d);
            p.attachment_disposition = disposition != nullptr && text::iequals(disposition, "attachment");
            if (const char* f = g_mime_content_disposition_get_parameter(d, "filename")) p.raw_name = f;
        }
        if (!p.raw_name && ct != nullptr) {
            if (const char* n = g_mime_content_type_get_parameter(ct, "name")) p.raw_name = n;
        }
        return p;
    }

    struct Frame {
        const std::vector<std::size_t>* parts;
        std::string_view multipart_type;
        bool in_alternative;
        bool text_on;
        bool html_on;
        std::size_t next;
        std::ptrdiff_t text_length;
        std::ptrdiff_t html_length;
    };

    Frame frame(const std::vector<std::size_t>* list, std::string_view type, bool in_alternative,
                bool text_on, bool html_on) const {
        return {list,
                type,
                in_alternative,
                text_on,
                html_on,
                0,
                text_on ? static_cast<std::ptrdiff_t>(text_body_.size()) : -1,
                html_on ? static_cast<std::ptrdiff_t>(html_body_.size()) : -1};
    }

    // RFC 8621's parseStructure with an explicit stack in place of its recursion. A list that the
    // algorithm has set to null is a flag turned off; a push to it is skipped (the RFC's code would
    // fail there, when a multipart/alternative sits inside an alternative branch that turned it off).
    void structure() {
        if (parts_.empty()) return;
        const std::vector<std::size_t> top{0};
        std::vector<Frame> stack{frame(&top, "mixed", false, true, true)};
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next >= f.parts->size()) {
                finish(f);
                stack.pop_back();
                continue;
            }
            const std::size_t i = f.next++;
            const std::size_t index = (*f.parts)[i];
            const Part& part = parts_[index];
            const bool body_type =
                part.type == "text/plain" || part.type == "text/html" || is_inline_media(part.type);
            const bool is_inline =
                !part.attachment_disposition && body_type &&
                (i == 0 || (f.multipart_type != "related" && (is_inline_media(part.type) || !part.raw_name)));
            if (part.kind == Kind::multipart) {
                const bool alternative = f.in_alternative || part.subtype == "alternative";
                stack.push_back(frame(&part.children, part.subtype, alternative, f.text_on, f.html_on));
                continue;
            }
            if (!is_inline) {
                attachments_.push_back(index);
                continue;
            }
            if (f.multipart_type == "alternative") {
                if (part.type == "text/plain") {
                    if (f.text_on) text_body_.push_back(index);
                } else if (part.type == "text/html") {
                    if (f.html_on) html_body_.push_back(index);
                } else {
                    attachments_.push_back(index);
                }
                continue;
            }
            if (f.in_alternative) {
                if (part.type == "text/plain") f.html_on = false;
                if (part.type == "text/html") f.text_on = false;
            }
            if (f.text_on) text_body_.push_back(index);
            if (f.html_on) html_body_.push_back(index);
            // RFC 8621 lists such a picture, sound or film only as a body part, to be shown in its place
            // between the texts. The reader shows the first body alone, so it goes on the attachment list
            // too, where it stays unless it is an inline picture.
            if (is_inline_media(part.type)) attachments_.push_back(index);
        }
    }

    // The end of a multipart/alternative: a kind found alone stands for the other as well.
    void finish(const Frame& f) {
        if (f.multipart_type != "alternative" || !f.text_on || !f.html_on) return;
        const auto text_now = static_cast<std::ptrdiff_t>(text_body_.size());
        const auto html_now = static_cast<std::ptrdiff_t>(html_body_.size());
        if (f.text_length == text_now && f.html_length != html_now) {
            for (auto i = f.html_length; i < html_now; ++i)
                text_body_.push_back(html_body_[static_cast<std::size_t>(i)]);
        }
        if (f.html_length == static_cast<std::ptrdiff_t>(html_body_.size()) &&
            f.text_length != static_cast<std::ptrdiff_t>(text_body_.size())) {
            for (auto i = f.text_length; i < static_cast<std::ptrdiff_t>(text_body_.size()); ++i)
                html_body_.push_back(text_body_[static_cast<std::size_t>(i)]);
        }
    }

    gm::Document doc_;
    std::vector<Part> parts_;
    std::vector<std::size_t> html_body_;
    std::vector<std::size_t> text_body_;
    std::vector<std::size_t> attachments_;
};

ParseResult<Reader> open(std::string_view raw) {
    if (raw.empty()) return std::unexpected(ParseError{ParseError::Kind::empty});
    if (raw.size() > MAX_MESSAGE_BYTES)
        return std::unexpected(ParseError{ParseError::Kind::too_large, raw.size(), MAX_MESSAGE_BYTES});
    init::ensure();
    auto guarded = detail::mime::guard(raw);
    if (guarded.refused) return std::unexpected(ParseError{ParseError::Kind::unparsable});
    auto doc = gm::parse(raw, guarded.blanks);
    if (!doc) return std::unexpected(ParseError{ParseError::Kind::unparsable});
    return Reader(std::move(*doc));
}

std::vector<Mailbox> mailboxes(const gm::Document& doc, std::string_view header) {
    std::vector<Mailbox> out;
    GMimeHeader* h = gm::last_header(GMIME_OBJECT(doc.message.get()), header);
    if (h == nullptr) return out;
    for (auto& a : gm::addresses(gm::raw_value(doc, h), MAX_ADDRESS_ENTRY_BYTES)) {
        std::string address = display_safe(a.address);
        if (address.empty()) continue;
        std::optional<std::string> name;
        if (a.name) {
            std::string n = display_safe(*a.name);
            if (!n.empty()) name = std::move(n);
        }
        out.push_back(Mailbox{std::move(name), std::move(address)});
    }
    return out;
}

std::vector<std::string> clean_identifiers(const gm::Document& doc, std::string_view header) {
    std::vector<std::string> out;
    GMimeHeader* h = gm::last_header(GMIME_OBJECT(doc.message.get()), header);
    if (h == nullptr) return out;
    const std::string value = gm::raw_value(doc, h);
    for (const auto id : gm::identifiers(value)) {
        std::string clean = clean_id(id);
        if (!clean.empty()) out.push_back(std::move(clean));
    }
    return out;
}

// A header's raw value for the bulk rules: present only when it is valid UTF-8.
std::optional<std::string> bulk_value(const gm::Document& doc, std::string_view header) {
    GMimeHeader* h = gm::last_header(GMIME_OBJECT(doc.message.get()), header);
    if (h == nullptr) return std::nullopt;
    std::string value = gm::raw_value(doc, h);
    if (!utf8::is_valid(value)) return std::nullopt;
    return value;
}

bool is_calendar(const Part& p) {
    if (p.mime_type == "text/calendar" || p.mime_type == "application/ics") return true;
    return p.raw_name && text::iends_with(*p.raw_name, ".ics");
}

} // namespace

ParseResult<MessageSummary> parse_summary(std::string_view raw) {
    auto reader = open(raw);
    if (!reader) return std::unexpected(reader.error());
    const gm::Document& doc = reader->document();
    GMimeMessage* m = doc.message.get();
    MessageSummary s;
    if (const char* id = g_mime_message_get_message_id(m)) s.message_id = clean_id(id);
    if (const char* subject = g_mime_message_get_subject(m)) s.subject = display_safe(subject);
    const auto from = mailboxes(doc, "From");
    if (!from.empty()) s.from = from.front();
    s.reply_to = mailboxes(doc, "Reply-To");
    s.to = mailboxes(doc, "To");
    s.cc = mailboxes(doc, "Cc");
    if (GDateTime* date = g_mime_message_get_date(m)) s.date = g_date_time_to_unix(date);
    s.preview = reader->preview(PREVIEW_CHARS);
    s.has_html = reader->has_html();
    for (const std::size_t i : reader->attachment_parts())
        s.attachments.push_back(reader->attachment_info(reader->parts()[i]));
    auto in_reply_to = clean_identifiers(doc, "In-Reply-To");
    if (!in_reply_to.empty()) s.in_reply_to = std::move(in_reply_to.front());
    s.references = clean_identifiers(doc, "References");
    const auto unsubscribe = bulk_value(doc, "List-Unsubscribe");
    const auto list_id = bulk_value(doc, "List-Id");
    const auto precedence = bulk_value(doc, "Precedence");
    const auto auto_submitted = bulk_value(doc, "Auto-Submitted");
    s.bulk =
        focus::bulk_headers(unsubscribe.has_value(), list_id.has_value(),
                            precedence ? std::optional<std::string_view>(*precedence) : std::nullopt,
                            auto_submitted ? std::optional<std::string_view>(*auto_submitted) : std::nullopt);
    return s;
}

ParseResult<MessageBody> parse_body(std::string_view raw) {
    auto reader = open(raw);
    if (!reader) return std::unexpected(reader.error());
    MessageBody b;
    if (reader->has_html()) b.html = reader->first_html();
    if (reader->has_plain_text()) b.text = reader->first_text();
    for (const std::size_t i : reader->attachment_parts())
        b.attachments.push_back(reader->attachment_info(reader->parts()[i]));
    for (const auto& p : reader->parts()) {
        if (auto image = reader->inline_image(p)) b.inline_images.push_back(std::move(*image));
    }
    for (const auto& p : reader->parts()) {
        if (!is_calendar(p)) continue;
        const std::string contents = reader->contents(p);
        if (contents.empty() || contents.size() > MAX_CALENDAR_BYTES) continue;
        b.calendar = utf8::decode_lossy(contents);
        break;
    }
    return b;
}

ParseResult<BodyText> parse_body_text(std::string_view raw) {
    auto reader = open(raw);
    if (!reader) return std::unexpected(reader.error());
    BodyText t;
    t.preview = reader->preview(PREVIEW_CHARS);
    if (reader->has_plain_text()) t.text = reader->first_text();
    return t;
}

ParseResult<std::optional<AttachmentContent>> attachment_bytes(std::string_view raw, std::size_t index) {
    auto reader = open(raw);
    if (!reader) return std::unexpected(reader.error());
    const auto parts = reader->attachment_parts();
    if (index >= parts.size()) return std::optional<AttachmentContent>();
    const Part& p = reader->parts()[parts[index]];
    return std::optional<AttachmentContent>(
        AttachmentContent{reader->attachment_info(p), reader->contents(p)});
}

} // namespace mail_core::message
