// The outgoing message builder on GMime: headers in a fixed order, the body tree, CRLF output. Text
// goes out as UTF-8 (GMime would pick another charset on its own), header text as RFC 2047 words and
// file names with RFC 2231 parameters. Calls mail_core (display-safe text, Base64), the SMTP address
// parser, the strict MIME type reader and the system's random source.
#include "mail_sync/outgoing.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/random.h>

#include <fmt/format.h>

#include "detail/gmime.hpp"
#include "detail/mime_type.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/init.hpp"
#include "mail_core/text.hpp"

namespace mail_sync::outgoing {
namespace {

using detail::GPtr;
using error::SyncError;
using mail_core::message::display_safe;
using mail_core::message::Mailbox;

// Turns a composed message or an answer to a calendar invitation into finished bytes, together
// with its id, envelope sender and envelope recipients. Both builders first make the id and check
// the sender, then fill a Headers object call by call, and finally hand the body tree to finish(),
// which writes everything out. The body is made from the leaves up: parts first, then the
// multiparts around them. The first failing step ends the build with its error, and since nothing
// is shared between calls a half-made message is simply dropped.
constexpr const char* UTF8 = "utf-8";
// Random bytes before encoding: 16 bytes become 24 Base64 characters, of which the last two are
// padding, so an id starts with 22 random characters.
constexpr std::size_t ID_RANDOM_BYTES = 16;

template <class T>
using Built = std::expected<T, SyncError>;

SyncError invalid(std::string text) {
    return SyncError::Invalid{std::move(text)};
}

GMimeObject* object(auto* p) {
    return GMIME_OBJECT(p);
}

// Line ends as MIME's canonical text form has them: every CR, LF and CR LF becomes CR LF.
std::string canonical_text(std::string_view text) {
    std::string out;
    // Leaves room for the CRs that bare line ends gain: 3200 bytes reserve 3300, enough for 100
    // such lines. Text with shorter lines still works, the string just grows.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // Steps over the LF of a pair, so CR LF counts as one line end. "a", CR, LF, LF, "b"
            // thus gives two line ends, not three.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The bytes go in raw and GMime applies the part's transfer encoding only when the message is
// written. The memory stream copies its buffer, which lets text_part pass a temporary string. The
// part takes its own reference to the wrapper, so both local ones may go at return.
void set_content(GMimePart* part, std::string_view bytes) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
}

// Marks one parameter as UTF-8, so that a non-ASCII value is written in that charset. A parameter
// that is not in the list is left alone.
void set_param_charset(GMimeParamList* list, const char* name) {
    if (GMimeParam* p = g_mime_param_list_get_parameter(list, name)) g_mime_param_set_charset(p, UTF8);
}

// A text/<subtype> part in UTF-8; 7bit when the text allows it, otherwise quoted-printable or base64.
GPtr<GMimeObject> text_part(const char* subtype, std::string_view text, const char* method = nullptr) {
    GPtr<GMimePart> part(g_mime_part_new_with_type("text", subtype));
    g_mime_object_set_content_type_parameter(object(part.get()), "charset", UTF8);
    if (method != nullptr) g_mime_object_set_content_type_parameter(object(part.get()), "method", method);
    set_content(part.get(), canonical_text(text));
    // Has to follow set_content: GMime picks the encoding by scanning the part's content, and
    // before that there is nothing to scan.
    g_mime_part_set_content_encoding(
        part.get(), g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GPtr<GMimeObject>(object(part.release()));
}

// A file or picture: its bytes in base64, so they arrive unchanged whatever they hold.
GPtr<GMimePart> binary_part(const detail::MimeType& type, std::string_view bytes, const char* disposition) {
    // Parameters that came with the MIME type are carried over, so a charset given for a text file
    // stays on the part. The caller chooses whether the part is shown inline or offered as an
    // attachment.
    GPtr<GMimePart> part(g_mime_part_new_with_type(type.type.c_str(), type.subtype.c_str()));
    for (const auto& [name, value] : type.parameters)
        g_mime_object_set_content_type_parameter(object(part.get()), name.c_str(), value.c_str());
    g_mime_object_set_disposition(object(part.get()), disposition);
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    set_content(part.get(), bytes);
    return part;
}

// Unlike image_part this cannot fail: a MIME type that does not parse becomes
// application/octet-stream, so an odd type never stops a file from being sent.
GPtr<GMimeObject> attachment_part(const OutgoingAttachment& a) {
    auto type = detail::parse_mime_type(a.mime_type);
    if (!type) type = detail::MimeType{"application", "octet-stream", {}};
    auto part = binary_part(*type, a.bytes, GMIME_DISPOSITION_ATTACHMENT);
    const auto name = mail_core::message::safe_file_name(a.file_name);
    // GMime stores the name twice, as "filename" on the disposition and as "name" on the content
    // type, for readers that look at only one of them. Both parameters must exist before their
    // charset can be set, hence this order.
    g_mime_part_set_filename(part.get(), name.c_str());
    set_param_charset(
        g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(object(part.get()))),
        "filename");
    set_param_charset(g_mime_content_type_get_parameters(g_mime_object_get_content_type(object(part.get()))),
                      "name");
    return GPtr<GMimeObject>(object(part.release()));
}

// A type that does not parse fails the whole build here, and the parser's own text becomes the
// error.
Built<GPtr<GMimeObject>> image_part(const InlineImage& image) {
    auto type = detail::parse_mime_type(image.mime_type);
    if (!type) return std::unexpected(invalid(std::move(type.error())));
    auto part = binary_part(*type, image.bytes, GMIME_DISPOSITION_INLINE);
    const auto id = display_safe(image.content_id);
    // The HTML refers to the picture by this id. GMime adds the angle brackets itself, so the id
    // goes in bare, and one that is empty after cleaning gives no Content-ID header.
    if (!id.empty()) g_mime_object_set_content_id(object(part.get()), id.c_str());
    return GPtr<GMimeObject>(object(part.release()));
}

// The container takes its own reference to each part, so the ones held by the vector can be
// released when it goes out of scope. The parts keep the order of the vector, which matters to
// "alternative" and "related".
GPtr<GMimeObject> multipart(const char* subtype, std::vector<GPtr<GMimeObject>> parts) {
    GPtr<GMimeMultipart> container(g_mime_multipart_new_with_subtype(subtype));
    for (const auto& p : parts) g_mime_multipart_add(container.get(), p.get());
    return GPtr<GMimeObject>(object(container.release()));
}

template <class... Parts>
GPtr<GMimeObject> multipart(const char* subtype, Parts... parts) {
    std::vector<GPtr<GMimeObject>> list;
    (list.push_back(std::move(parts)), ...);
    // Picks the vector overload above, because a plain function wins over a template that matches
    // equally well. Without that overload this call would come back to the template for ever.
    return multipart(subtype, std::move(list));
}

// Wraps only as far as the content needs. Plain text alone stays a single text part; text, HTML,
// one picture and one file become mixed(alternative(plain, related(html, picture)), file). Inline
// images are used only when there is HTML to show them.
Built<GPtr<GMimeObject>> body(const OutgoingMessage& m) {
    auto main = text_part("plain", m.text);
    if (m.html) {
        auto html = text_part("html", *m.html);
        if (!m.inline_images.empty()) {
            std::vector<GPtr<GMimeObject>> related;
            // The HTML goes in first because a reader takes the first part of multipart/related as
            // the root, and the pictures after it as its resources.
            related.push_back(std::move(html));
            for (const auto& image : m.inline_images) {
                auto part = image_part(image);
                if (!part) return std::unexpected(std::move(part.error()));
                related.push_back(std::move(*part));
            }
            html = multipart("related", std::move(related));
            // multipart/related has to name the media type of its root part, here the HTML.
            g_mime_object_set_content_type_parameter(html.get(), "type", "text/html");
        }
        // Alternatives run from plainest to richest, and a reader shows the last one it can
        // handle. With the two swapped, many readers would show the plain text.
        main = multipart("alternative", std::move(main), std::move(html));
    }
    if (m.attachments.empty()) return main;
    std::vector<GPtr<GMimeObject>> mixed;
    mixed.push_back(std::move(main));
    for (const auto& a : m.attachments) mixed.push_back(attachment_part(a));
    return multipart("mixed", std::move(mixed));
}

// The message's headers, appended in the order they are set.
class Headers {
public:
    // FALSE turns off GMime's own arrangement of well-known headers, so they stay in the order of
    // the calls.
    Headers() : message_(g_mime_message_new(FALSE)) {}

    // Appends without replacing, so a second call with the same name gives a second header.
    void add(const char* name, const std::string& value) {
        g_mime_object_append_header(object(message_.get()), name, value.c_str(), UTF8);
    }
    // Without a name the bare address is written. The address list belongs to the message and
    // takes its own reference to the new entry. Repeated calls with the same list type extend one
    // header, they do not start another.
    void add_mailbox(GMimeAddressType list, const smtp::Mailbox& mailbox) {
        const char* name = mailbox.name ? mailbox.name->c_str() : nullptr;
        GPtr<InternetAddress> address(internet_address_mailbox_new(name, mailbox.address.text().c_str()));
        internet_address_set_charset(address.get(), UTF8);
        internet_address_list_add(g_mime_message_get_addresses(message_.get(), list), address.get());
    }
    // Stops at the first address that does not parse. Those before it are already in the message
    // by then, so the caller has to give up the whole Headers object, as build() does. An empty
    // list adds nothing.
    std::expected<void, SyncError> add_mailboxes(GMimeAddressType list,
                                                 const std::vector<Mailbox>& mailboxes) {
        for (const auto& m : mailboxes) {
            auto parsed = to_smtp_mailbox(m);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            add_mailbox(list, *parsed);
        }
        return {};
    }
    void subject(std::string_view text) {
        g_mime_message_set_subject(message_.get(), display_safe(text).c_str(), UTF8);
    }
    // The angle brackets belong to the header alone: the id that goes back to the caller in
    // BuiltMessage has none.
    void identity(const std::string& message_id) {
        add("Message-ID", fmt::format("<{}>", message_id));
        add("User-Agent", std::string(USER_AGENT));
    }
    void version_and_date() {
        add("MIME-Version", "1.0");
        add("Date", rfc5322_date(static_cast<std::int64_t>(std::time(nullptr))));
    }

    // The last call on a Headers object. The message takes its own reference to the body, so the
    // tree outlives the pointer passed in.
    Built<std::string> finish(GPtr<GMimeObject> body) {
        g_mime_message_set_mime_part(message_.get(), body.get());
        std::unique_ptr<GMimeFormatOptions, detail::FormatOptionsFree> options(g_mime_format_options_new());
        // GMime would otherwise end lines with a bare LF on Linux, while SMTP wants CR LF.
        g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
        g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
        std::unique_ptr<char, detail::GFree> text(
            g_mime_object_to_string(object(message_.get()), options.get()));
        if (!text) return std::unexpected(invalid("the message could not be formatted"));
        return std::string(text.get());
    }

private:
    GPtr<GMimeMessage> message_;
};

// Swaps the two characters that are awkward in links and drops the padding. The bytes FB FF encode
// to "+/8=" and come out as "-_8".
std::string url_safe_base64(std::string_view bytes) {
    auto text = mail_core::base64::encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// Everyone who is to receive the message, in the order To, Cc, Bcc, with repeated addresses kept.
// Bcc recipients appear here and get no header, which is what hides them from the others.
std::vector<std::string> envelope(const OutgoingMessage& m) {
    std::vector<std::string> out;
    out.reserve(m.to.size() + m.cc.size() + m.bcc.size());
    for (const auto* list : {&m.to, &m.cc, &m.bcc})
        for (const auto& r : *list) out.push_back(r.address);
    return out;
}

// Ids come without brackets and gain them here. "a@x", an empty one and "b@x" give "<a@x> <b@x>";
// if none is left the result is empty and build() leaves the header out.
std::string references_header(const std::vector<std::string>& references) {
    std::string out;
    for (const auto& r : references) {
        const auto id = display_safe(r);
        if (id.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += fmt::format("<{}>", id);
    }
    return out;
}

} // namespace

// The result has the form random@domain, without angle brackets. The search runs from the end
// because a quoted local part may itself hold an "@". With no "@" at all, "localhost" stands in
// for the domain.
std::expected<std::string, SyncError> new_message_id(std::string_view sender_address) {
    const auto at = sender_address.rfind('@');
    const auto domain =
        at == std::string_view::npos ? std::string_view("localhost") : sender_address.substr(at + 1);
    std::array<char, ID_RANDOM_BYTES> random{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues after those it
    // already has. A call interrupted by a signal is repeated; any other error ends the attempt,
    // and no id is made from a partly filled array.
    while (got < random.size()) {
        const auto n = getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(invalid(fmt::format("no randomness available: {}", std::strerror(errno))));
        }
        got += static_cast<std::size_t>(n);
    }
    return fmt::format("{}@{}", url_safe_base64(std::string_view(random.data(), random.size())), domain);
}

std::string rfc5322_date(std::int64_t unix_seconds) {
    // Fixed English names, because the header requires them whatever the locale, which strftime
    // would follow.
    static constexpr std::array<std::string_view, 7> DAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The time is broken down as UTC, which is why the offset is constant. Zero seconds gives
    // "Thu, 1 Jan 1970 00:00:00 +0000": weekday 4, month 0 and year 70 + 1900.
    return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} +0000", DAYS[static_cast<std::size_t>(tm.tm_wday)],
                       tm.tm_mday, MONTHS[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// The address must parse, and the error quotes it so the user can find it. The name is only
// cleaned: if nothing is left of it, the mailbox goes on without one.
std::expected<smtp::Mailbox, SyncError> to_smtp_mailbox(const Mailbox& mailbox) {
    auto address = smtp::Address::parse(mailbox.address);
    if (!address)
        return std::unexpected(invalid(fmt::format("\"{}\" is not a valid email address.", mailbox.address)));
    std::optional<std::string> name;
    if (mailbox.name) {
        auto safe = display_safe(*mailbox.name);
        if (!safe.empty()) name = std::move(safe);
    }
    return smtp::Mailbox{std::move(name), std::move(*address)};
}

std::string mime_for_file_name(std::string_view file_name) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Entry TABLE[] = {
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"zip", "application/zip"},
        {"ics", "text/calendar"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
    };
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return std::string(DEFAULT_MIME_TYPE);
    // Only what follows the last dot counts, in lower case to match the table: "Photo.JPG" gives
    // image/jpeg, while "a.tar.gz" is looked up as "gz" and gets the default type.
    const auto extension = mail_core::text::ascii_lower(file_name.substr(dot + 1));
    for (const auto& e : TABLE)
        if (e.extension == extension) return std::string(e.type);
    return std::string(DEFAULT_MIME_TYPE);
}

std::expected<BuiltMessage, SyncError> build(const OutgoingMessage& m) {
    mail_core::init::ensure();
    if (m.to.empty() && m.cc.empty() && m.bcc.empty())
        return std::unexpected(invalid("Add at least one recipient."));
    // The id takes its domain from the sender address before that address is parsed. The check
    // right below refuses a bad sender before the id reaches a header.
    auto id = new_message_id(m.from.address);
    if (!id) return std::unexpected(std::move(id.error()));
    auto from = to_smtp_mailbox(m.from);
    if (!from) return std::unexpected(std::move(from.error()));

    // From here the order of the calls is the order of the headers: From, Subject, Message-ID,
    // User-Agent, To, Cc, In-Reply-To, References, MIME-Version, Date. Moving a call moves its
    // header.
    Headers h;
    h.add_mailbox(GMIME_ADDRESS_TYPE_FROM, *from);
    h.subject(m.subject);
    h.identity(*id);
    if (auto r = h.add_mailboxes(GMIME_ADDRESS_TYPE_TO, m.to); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = h.add_mailboxes(GMIME_ADDRESS_TYPE_CC, m.cc); !r)
        return std::unexpected(std::move(r.error()));
    // An id with nothing left after cleaning is treated like a missing one, so no empty "<>" is
    // written.
    if (m.in_reply_to)
        if (const auto id_text = display_safe(*m.in_reply_to); !id_text.empty())
            h.add("In-Reply-To", fmt::format("<{}>", id_text));
    if (const auto refs = references_header(m.references); !refs.empty()) h.add("References", refs);
    h.version_and_date();

    auto tree = body(m);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto bytes = h.finish(std::move(*tree));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The id is moved out only now, after the header has been made from it.
    return BuiltMessage{std::move(*bytes), std::move(*id), m.from.address, envelope(m)};
}

// Has exactly one recipient, the organiser, who is both the To header and the whole envelope. The
// iCalendar text passes through text_part like the plain text and so gets the CR LF line ends that
// its format requires. "REPLY" becomes the method parameter of the text/calendar part, by which a
// calendar program recognises an answer to an invitation.
std::expected<BuiltMessage, SyncError> build_calendar_reply(const Mailbox& from, const Mailbox& to,
                                                            std::string_view subject, std::string_view text,
                                                            std::string_view icalendar) {
    mail_core::init::ensure();
    auto id = new_message_id(from.address);
    if (!id) return std::unexpected(std::move(id.error()));
    auto sender = to_smtp_mailbox(from);
    if (!sender) return std::unexpected(std::move(sender.error()));
    auto organiser = to_smtp_mailbox(to);
    if (!organiser) return std::unexpected(std::move(organiser.error()));

    Headers h;
    h.add_mailbox(GMIME_ADDRESS_TYPE_FROM, *sender);
    h.add_mailbox(GMIME_ADDRESS_TYPE_TO, *organiser);
    h.subject(subject);
    h.identity(*id);
    h.version_and_date();
    auto bytes = h.finish(
        multipart("alternative", text_part("plain", text), text_part("calendar", icalendar, "REPLY")));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return BuiltMessage{std::move(*bytes), std::move(*id), from.address, {to.address}};
}

} // namespace mail_sync::outgoing
