// The multistatus reader on expat, without namespace processing: elements are matched by their local
// name. Expat loads no external entity (no handler is set) and a document type is refused outright,
// so no entity can be declared and nothing expands. The reader keeps the open response, the stack of
// open element names and one text buffer, and applies the fields when an element ends.
#include "mail_sync/dav_xml.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "mail_core/text.hpp"

namespace mail_sync::dav {
namespace {

using Responses = std::expected<std::vector<DavResponse>, error::SyncError>;

// At most this much is handed to expat at once (its lengths are int).
constexpr std::size_t FEED = std::size_t{1} << 24;

// Lets unique_ptr own the C handle, so that each return from read, the early error ones included,
// frees the parser.
struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Drops the prefix and the letter case, so "D:href", "x:HREF" and "href" all match the lower-case
// names used below.
std::string local_name(std::string_view tag) {
    if (const auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    return mail_core::text::ascii_lower(tag);
}

// An empty value leaves the field untouched, so that a later empty element in the same response
// does not wipe out a value already read.
void set_if_not_empty(std::optional<std::string>& field, std::string_view value) {
    if (!value.empty()) field = std::string(value);
}

// The state behind the expat callbacks for one body. start pushes a name, character data collects
// in `text`, and end pops the name and hands the text to apply. `open` holds a value only between
// the start and the end of a response, and fields found outside one are ignored.
struct Reader {
    // Borrowed; read owns the handle.
    XML_Parser parser = nullptr;
    std::string_view whole; // the whole body, for telling an empty-element tag from a start tag
    std::vector<std::string> stack;
    // The characters since the last start or end tag, so an element with children is left only
    // with what follows its last child.
    std::string text;
    std::optional<DavResponse> open;
    std::vector<DavResponse> results;
    std::optional<std::string> refusal; // why this reader stopped expat
    bool empty_element_ends = false;    // the next end event closes an empty-element tag

    // The first reason wins. Expat may still deliver some events after XML_StopParser, which is
    // why the handlers for elements and text check `refusal` first.
    void refuse(std::string why) {
        if (!refusal) refusal = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    // Expat reports "<a/>" as a start and an end; the start event's bytes tell the two forms apart.
    bool is_empty_element_tag() const {
        // The index counts from the first byte ever fed, not from the current piece, so it can be
        // used directly as an offset into `whole`.
        const auto index = XML_GetCurrentByteIndex(parser);
        const auto count = XML_GetCurrentByteCount(parser);
        if (index < 0 || count < 2) return false;
        const auto end = static_cast<std::size_t>(index) + static_cast<std::size_t>(count);
        // "<d:calendar/>" at byte 40 is 13 bytes long, so `end` is 53 and bytes 51 and 52 are
        // "/>". The bound is tested first because substr throws when its start lies beyond the
        // end.
        return end <= whole.size() && whole.substr(end - 2, 2) == "/>";
    }

    // Counts only a direct child of resourcetype, and needs an open response, which both callers
    // check.
    void mark_resource_type(std::string_view top, std::string_view name) {
        if (top != "resourcetype") return;
        if (name == "calendar") open->is_calendar = true;
        if (name == "addressbook") open->is_addressbook = true;
    }

    void start(const char* tag, const char** attributes) {
        if (refusal) return;
        // Keeps a hostile or broken reply from growing the stack without limit.
        if (stack.size() >= MAX_XML_DEPTH) {
            refuse(fmt::format("elements are nested more than {} deep", MAX_XML_DEPTH));
            return;
        }
        auto name = local_name(tag);
        const std::string top = stack.empty() ? std::string() : stack.back();
        // Nothing is pushed for an empty-element tag, so the flag tells end not to pop. Such an
        // element never reaches apply either: "<d:getetag/>" sets no field.
        if (is_empty_element_tag()) {
            empty_element_ends = true;
            if (!open) return;
            mark_resource_type(top, name);
            if (name == "comp" && top == "supported-calendar-component-set")
                for (auto a = attributes; a[0] != nullptr; a += 2)
                    if (std::string_view(a[0]) == "name") {
                        open->components.push_back(mail_core::text::ascii_upper(a[1]));
                        break;
                    }
            return;
        }
        // Each response starts with blank fields, and has to be open before anything below it can
        // be recorded.
        if (name == "response") open = DavResponse{};
        // Notes the long form, "<d:calendar></d:calendar>"; the short one was handled above. This
        // must come before the push, which moves `name` away.
        if (open) mark_resource_type(top, name);
        stack.push_back(std::move(name));
        text.clear();
    }

    // Runs when an element ends, with its name already off the stack. The parent is needed for
    // href, which occurs with four meanings; names such as getetag and displayname count at
    // whatever depth they stand within the response.
    void apply(std::string_view parent, std::string_view element) {
        const auto trimmed = mail_core::text::trim(text);
        auto& r = *open;
        if (parent == "response" && element == "href") {
            r.href = std::string(trimmed);
        } else if (parent == "response" && element == "status") {
            // Matches "HTTP/1.1 404 Not Found". Only a status directly under the response counts:
            // one inside a propstat speaks of missing properties, not of a missing resource.
            if (trimmed.find(" 404") != std::string_view::npos) r.not_found = true;
        } else if (element == "getetag") {
            // The tag goes back in If-Match: one that cannot be a header value is no tag at all.
            if (is_header_value(trimmed)) set_if_not_empty(r.etag, trimmed);
        } else if (element == "displayname") {
            set_if_not_empty(r.display_name, trimmed);
        } else if (element == "calendar-color") {
            set_if_not_empty(r.color, trimmed);
        } else if (parent == "current-user-principal" && element == "href") {
            r.principal = std::string(trimmed);
        } else if (parent == "addressbook-home-set" && element == "href") {
            r.addressbook_home = std::string(trimmed);
        } else if (parent == "calendar-home-set" && element == "href") {
            r.calendar_home = std::string(trimmed);
        } else if (element == "calendar-data" || element == "address-data") {
            // Taken untrimmed, since white space and line ends belong to the card or calendar
            // object. An element written with a start and an end tag but no content still sets
            // `data`, to an empty string.
            r.data = text;
        }
    }

    void end() {
        if (refusal) return;
        // Expat sends the end of an empty-element tag directly after its start, so the flag cannot
        // hit another element's end.
        if (empty_element_ends) {
            empty_element_ends = false;
            return;
        }
        if (stack.empty()) return; // expat never ends more than it started
        // The name is moved out before the pop destroys it. `parent` is only a view into the
        // stack, which stays valid because nothing is pushed or popped until it has been used.
        const std::string element = std::move(stack.back());
        stack.pop_back();
        const std::string_view parent = stack.empty() ? std::string_view() : std::string_view(stack.back());
        if (open) {
            apply(parent, element);
            if (element == "response") {
                results.push_back(std::move(*open));
                open.reset();
            }
        }
        // Keeps this element's text from being counted as its parent's.
        text.clear();
    }
};

Reader& reader_of(void* data) {
    return *static_cast<Reader*>(data);
}

error::SyncError unreadable(std::string_view why) {
    return error::SyncError::Protocol{fmt::format("unreadable reply from the server: {}", why)};
}

// Reads `body`, handing it to expat in pieces that end at `cut` (when inside the body) and then at
// every FEED bytes.
Responses read(std::string_view body, std::size_t cut) {
    // A body without any tag, an empty one included, is an empty list; expat would report an error
    // for it.
    if (body.find('<') == std::string_view::npos) return std::vector<DavResponse>{};
    // The encoding is fixed: the body is already UTF-8, whatever its declaration says.
    Parser parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::unexpected(unreadable("out of memory"));
    Reader reader;
    reader.parser = parser.get();
    reader.whole = body;
    // The callbacks are plain C functions that capture nothing, so they reach the reader through
    // this pointer; it must not move while parsing runs.
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(
        parser.get(),
        [](void* d, const char* tag, const char** attributes) { reader_of(d).start(tag, attributes); },
        [](void* d, const char*) { reader_of(d).end(); });
    // Expat may deliver one run of text in several calls and does not terminate it with a null,
    // hence the append with a length.
    XML_SetCharacterDataHandler(parser.get(), [](void* d, const char* s, int n) {
        auto& r = reader_of(d);
        if (!r.refusal) r.text.append(s, static_cast<std::size_t>(n));
    });
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* d, const char*, const char*, const char*, int) {
        reader_of(d).refuse("the reply declares a document type");
    });
    XML_SetEntityDeclHandler(
        parser.get(), [](void* d, const char*, int, const char*, int, const char*, const char*, const char*,
                         const char*) { reader_of(d).refuse("the reply declares an entity"); });

    std::size_t done = 0;
    while (true) {
        // A body of 40,000,000 bytes without an inner cut goes in as 16,777,216, 16,777,216 and
        // 6,445,568 bytes.
        std::size_t next = std::min(body.size(), done + FEED);
        // Takes effect once at most: after that piece `done` equals `cut`. A cut at 0 or at the
        // end of the body changes nothing.
        if (cut > done && cut < next) next = cut;
        // The final flag makes expat report a body that breaks off in the middle as an error
        // instead of waiting for more.
        const bool last = next == body.size();
        const auto status = XML_Parse(parser.get(), body.data() + done, static_cast<int>(next - done),
                                      last ? XML_TRUE : XML_FALSE);
        // Must come before the status check: stopping the parser also makes XML_Parse fail, and
        // expat's own message would hide the reason.
        if (reader.refusal) return std::unexpected(unreadable(*reader.refusal));
        if (status != XML_STATUS_OK) {
            const auto code = XML_GetErrorCode(parser.get());
            return std::unexpected(unreadable(
                fmt::format("{} at line {}", XML_ErrorString(code), XML_GetCurrentLineNumber(parser.get()))));
        }
        done = next;
        if (last) break;
    }
    return std::move(reader.results);
}

// An absent value prints nothing while an empty one prints as name="", so the two can be told
// apart in the output.
void print_optional(std::ostream& out, std::string_view name, const std::optional<std::string>& v) {
    if (v) out << ' ' << name << "=\"" << *v << '"';
}

} // namespace

Responses parse_multistatus(std::string_view body) {
    return read(body, body.size());
}

namespace detail {
// Lets the caller choose where the input is split. Expat keeps an unfinished token between calls,
// so a cut inside a tag or a multi-byte character must give the same result as parse_multistatus.
std::expected<std::vector<DavResponse>, error::SyncError> parse_multistatus_split(std::string_view body,
                                                                                  std::size_t cut) {
    return read(body, cut);
}
} // namespace detail

// For element content only: quotes are left as they are, so the result does not fit an attribute
// value. Working character by character, it never escapes an "&" it has just written.
std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "&amp;" has to be the last step: "&amp;lt;" must become "&lt;", but if it were replaced first,
// the "&lt;" step would turn the result into "<".
std::string unescape_xml(std::string_view text) {
    std::string out(text);
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""}, {"&apos;", "'"},
        {"&#13;", "\r"}, {"&#10;", "\n"}, {"&amp;", "&"},
    };
    for (const auto& [from, to] : steps) {
        if (out.find(from) == std::string::npos) continue;
        std::string next;
        next.reserve(out.size());
        std::size_t at = 0;
        for (auto hit = out.find(from); hit != std::string::npos; hit = out.find(from, at)) {
            next.append(out, at, hit - at);
            next.append(to);
            // The search goes on behind the hit in the old text, so a replacement is not scanned
            // again in the same step: "&amp;amp;" becomes "&amp;".
            at = hit + from.size();
        }
        next.append(out, at);
        out = std::move(next);
    }
    return out;
}

// Tab and printable ASCII only. Line breaks are refused because they would end the header line,
// and bytes above 126 fail whether char is signed or not. An empty value passes, so callers that
// need a tag test for that themselves.
bool is_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::ostream& operator<<(std::ostream& out, const DavResponse& r) {
    out << "DavResponse{href=\"" << r.href << '"';
    print_optional(out, "etag", r.etag);
    print_optional(out, "display_name", r.display_name);
    print_optional(out, "color", r.color);
    print_optional(out, "principal", r.principal);
    print_optional(out, "addressbook_home", r.addressbook_home);
    print_optional(out, "calendar_home", r.calendar_home);
    print_optional(out, "data", r.data);
    for (const auto& c : r.components) out << " comp=" << c;
    if (r.is_addressbook) out << " addressbook";
    if (r.is_calendar) out << " calendar";
    if (r.not_found) out << " not_found";
    return out << '}';
}

std::ostream& operator<<(std::ostream& out, const RemoteCard& c) {
    out << "RemoteCard{href=\"" << c.href << '"';
    print_optional(out, "etag", c.etag);
    return out << " data=\"" << c.data << "\"}";
}

} // namespace mail_sync::dav
