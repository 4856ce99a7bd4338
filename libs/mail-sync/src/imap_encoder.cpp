// The IMAP command encoder: a tag, a command name and arguments into the parts that go on the wire,
// split where a synchronising literal makes the client wait for the server's "+". Arguments are never
// copied into an error, so a refused password appears nowhere. Pure; calls nothing else.
#include "mail_sync/imap_protocol.hpp"

#include <fmt/format.h>

namespace mail_sync::imap::protocol {
namespace {

bool breaks_line(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool quotable(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

error::ImapError refused() {
    return {error::ImapError::Kind::validate, "a command argument can't contain a line break or a NUL byte"};
}

} // namespace

std::expected<Command, error::ImapError> encode(std::string_view tag, std::string_view name,
                                                const std::vector<Arg>& args) {
    if (breaks_line(tag) || breaks_line(name)) return std::unexpected(refused());
    Command out;
    std::string part;
    part.reserve(tag.size() + name.size() + 64);
    part.append(tag).append(" ").append(name);
    const auto as_literal = [&](std::string_view bytes) {
        part += fmt::format("{{{}}}\r\n", bytes.size());
        out.parts.push_back(std::move(part));
        part.assign(bytes);
    };
    for (const auto& arg : args) {
        part += ' ';
        switch (arg.kind) {
        case Arg::Kind::raw:
            if (breaks_line(arg.text)) return std::unexpected(refused());
            part.append(arg.text);
            break;
        case Arg::Kind::string:
            if (breaks_line(arg.text)) return std::unexpected(refused());
            if (quotable(arg.text))
                append_quoted(part, arg.text);
            else
                as_literal(arg.text);
            break;
        case Arg::Kind::literal:
            as_literal(arg.text);
            break;
        }
    }
    part += "\r\n";
    out.parts.push_back(std::move(part));
    return out;
}

} // namespace mail_sync::imap::protocol
