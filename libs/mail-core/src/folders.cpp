// Folder roles and their names, the typed-name check, and modified UTF-7 (IMAP's folder-name form:
// printable ASCII as is, "&-" for "&", other text as "&" base64-of-UTF-16 "-"). Calls only the shared
// text, UTF-8 and JSON helpers.
#include "mail_core/folders.hpp"

#include <fmt/format.h>
#include <vector>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::folders {
namespace {

// Ordinary base64 with "," in the place of "/".
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of ALPHABET: the value 0 to 63 of a character, or -1 for one outside it, which makes
// decode_run reject the whole run. The two must change together.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The text of one encoded run (between "&" and "-"), or nothing when the run is malformed. Bits left
// over after the last whole code unit are dropped whatever they hold.
std::optional<std::string> decode_run(std::string_view run) {
    std::vector<char32_t> units;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (char c : run) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Each character brings 6 bits, and a code unit is taken off the top once 16 are there.
        // For "AOk" the values 0, 14 and 36 give 18 bits; shifted right by 2 they leave 0x00E9,
        // "é", and 2 bits remain. Clearing the used bits keeps acc within 20 bits.
        if (bits >= 16) {
            bits -= 16;
            units.push_back((acc >> bits) & 0xFFFFu);
            acc &= (1u << bits) - 1;
        }
    }
    // An empty run, or one too short for a single code unit, is malformed.
    if (units.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // High halves consume their partner below, so a low half met here has no partner.
        if (is_low_surrogate(u)) return std::nullopt;
        if (!is_high_surrogate(u)) {
            utf8::append(out, u);
            continue;
        }
        // A pair cannot continue into the next run, so the low half must be here.
        if (i + 1 == units.size() || !is_low_surrogate(units[i + 1])) return std::nullopt;
        // Each half carries 10 bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
    }
    return out;
}

// Writes UTF-16 code units as modified base64, six bits at a time.
class RunWriter {
public:
    explicit RunWriter(std::string& out) : out_(out) {}

    // Opens a run if none is open, so neighbouring characters share one "&...-" run and its bit
    // buffer. Scalars above 0xFFFF are written as a surrogate pair.
    void add(char32_t scalar) {
        if (!open_) {
            out_ += '&';
            open_ = true;
        }
        if (scalar >= 0x10000) {
            const char32_t v = scalar - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(scalar);
        }
    }

    void close() {
        if (!open_) return;
        // Pads the last bits with zeros on the right. "é" is 0x00E9: unit() writes "A" and "O" and
        // keeps the 4 bits 1001, which become 100100, or 36, "k"; the result is "&AOk-".
        if (bits_ > 0) out_ += ALPHABET[(acc_ << (6 - bits_)) & 63];
        out_ += '-';
        open_ = false;
        acc_ = 0;
        bits_ = 0;
    }

private:
    void unit(char32_t u) {
        // At most 4 bits are left from the unit before, so the buffer holds at most 20.
        acc_ = (acc_ << 16) | u;
        bits_ += 16;
        while (bits_ >= 6) {
            bits_ -= 6;
            out_ += ALPHABET[(acc_ >> bits_) & 63];
        }
        acc_ &= (1u << bits_) - 1;
    }

    std::string& out_;
    bool open_ = false;
    std::uint32_t acc_ = 0;
    unsigned bits_ = 0;
};

// Runs of white space become one blank; the ends lose theirs.
std::string collapse_white_space(std::string_view s) {
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode_at(s, i);
        if (d.valid && text::is_white_space(d.scalar)) {
            // The blank is only noted here and written before the next other character, so blanks
            // at either end never reach the output: "  a   b " gives "a b".
            blank = !out.empty();
        } else {
            if (blank) out += ' ';
            blank = false;
            out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

bool has_forbidden_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode_at(s, i);
        if (d.valid && (text::is_control(d.scalar) || d.scalar == '*' || d.scalar == '%' || d.scalar == '"' ||
                        d.scalar == '\\'))
            return true;
        i += d.length;
    }
    return false;
}

std::unexpected<NameRefusal> refuse(std::string text) {
    return std::unexpected(NameRefusal{std::move(text)});
}

} // namespace

std::string_view role_name(FolderRole role) {
    return json::enum_name(role, FOLDER_ROLES);
}

json::Result<FolderRole> read_json(const json::Value& v, json::Tag<FolderRole>) {
    return json::read_enum(v, "FolderRole", FOLDER_ROLES);
}

json::Value to_json_value(FolderRole role) {
    return json::Value(std::string(role_name(role)));
}

// The tests run from strongest to weakest: the whole path "INBOX", then the server's attributes in
// their given order, then the name after the last delimiter. With "/" as delimiter, "Work/Sent" is
// looked up as "Sent". Without a delimiter the whole path serves as the name.
FolderRole detect_role(std::string_view path, std::span<const std::string> attributes,
                       std::optional<std::string_view> delimiter) {
    if (text::iequals(path, "INBOX")) return FolderRole::inbox;
    for (const auto& attribute : attributes)
        for (const auto& known : ROLE_ATTRIBUTES)
            if (text::iequals(attribute, known.name)) return known.role;
    std::string_view leaf = path;
    if (delimiter && !delimiter->empty()) {
        const auto at = path.rfind(*delimiter);
        if (at != std::string_view::npos) leaf = path.substr(at + delimiter->size());
    }
    leaf = text::trim(leaf);
    for (const auto& known : ROLE_LEAF_NAMES)
        if (text::iequals(leaf, known.name)) return known.role;
    return FolderRole::other;
}

// Every test runs on the collapsed name, which is also what is returned, so surrounding or
// repeated white space neither counts towards the length nor hides the word "inbox".
std::expected<std::string, NameRefusal> clean_folder_name(std::string_view name,
                                                          std::optional<std::string_view> delimiter) {
    std::string cleaned = collapse_white_space(name);
    if (cleaned.empty()) return refuse("Type a name for the folder.");
    if (text::char_count(cleaned) > MAX_FOLDER_NAME_CHARS)
        return refuse(fmt::format("Use a shorter name (up to {} characters).", MAX_FOLDER_NAME_CHARS));
    if (text::iequals(cleaned, "inbox")) return refuse("Inbox is taken; choose another name.");
    if (delimiter && !delimiter->empty() && cleaned.find(*delimiter) != std::string::npos)
        return refuse(fmt::format("Folder names can't contain \"{}\" on this server.", *delimiter));
    // IMAP's list wildcards, its quoting characters and controls would change what the server reads.
    if (has_forbidden_character(cleaned)) return refuse("Folder names can't contain * % \" or \\.");
    return cleaned;
}

// Copies plain text and decodes each "&...-" run: "Caf&AOk-" gives "Café". One malformed or
// unclosed run makes the whole name come back as received, never half decoded.
std::string decode_folder_name(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto amp = name.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(name.substr(i));
            break;
        }
        out.append(name.substr(i, amp - i));
        // "-" is not in ALPHABET, so the first one after "&" ends the run.
        const auto dash = name.find('-', amp + 1);
        if (dash == std::string_view::npos) return std::string(name);
        if (dash == amp + 1) {
            out += '&';
        } else {
            auto run = decode_run(name.substr(amp + 1, dash - amp - 1));
            if (!run) return std::string(name);
            out += *run;
        }
        i = dash + 1;
    }
    return out;
}

// The run writer appends to the same string as this loop, so an open run must be closed before a
// printable character is written. "A&B" becomes "A&-B".
std::string encode_folder_name(std::string_view name) {
    std::string out;
    RunWriter run(out);
    for (std::size_t i = 0; i < name.size();) {
        const auto d = utf8::decode_at(name, i);
        i += d.length;
        if (d.scalar >= 0x20 && d.scalar <= 0x7E) {
            run.close();
            if (d.scalar == '&')
                out += "&-";
            else
                out += static_cast<char>(d.scalar);
        } else {
            run.add(d.scalar);
        }
    }
    // A name that ends in encoded text still has its last bits and the closing "-" to write.
    run.close();
    return out;
}

} // namespace mail_core::folders
