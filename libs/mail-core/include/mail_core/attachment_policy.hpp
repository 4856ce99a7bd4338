// Which files may be attached, sent or opened: programs and scripts are refused by their name, by
// their first bytes, and by the entry names inside a ZIP archive. Pure functions; nothing here fails.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mail_core::attachment_policy {

// Compared whole against the lower-cased last extension of a name.
inline constexpr std::array<std::string_view, 71> BLOCKED_EXTENSIONS{
    "ade", "adp",  "apk",     "appx",       "appxbundle", "bat", "cab",     "chm",     "cmd",
    "com", "cpl",  "diagcab", "diagcfg",    "diagpkg",    "dll", "dmg",     "ex",      "ex_",
    "exe", "hta",  "img",     "ins",        "iso",        "isp", "jar",     "jnlp",    "js",
    "jse", "lib",  "lnk",     "mde",        "mjs",        "msc", "msi",     "msix",    "msixbundle",
    "msp", "mst",  "nsh",     "pif",        "ps1",        "scr", "sct",     "shb",     "sys",
    "vb",  "vbe",  "vbs",     "vhd",        "vxd",        "wsc", "wsf",     "wsh",     "xll",
    "sh",  "bash", "zsh",     "csh",        "ksh",        "run", "elf",     "desktop", "appimage",
    "deb", "rpm",  "flatpak", "flatpakref", "snap",       "pkg", "command", "app",
};

// How much of the content the launcher-file test decodes.
inline constexpr std::size_t EXECUTABLE_WINDOW = 512;
// The end record is 22 bytes plus a comment of at most 65,535: it starts no earlier than this from the end.
inline constexpr std::size_t ZIP_END_RECORD = 22;
inline constexpr std::size_t ZIP_END_WINDOW = 65'557;

// Why a file is refused; `message()` is the text the user sees.
struct Refusal {
    // The blocked extension: lower case, without the dot.
    struct Extension {
        std::string extension;
        bool operator==(const Extension&) const = default;
    };
    struct Program {
        bool operator==(const Program&) const = default;
    };
    // The offending entry's full path inside the archive, as read (ill-formed UTF-8 as U+FFFD).
    struct Archive {
        std::string entry;
        bool operator==(const Archive&) const = default;
    };

    std::variant<Extension, Program, Archive> reason;

    std::string message() const;
    bool operator==(const Refusal&) const = default;
};

// Accepted (no value) or the first refusal: by name, then by content, then by archive entry.
std::expected<void, Refusal> check_outgoing(std::string_view file_name, std::string_view content);

// The last extension of the name's last path component when it is blocked.
std::optional<std::string> blocked_extension(std::string_view file_name);

// An ELF, Windows or Mach-O executable, a "#!" script, or a desktop launcher file.
bool is_executable_content(std::string_view content);

// The entry names of a ZIP archive's central directory, in order, each as valid UTF-8. Content that is
// not an archive gives none; reading stops quietly at the first damage, keeping the names before it.
// Reads only the end record and the central-directory headers, never past the content.
std::vector<std::string> zip_entry_names(std::string_view content);

} // namespace mail_core::attachment_policy
