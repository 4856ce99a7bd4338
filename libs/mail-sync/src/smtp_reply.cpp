// The SMTP client's pure parts besides addresses: the reply reader, the error value and its
// classification into SyncError, and dot-stuffing of the message for DATA. Uses fmt and mail_core's
// UTF-8 helper.
#include "mail_sync/smtp.hpp"

#include <fmt/format.h>

#include "mail_core/utf8.hpp"

namespace mail_sync::smtp {
namespace {

Error unreadable(std::string detail) {
    return Error{Error::Kind::response, 0, std::move(detail), false};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

} // namespace

// A space goes in only once there is some text, so empty leading lines leave no gap at the start.
std::string Reply::text() const {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out.push_back(' ');
        out += l;
    }
    return out;
}

std::string Error::description() const {
    // Leaves out the colon when there is no detail, so the message does not end in a dangling `:
    // `.
    const auto with = [&](std::string_view phrase) {
        return detail.empty() ? std::string(phrase) : fmt::format("{}: {}", phrase, detail);
    };
    switch (kind) {
    case Kind::transient:
        return fmt::format("transient error ({}): {}", code, detail);
    case Kind::permanent:
        return fmt::format("permanent error ({}): {}", code, detail);
    case Kind::response:
        return with("unreadable reply");
    case Kind::client:
        return with("can't send");
    case Kind::connection:
        return with("connection error");
    case Kind::network:
        return with("network error");
    case Kind::tls:
        break;
    }
    return with("tls error");
}

// Meant for a reply that was not the one wanted. Codes below 400 therefore count as unexpected,
// not as success: 250 in answer to DATA ends up in the last line.
Error Error::from_reply(const Reply& reply) {
    if (reply.code >= 400 && reply.code < 500) return Error{Kind::transient, reply.code, reply.text(), false};
    if (reply.code >= 500) return Error{Kind::permanent, reply.code, reply.text(), false};
    return unreadable(fmt::format("unexpected reply ({}): {}", reply.code, reply.text()));
}

// Takes one line with its line end and gives the reply once its last line is in. The reply is
// moved out and the count is kept, so each reply needs a new reader.
std::expected<std::optional<Reply>, Error> ReplyReader::line(std::string_view raw) {
    count_ += raw.size();
    if (count_ > MAX_REPLY) return std::unexpected(unreadable("the server's reply is too long"));
    const auto line = strip_line_end(raw);
    // The length is tested first, so the three digits can be indexed. `250`, `250 ok` and `250-ok`
    // pass; `25`, `250x` and `650 ok` do not.
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) || line[0] < '2' ||
        line[0] > '5' || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return std::unexpected(unreadable("the server's reply has no reply code"));
    const auto code =
        static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
    // The first line has nothing to be compared with. Every accepted line adds an entry, even one
    // without text, so an empty list reliably marks the first line.
    if (!reply_.lines.empty() && code != reply_.code)
        return std::unexpected(unreadable("the lines of the server's reply carry different codes"));
    reply_.code = code;
    reply_.lines.push_back(
        mail_core::utf8::decode_lossy(line.size() > 4 ? line.substr(4) : std::string_view{}));
    // A hyphen after the code announces more lines; a space, or nothing at all, marks the last
    // one.
    if (line.size() > 3 && line[3] == '-') return std::nullopt;
    return std::move(reply_);
}

// Starts from the first byte on each call, so after an empty result the caller passes the same
// bytes again with more added. The number returned with a reply is how many bytes it took.
std::expected<std::optional<std::pair<Reply, std::size_t>>, Error> parse_reply(std::string_view bytes) {
    ReplyReader reader;
    std::size_t pos = 0;
    for (;;) {
        const auto lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) {
            if (bytes.size() > MAX_REPLY)
                return std::unexpected(unreadable("the server's reply is too long"));
            return std::nullopt;
        }
        auto r = reader.line(bytes.substr(pos, lf + 1 - pos));
        if (!r) return std::unexpected(std::move(r.error()));
        pos = lf + 1;
        if (*r) return std::pair{std::move(**r), pos};
    }
}

// Doubles each full stop that begins a line, so no line of the message can be taken for the end
// mark: `a\r\n.b` becomes `a\r\n..b\r\n.\r\n`.
std::string dot_stuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 5);
    // True at the start, because a full stop as the very first character also begins a line.
    bool line_start = true;
    for (const char c : message) {
        if (line_start && c == '.') out.push_back('.');
        out.push_back(c);
        line_start = c == '\n';
    }
    // The end mark only works on a line of its own, so a message without a final line end gets
    // one.
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

error::SyncError classify(std::string_view host, const Error& e) {
    using error::SyncError;
    // Comes first because a handshake that ran out of time also has the tls kind and would
    // otherwise be reported as a certificate or TLS problem.
    if (e.timed_out) return SyncError::Timeout{std::string(host)};
    if (e.kind == Error::Kind::tls) return SyncError::Tls{std::string(host), e.description()};
    const bool reply = e.kind == Error::Kind::transient || e.kind == Error::Kind::permanent;
    // These codes mean that a login is required, too weak or refused. They become Auth whatever
    // command they answered, and the server's text is dropped.
    if (reply && (e.code == 530 || e.code == 534 || e.code == 535)) return SyncError::Auth{};
    return SyncError::Smtp{e.description(), e.kind == Error::Kind::permanent};
}

} // namespace mail_sync::smtp
