// The update notice's records and checks. Nothing of a manifest is read before its signature has
// verified; a notice that fails any check gets one sentence, so a caller learns nothing about which
// check failed.
#include "updates/manifest.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "mail_core/base64.hpp"
#include "mail_core/text.hpp"
#include "updates/build_config.hpp"
#include "updates/crypto.hpp"

namespace tovik_mail_desktop_lib::updates {
namespace {

namespace json = mail_core::json;
using mail_core::text::trim;

// Decides whether a notice can be believed and what it offers this copy. The notice is JSON in two
// layers: read_signed takes the outer record, whose manifest field is itself JSON text, and the
// signature covers that text byte for byte. open_manifest verifies it, has read_manifest parse it
// and checks the installers' addresses; update_for then compares versions and builds the
// UpdateInfo. The functions keep no state between calls, and update_for makes no check of the
// signature, so its manifest should come from open_manifest.
constexpr std::array<json::Variant<How>, 2> HOW_NAMES{
    {{"install", How::install}, {"download", How::download}}};

// A key given twice anywhere makes the whole document unreadable, not only a key a record knows.
bool has_repeated_key(const json::Value& v) {
    if (v.is_array()) {
        for (const auto& item : v)
            if (has_repeated_key(item)) return true;
        return false;
    }
    if (!v.is_object()) return false;
    // The parser keeps a repeated key as a second entry of the ordered map.
    const auto& entries =
        static_cast<const json::Value::object_t::Container&>(*v.get_ptr<const json::Value::object_t*>());
    // Each key is compared with the ones before it, then its value is searched in turn, so {"a":
    // {"b": 1, "b": 2}} is caught one level down.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (entries[i].first == entries[j].first) return true;
        if (has_repeated_key(entries[i].second)) return true;
    }
    return false;
}

// Used for both layers, so the rule on repeated keys holds for the outer record and for the
// manifest inside it.
std::expected<json::Value, std::string> parse_document(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::unexpected(v.error().text);
    if (has_repeated_key(*v)) return std::unexpected(std::string("a key is given twice"));
    return std::move(*v);
}

// The order of the names in these three lists matters: the readers ask for a field by its
// position, so 1 in SIGNED_FIELDS is the signature. Reordering a list means changing its reader.
constexpr std::array<std::string_view, 2> SIGNED_FIELDS{"manifest", "signature"};
constexpr std::array<std::string_view, 3> MANIFEST_FIELDS{"version", "notes", "installers"};
constexpr std::array<std::string_view, 2> INSTALLER_FIELDS{"url", "sha256"};

// The directory of the manifest's address: up to its last "/", then "/".
std::string directory_of(std::string_view manifest_url) {
    const auto slash = manifest_url.rfind('/');
    if (slash == std::string_view::npos) return std::string(manifest_url) + '/';
    // The closing "/" is kept on purpose: with it, a prefix test for "/downloads/" refuses
    // "/downloads-old/x", which would pass against "/downloads".
    return std::string(manifest_url.substr(0, slash + 1));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded once: a server that decodes the path would see "%2E%2E" as "..".
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there: a "%2" at the end, or a "%zz", is copied unchanged. Decoding
        // happens once, so "%252E" becomes "%2E" and not a dot.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The prefix alone isn't enough, since "/downloads/../x" starts correctly and leads out. The
// decoded text is searched as well, which finds "%2E%2E" and the mixed ".%2E". Two dots in a row
// are refused anywhere, even within a file name such as "a..b".
bool in_directory(std::string_view url, std::string_view directory) {
    if (!url.starts_with(directory)) return false;
    return url.find("..") == std::string_view::npos && percent_decoded(url).find("..") == std::string::npos;
}

// One matching key is enough. A key that isn't valid base64 is skipped so that the others still
// get their turn, while an unreadable signature or an empty list of keys gives false. The manifest
// text is passed on untrimmed, because the signature depends on each byte.
bool signed_by_trusted_key(const Signed& notice, std::span<const std::string_view> trusted_keys) {
    const auto signature = mail_core::base64::decode(trim(notice.signature));
    if (!signature) return false;
    for (const auto key_text : trusted_keys) {
        const auto key = mail_core::base64::decode(trim(key_text));
        if (!key) continue;
        if (crypto::ed25519_verify(*key, *signature, notice.manifest)) return true;
    }
    return false;
}

// Accepts digits alone, so signs and spaces are refused. A number beyond 64 bits, such as
// 18446744073709551616, gives nothing instead of wrapping.
std::optional<std::uint64_t> read_number(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    for (const char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return n;
}

// White space around, then every leading lower-case "v".
std::string_view without_prefix(std::string_view text) {
    text = trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

} // namespace

// Both fields are required; the first that can't be read ends the reading with its error.
json::Result<Installer> read_json(const json::Value& v, json::Tag<Installer>) {
    auto f = json::record(v, "Installer", INSTALLER_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto url = f->required<std::string>(0);
    if (!url) return std::unexpected(url.error());
    auto sha256 = f->required<std::string>(1);
    if (!sha256) return std::unexpected(sha256.error());
    return Installer{std::move(*url), std::move(*sha256)};
}

json::Value to_json_value(const UpdateInfo& info) {
    json::Value out = json::Value::object();
    out["version"] = info.version;
    out["notes"] = info.notes;
    out["how"] = std::string(json::enum_name(info.how, HOW_NAMES));
    out["page"] = info.page;
    return out;
}

// These are the keys under which a notice lists its installers. No key means that this kind of
// copy can't install by itself: update_for then offers the download page, and install_with
// refuses.
std::optional<std::string_view> platform_key(InstallKind kind) {
    switch (kind) {
    case InstallKind::Nsis:
        return "windows-nsis";
    case InstallKind::Deb:
        return "linux-deb";
    case InstallKind::Manual:
    case InstallKind::Packaged:
        break;
    }
    return std::nullopt;
}

// Only takes the outer record apart; nothing in the result has been verified yet. The error text
// is for fetch_now, which puts it into its message.
std::expected<Signed, std::string> read_signed(std::string_view body) {
    auto v = parse_document(body);
    if (!v) return std::unexpected(v.error());
    auto f = json::record(*v, "Signed", SIGNED_FIELDS);
    if (!f) return std::unexpected(f.error().text);
    auto manifest = f->required<std::string>(0);
    if (!manifest) return std::unexpected(manifest.error().text);
    auto signature = f->required<std::string>(1);
    if (!signature) return std::unexpected(signature.error().text);
    return Signed{std::move(*manifest), std::move(*signature)};
}

// Only the version is required. A notice without installers is valid and leads to an offer of the
// download page. The form of the version isn't checked here; one without a number is never newer,
// so it yields no offer.
std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    auto v = parse_document(text);
    if (!v) return std::unexpected(v.error());
    auto f = json::record(*v, "Manifest", MANIFEST_FIELDS);
    if (!f) return std::unexpected(f.error().text);
    auto version = f->required<std::string>(0);
    if (!version) return std::unexpected(version.error().text);
    auto notes = f->or_default<std::string>(1, "");
    if (!notes) return std::unexpected(notes.error().text);
    auto installers = f->or_default<std::map<std::string, Installer>>(2, {});
    if (!installers) return std::unexpected(installers.error().text);
    return Manifest{std::move(*version), std::move(*notes), std::move(*installers)};
}

std::string host_of(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    // The path is cut off before the search for "@", which may also occur in a path. From
    // "user@host:8443/a" this leaves "user@host:8443", then "host:8443", and at last "host".
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    // An IPv6 host contains colons itself, so it is taken up to its bracket: "[::1]:8443" gives
    // "[::1]".
    if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
    return std::string(url.substr(0, url.find(':')));
}

AppError invalid_notice(std::string_view manifest_url) {
    return AppError::invalid(
        fmt::format("The update notice wasn't signed by Tovik Digital, so it was ignored. "
                    "Download new versions from {}.",
                    host_of(manifest_url)));
}

// The signature comes first, so the parser inside read_manifest sees only text signed by one of
// the keys. Then every installer must lie in the manifest's own directory, those for other systems
// too: a single address elsewhere rejects the whole notice.
std::expected<Manifest, AppError> open_manifest(const Signed& notice,
                                                std::span<const std::string_view> trusted_keys,
                                                std::string_view manifest_url) {
    if (!signed_by_trusted_key(notice, trusted_keys)) return std::unexpected(invalid_notice(manifest_url));
    auto manifest = read_manifest(notice.manifest);
    if (!manifest) return std::unexpected(invalid_notice(manifest_url));
    const auto directory = directory_of(manifest_url);
    for (const auto& [key, installer] : manifest->installers)
        if (!in_directory(installer.url, directory)) return std::unexpected(invalid_notice(manifest_url));
    return std::move(*manifest);
}

std::optional<Version> parse_version(std::string_view text) {
    text = without_prefix(text);
    // Cuts off a pre-release or build suffix, so "v1.4.0-beta+7" is read as 1.4.0 and counts as
    // equal to it.
    text = text.substr(0, text.find_first_of("-+"));
    std::array<std::string_view, 3> pieces{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto dot = text.find('.');
        pieces[i] = text.substr(0, dot);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // Only the first number is essential. A later piece that is absent or not a number counts as
    // 0, so "2" and "2.x" both give 2.0.0.
    const auto major = read_number(pieces[0]);
    if (!major) return std::nullopt;
    return Version{*major, read_number(pieces[1]).value_or(0), read_number(pieces[2]).value_or(0)};
}

// False when either version can't be read, so an odd version text never leads to an offer or an
// installation.
bool is_newer(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    return va && vb && *va > *vb;
}

// The page is the part of the address before the last "/downloads/": "/app/downloads/latest.json"
// leads to "/app/". Without such a part the address itself is returned.
std::string download_page(std::string_view manifest_url) {
    const auto at = manifest_url.rfind("/downloads/");
    if (at == std::string_view::npos) return std::string(manifest_url);
    return std::string(manifest_url.substr(0, at)) + '/';
}

std::optional<UpdateInfo> update_for(const Manifest& manifest, std::string_view running, InstallKind kind,
                                     std::string_view manifest_url) {
    if (kind == InstallKind::Packaged) return std::nullopt;
    if (!is_newer(manifest.version, running)) return std::nullopt;
    const auto key = platform_key(kind);
    // A Deb copy gets How::install if the notice lists "linux-deb"; without that entry, or for a
    // Manual copy, the offer is How::download.
    const bool installable = key && manifest.installers.contains(std::string(*key));
    // The version is shown without its "v", but a suffix such as "-beta" stays, although the
    // comparison ignored it.
    return UpdateInfo{.version = std::string(without_prefix(manifest.version)),
                      .notes = std::string(trim(manifest.notes)),
                      .how = installable ? How::install : How::download,
                      .page = download_page(manifest_url)};
}

// For callers without a Setup: the page is derived from the build's own manifest address.
std::optional<UpdateInfo> update_for(const Manifest& manifest, std::string_view running, InstallKind kind) {
    return update_for(manifest, running, kind, MANIFEST_URL);
}

} // namespace tovik_mail_desktop_lib::updates
