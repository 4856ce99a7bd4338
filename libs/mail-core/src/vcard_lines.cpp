// Content-line mechanics shared by the calendar and contact texts: unfolding, splitting a line into
// name, parameters and value, folding at 75 octets and the TEXT escapes. Calls only the text and
// UTF-8 helpers.
#include "mail_core/vcard.hpp"

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::vcard {
namespace {

// The limit counts octets, not characters, and leaves out the line break: a folded line may hold
// 75 octets and then CR LF.
constexpr std::size_t FOLD_LIMIT = 75;

// Takes off one carriage return at most, so a line ending in two of them keeps the first.
std::string_view without_cr(std::string_view piece) {
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    return piece;
}

} // namespace

// A line that starts with a space or tab loses that one character and is glued to the text before
// it: "A:1\r\n 2" becomes "A:12". Joining bytes also restores a multi-byte character that a fold
// had cut in two. Line breaks come out as a bare LF.
std::string unfold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view piece = without_cr(
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            out.append(piece.substr(1));
        } else {
            // Testing the output rather than "a line was emitted" lets leading empty lines vanish.
            if (!out.empty()) out.push_back('\n');
            out.append(piece);
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

// The views point into the given text, which has to outlive them. There is always at least one
// element: empty text gives one empty line, and a final LF gives an empty last line.
std::vector<std::string_view> lines(std::string_view unfolded) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = unfolded.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back(without_cr(unfolded.substr(start)));
            break;
        }
        out.push_back(without_cr(unfolded.substr(start, lf - start)));
        start = lf + 1;
    }
    return out;
}

// The value starts after the first colon outside double quotes, so X;P="a:b":v has the value v.
// Without such a colon, as when a quote is never closed, there is no result.
std::optional<SplitLine> split_line(std::string_view line) {
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return std::nullopt;

    const std::string_view head = line.substr(0, colon);
    std::string_view name_part = head;
    std::string_view params;
    // Parameters are cut off before the group prefix is looked for, so a dot in a parameter can't
    // be taken for the end of a group: item1.email;TYPE=a.b:x gives the name EMAIL and the
    // parameters TYPE=a.b.
    if (const auto semi = head.find(';'); semi != std::string_view::npos) {
        name_part = head.substr(0, semi);
        params = head.substr(semi + 1);
    }
    if (const auto dot = name_part.rfind('.'); dot != std::string_view::npos)
        name_part = name_part.substr(dot + 1);
    return SplitLine{text::ascii_upper(text::trim(name_part)), params, line.substr(colon + 1)};
}

// Appends the line to out and ends it with CR LF, even when it is empty.
void fold(std::string_view line, std::string& out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t len = utf8::decode_at(line, i).length;
        // The break goes before a character that would not fit whole: at 74 octets a two-byte
        // character makes 76 and moves to the next line. The leading space counts there, hence the
        // restart at 1.
        if (count + len > FOLD_LIMIT) {
            out.append("\r\n ");
            count = 1;
        }
        out.append(line.substr(i, len));
        count += len;
        i += len;
    }
    out.append("\r\n");
}

std::string escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const auto d = utf8::decode_at(value, i);
        const std::string_view ch = value.substr(i, d.length);
        i += d.length;
        // Bytes that are not valid UTF-8 pass through as they are.
        if (!d.valid) {
            out.append(ch);
        } else if (d.scalar == '\\' || d.scalar == ';' || d.scalar == ',') {
            out.push_back('\\');
            out.append(ch);
        } else if (d.scalar == '\n') {
            out.append("\\n");
        } else if (!text::is_control(d.scalar)) {
            out.append(ch);
        }
    }
    return out;
}

// Reads left to right once, so an escaped backslash followed by n gives a backslash and n, not a
// line feed.
std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        // A lone backslash at the end is dropped, and the check keeps the next read inside the
        // text.
        if (++i == raw.size()) break;
        // Byte-wise is enough: after a backslash every byte but n and N stands for itself, so a
        // multi-byte character comes through whole.
        out.push_back(raw[i] == 'n' || raw[i] == 'N' ? '\n' : raw[i]);
    }
    return out;
}

} // namespace mail_core::vcard
