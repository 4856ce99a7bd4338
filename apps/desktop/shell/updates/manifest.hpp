// tovik_mail_desktop_lib::updates, the update notice: the records of the signed notice and of the
// manifest inside it, their checks (Ed25519 signature by a trusted key, every installer address under
// the notice's own directory), reading and comparing versions, and the offer made to the interface.
// Pure functions without state or input/output; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "error/app_error.hpp"
#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::updates {

// The body served at the manifest address: the manifest's text and the signature over its bytes.
struct Signed {
    std::string manifest;
    std::string signature;
};

struct Installer {
    std::string url;
    std::string sha256;
};

struct Manifest {
    std::string version;
    std::string notes;
    std::map<std::string, Installer> installers; // by platform key ("linux-deb", "windows-nsis", ...)
};

// How this copy is installed. This build never arrives at Nsis (a Windows installation) nor at
// Packaged (there is no store identity here); both stay so the rules read the same on every system.
enum class InstallKind { Nsis, Deb, Manual, Packaged };

enum class How { install, download };

struct UpdateInfo {
    std::string version;
    std::string notes;
    How how = How::download;
    std::string page;
    bool operator==(const UpdateInfo&) const = default;
};

mail_core::json::Value to_json_value(const UpdateInfo& info);

// The platform key whose installer record serves `kind`; none for Manual and Packaged.
std::optional<std::string_view> platform_key(InstallKind kind);

// Reads the served body. The text of the refusal describes what is wrong with it.
std::expected<Signed, std::string> read_signed(std::string_view body);
// Reads a manifest text; a key given twice anywhere makes it unreadable.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// The one refusal of a notice that fails any check, naming the host of `manifest_url`.
AppError invalid_notice(std::string_view manifest_url);

// Checks the notice against `trusted_keys` (base64 Ed25519 public keys) and its installer addresses
// against the directory of `manifest_url`; every failure is `invalid_notice`.
std::expected<Manifest, AppError> open_manifest(const Signed& notice,
                                                std::span<const std::string_view> trusted_keys,
                                                std::string_view manifest_url);

using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::optional<Version> parse_version(std::string_view text);
// True when `a` reads as a later (major, minor, patch) than `b`; false when either is unreadable.
bool is_newer(std::string_view a, std::string_view b);

// The offer of `manifest` to a copy running `running` installed as `kind`, or none; its page is that
// of `manifest_url` (the build's MANIFEST_URL without it).
std::optional<UpdateInfo> update_for(const Manifest& manifest, std::string_view running, InstallKind kind,
                                     std::string_view manifest_url);
std::optional<UpdateInfo> update_for(const Manifest& manifest, std::string_view running, InstallKind kind);

// The download page: `manifest_url` up to its last "/downloads/", then "/".
std::string download_page(std::string_view manifest_url);
// The host of an https address, without user, port or path.
std::string host_of(std::string_view url);

} // namespace tovik_mail_desktop_lib::updates
