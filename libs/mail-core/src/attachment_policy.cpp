// The attachment policy: blocked extensions, executable signatures and the ZIP central-directory walk.
// Calls only the shared text and UTF-8 helpers and the file-extension rule it shares with previews.
#include "mail_core/attachment_policy.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "detail/file_extension.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::attachment_policy {
namespace {

// Refuses outgoing files that could run programs. check_outgoing looks first at the file name's
// extension, then at the leading bytes of the content, and last at the entry names in a ZIP's
// central directory, and the first match becomes the Refusal whose text the user sees. The archive
// step puts entry names through the same extension rule as the file name itself. Nothing is kept
// between calls.
constexpr std::string_view ZIP_LOCAL_HEADER{"PK\x03\x04", 4};
constexpr std::string_view ZIP_END_SIGNATURE{"PK\x05\x06", 4};
constexpr std::string_view ZIP_CENTRAL_SIGNATURE{"PK\x01\x02", 4};
// A central-directory header: fixed part up to the comment length, and where the name starts.
constexpr std::size_t CENTRAL_FIXED = 34;
constexpr std::size_t CENTRAL_NAME_AT = 46;

constexpr std::array<std::string_view, 6> FOUR_BYTE_MAGIC{
    std::string_view{"\x7F\x45\x4C\x46", 4}, std::string_view{"\xFE\xED\xFA\xCE", 4},
    std::string_view{"\xFE\xED\xFA\xCF", 4}, std::string_view{"\xCE\xFA\xED\xFE", 4},
    std::string_view{"\xCF\xFA\xED\xFE", 4}, std::string_view{"\xCA\xFE\xBA\xBE", 4},
};
constexpr std::string_view DESKTOP_ENTRY{"[Desktop Entry]"};

// The casts to unsigned char stop bytes from 0x80 up being sign-extended. The low byte comes
// first, so 0x34 0x12 reads as 0x1234. Indexing is unchecked: the caller must know that at + 1
// lies inside `b`.
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// Where the last end-of-central-directory record starts, searching only the window it can lie in.
std::optional<std::size_t> find_end_record(std::string_view content) {
    if (content.size() < ZIP_END_RECORD) return std::nullopt;
    // The highest position at which a whole fixed-size record still fits. Field reads relative to
    // a found record rely on that.
    const std::size_t last = content.size() - ZIP_END_RECORD;
    const std::size_t first = content.size() >= ZIP_END_WINDOW ? content.size() - ZIP_END_WINDOW : 0;
    // The test compares before it decrements, so `first` itself is still tried and a `first` of 0
    // ends the loop properly. With last 5 and first 0 the positions are 5, 4, 3, 2, 1, 0.
    for (std::size_t at = last + 1; at-- > first;)
        if (content.substr(at, 4) == ZIP_END_SIGNATURE) return at;
    return std::nullopt;
}

bool is_directory(std::string_view entry) {
    // back() on an empty view is undefined, hence the order of the two tests.
    return !entry.empty() && entry.back() == '/';
}

std::string_view skip_byte_order_marks(std::string_view s) {
    constexpr std::string_view BOM{"\xEF\xBB\xBF"};
    while (s.starts_with(BOM)) s.remove_prefix(BOM.size());
    return s;
}

} // namespace

std::string Refusal::message() const {
    struct Text {
        std::string operator()(const Extension& e) const {
            return fmt::format(
                "Tovik Mail doesn't send .{} files, because they can run programs and most mail "
                "services block them.",
                e.extension);
        }
        std::string operator()(const Program&) const {
            return "Tovik Mail doesn't send programs or scripts, because most mail services block them.";
        }
        std::string operator()(const Archive& a) const {
            return fmt::format(
                "Tovik Mail doesn't send archives containing programs or scripts (\"{}\"), because "
                "most mail services block them.",
                a.entry);
        }
    };
    // Text needs an overload for each alternative of `reason`; adding an alternative without one
    // stops the build.
    return std::visit(Text{}, reason);
}

std::optional<std::string> blocked_extension(std::string_view file_name) {
    auto ext = detail::file_extension(file_name);
    if (!ext) return std::nullopt;
    // file_extension returns lower case and the comparison is exact, so entries of
    // BLOCKED_EXTENSIONS have to be lower case and without a dot. "Setup.EXE. " is looked up as
    // "exe".
    if (std::find(BLOCKED_EXTENSIONS.begin(), BLOCKED_EXTENSIONS.end(), *ext) == BLOCKED_EXTENSIONS.end())
        return std::nullopt;
    return ext;
}

bool is_executable_content(std::string_view content) {
    if (content.size() >= 4)
        for (const auto magic : FOUR_BYTE_MAGIC)
            if (content.starts_with(magic)) return true;
    // These signatures are two bytes long, so they stand outside the four-byte size test and also
    // match very short content.
    if (content.starts_with("MZ") || content.starts_with("#!")) return true;
    // Decoding first makes a character cut at the window's end a U+FFFD instead of a stray byte.
    const std::string head = utf8::decode_lossy(content.substr(0, EXECUTABLE_WINDOW));
    // Byte order marks go before white space, because a mark at the start would otherwise keep the
    // header from being the first text.
    return text::trim_start(skip_byte_order_marks(head)).starts_with(DESKTOP_ENTRY);
}

std::vector<std::string> zip_entry_names(std::string_view content) {
    std::vector<std::string> names;
    // An archive without entries consists of the end record alone, so its signature is accepted as
    // a beginning too.
    if (!content.starts_with(ZIP_LOCAL_HEADER) && !content.starts_with(ZIP_END_SIGNATURE)) return names;
    const auto end = find_end_record(content);
    if (!end) return names;
    // Offset 10 of the end record holds the total number of entries, offset 16 the position of the
    // first central-directory header.
    const std::size_t count = le16(content, *end + 10);
    std::size_t at = le32(content, *end + 16);
    // Every header moves `at` forward by at least 46 bytes and `count` is at most 65,535: the walk ends.
    for (std::size_t i = 0; i < count; ++i) {
        // The first test keeps the unsigned subtraction in the second from wrapping when the
        // archive gives an offset beyond the content. Stopping here returns the names gathered so
        // far.
        if (at > content.size() || content.size() - at < CENTRAL_FIXED) break;
        if (content.substr(at, 4) != ZIP_CENTRAL_SIGNATURE) break;
        const std::size_t name_len = le16(content, at + 28);
        const std::size_t extra_len = le16(content, at + 30);
        const std::size_t comment_len = le16(content, at + 32);
        // The three lengths come from the archive, so the name must be shown to fit before it is
        // cut out.
        if (content.size() - at < CENTRAL_NAME_AT + name_len) break;
        names.push_back(utf8::decode_lossy(content.substr(at + CENTRAL_NAME_AT, name_len)));
        at += CENTRAL_NAME_AT + name_len + extra_len + comment_len;
    }
    return names;
}

std::expected<void, Refusal> check_outgoing(std::string_view file_name, std::string_view content) {
    if (auto ext = blocked_extension(file_name))
        return std::unexpected(Refusal{Refusal::Extension{std::move(*ext)}});
    if (is_executable_content(content)) return std::unexpected(Refusal{Refusal::Program{}});
    // The loop variable is a non-const reference so that the offending name can be moved into the
    // refusal.
    for (auto& entry : zip_entry_names(content))
        if (!is_directory(entry) && blocked_extension(entry))
            return std::unexpected(Refusal{Refusal::Archive{std::move(entry)}});
    return {};
}

} // namespace mail_core::attachment_policy
