// Signatures: their JSON forms (through the shared json layer), the picture header reader, and the
// HTML body around a signature block, which renders the surrounding text through the formatting
// module. Picture headers are read with every offset checked against the bytes actually given.
#include "mail_core/signature.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "detail/html_escape.hpp"
#include "mail_core/base64.hpp"
#include "mail_core/formatting.hpp"
#include "mail_core/html_text.hpp"
#include "mail_core/sanitize.hpp"
#include "mail_core/text.hpp"

namespace mail_core::signature {
namespace {

// Turns signature HTML and picture bytes into size-limited records, maps those records to and from
// JSON, and builds a message's HTML body around its signature. clean_signature derives the plain
// text from the sanitized HTML, signature_block puts the "-- " line in front of it, and
// html_with_signature searches the composed text for exactly that block and puts the stored HTML
// in its place. signature_image picks a size reader by the leading bytes, and the readers rely on
// that match. The order of these names must agree with the indexes in read_json.
constexpr std::array<std::string_view, 3> SIGNATURE_FIELDS{"html", "text", "image"};
constexpr std::array<std::string_view, 5> IMAGE_FIELDS{"mimeType", "data", "width", "naturalWidth",
                                                       "naturalHeight"};
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t byte_at(std::string_view b, std::size_t i) {
    return static_cast<unsigned char>(b[i]);
}

// Big- and little-endian numbers at `at`; 0 when the bytes end before the number does.
std::uint32_t be16(std::string_view b, std::size_t at) {
    // The first test keeps the unsigned subtraction in the second from wrapping when `at` lies
    // past the end.
    if (at > b.size() || b.size() - at < 2) return 0;
    return byte_at(b, at) << 8 | byte_at(b, at + 1);
}
std::uint32_t le16(std::string_view b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) return 0;
    return byte_at(b, at) | byte_at(b, at + 1) << 8;
}
// A number cut after two bytes keeps its high half instead of becoming 0; png_size rules that out
// by asking for 24 bytes first.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

std::optional<Size> png_size(std::string_view b) {
    // IHDR must be the first chunk: 8 signature bytes, 4 length bytes, the name at 12, the width
    // at 16 and the height at 20, which ends at 24.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return Size{be32(b, 16), be32(b, 20)};
}

// C4, C8 and CC lie inside the range but are not frame headers, so the bytes after them hold no
// picture size.
bool is_start_of_frame(std::uint32_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segment markers to the first start-of-frame; a segment length is followed only as far as
// the bytes go.
std::optional<Size> jpeg_size(std::string_view b) {
    // Starts past the two-byte start marker. `pos` must never exceed the size, or the subtractions
    // below would wrap; the caller's three-byte match covers the first round and the check that
    // ends the loop covers later ones.
    std::size_t pos = 2;
    for (;;) {
        if (b.size() - pos < 2 || byte_at(b, pos) != 0xFF) return std::nullopt;
        const auto marker = byte_at(b, pos + 1);
        if (marker == 0xFF) {
            pos += 1;
            continue;
        }
        // Two length bytes and one precision byte follow the marker, then the height at +5 and the
        // width at +7. If the bytes stop short, be16 gives 0 and signature_image refuses the
        // picture.
        if (is_start_of_frame(marker)) return Size{be16(b, pos + 7), be16(b, pos + 5)};
        if (b.size() - pos < 4) return std::nullopt;
        const auto length = be16(b, pos + 2);
        if (length < 2) return std::nullopt;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20.
        pos += 2 + length;
        if (pos > b.size()) return std::nullopt;
    }
}

std::optional<Size> gif_size(std::string_view b) {
    return Size{le16(b, 6), le16(b, 8)};
}

// A part of the composed text around the block: nothing when blank, else Markdown or escaped text.
void write_part(std::string_view part, bool formatted, std::string& out) {
    if (text::trim(part).empty()) return;
    if (formatted) {
        out += formatting::render_markdown(part);
        return;
    }
    out += PLAIN_START;
    escape(part, out);
    out += PLAIN_END;
}

// The first occurrence of `block` at the start of the text or of a line.
std::size_t find_block(std::string_view text, std::string_view block) {
    // A "-- " inside a quoted line such as "> -- " is passed over, because a space and not a line
    // feed stands before it.
    for (auto at = text.find(block); at != std::string_view::npos; at = text.find(block, at + 1))
        if (at == 0 || text[at - 1] == '\n') return at;
    return std::string_view::npos;
}

// The signature's plain text from the lines of its HTML's text form.
std::string signature_text(std::string_view plain) {
    constexpr std::string_view NBSP = "\xc2\xa0";
    std::string out;
    bool blank_before = false;
    while (!plain.empty()) {
        const auto end = plain.find('\n');
        auto line = plain.substr(0, end);
        plain.remove_prefix(end == std::string_view::npos ? plain.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_end(line);
        if (line.empty()) {
            blank_before = true;
            continue;
        }
        // A run of blank lines shrinks to one, and those at either end vanish: "A\n\n\nB\nC\n"
        // gives "A\n\nB\nC".
        if (!out.empty()) out += blank_before ? "\n\n" : "\n";
        blank_before = false;
        while (line.starts_with(NBSP)) line.remove_prefix(NBSP.size());
        out += line;
    }
    return out;
}

// Drops a CR only when an LF follows, so a lone CR stays. html_with_signature needs this because
// signature_block ends its first line with a bare LF, which a CRLF text would not match.
std::string without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

} // namespace

std::optional<std::string> SignatureImage::bytes() const {
    return base64::decode(data);
}

json::Result<SignatureImage> read_json(const json::Value& v, json::Tag<SignatureImage>) {
    auto f = json::record(v, "SignatureImage", IMAGE_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto mime_type = f->required<std::string>(0);
    if (!mime_type) return std::unexpected(mime_type.error());
    auto data = f->required<std::string>(1);
    if (!data) return std::unexpected(data.error());
    std::array<std::uint32_t, 3> sizes{};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto n = f->required<std::uint32_t>(2 + i);
        if (!n) return std::unexpected(n.error());
        sizes[i] = *n;
    }
    return SignatureImage{std::move(*mime_type), std::move(*data), sizes[0], sizes[1], sizes[2]};
}

json::Value to_json_value(const SignatureImage& image) {
    json::Value v = json::Value::object();
    v["mimeType"] = image.mime_type;
    v["data"] = image.data;
    v["width"] = image.width;
    v["naturalWidth"] = image.natural_width;
    v["naturalHeight"] = image.natural_height;
    return v;
}

json::Result<Signature> read_json(const json::Value& v, json::Tag<Signature>) {
    // The array form may leave the picture out.
    json::Value padded;
    const json::Value* source = &v;
    if (v.is_array() && v.size() == 2) {
        // Pads a copy because `v` is const; `padded` lives outside the branch so that `source`
        // stays valid while the fields are read.
        padded = v;
        padded.push_back(nullptr);
        source = &padded;
    }
    auto f = json::record(*source, "Signature", SIGNATURE_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto html = f->required<std::string>(0);
    if (!html) return std::unexpected(html.error());
    auto text = f->required<std::string>(1);
    if (!text) return std::unexpected(text.error());
    auto image = f->optional<SignatureImage>(2);
    if (!image) return std::unexpected(image.error());
    return Signature{std::move(*html), std::move(*text), std::move(*image)};
}

json::Value to_json_value(const Signature& signature) {
    json::Value v = json::Value::object();
    v["html"] = signature.html;
    v["text"] = signature.text;
    if (signature.image) v["image"] = to_json_value(*signature.image);
    return v;
}

std::string SignatureError::message() const {
    return fmt::format(
        "This signature is too large ({} bytes; the limit is {}). Use a linked logo instead of "
        "a pasted image.",
        size, limit);
}

// The limit applies to the sanitized, trimmed HTML, so stripped markup does not count. A signature
// without text is kept if it still has a picture tag; otherwise the result is a success holding no
// value, not an error.
std::expected<std::optional<Signature>, SignatureError> clean_signature(std::string_view html) {
    auto cleaned = std::string(text::trim(sanitize::sanitize_html(html, true).html));
    auto plain = signature_text(html_text::to_text(cleaned));
    if (plain.empty() && cleaned.find("<img") == std::string::npos) return std::nullopt;
    if (cleaned.size() > MAX_HTML_BYTES)
        return std::unexpected(SignatureError{cleaned.size(), MAX_HTML_BYTES});
    return Signature{std::move(cleaned), std::move(plain), std::nullopt};
}

std::string SignatureImageError::message() const {
    if (const auto* large = std::get_if<TooLarge>(&value))
        return fmt::format(
            "This picture is {} KB; the limit is 1 MB. Export it smaller (about 600 pixels wide "
            "is plenty).",
            large->kilobytes);
    return "Use a PNG, JPG or GIF picture. From Illustrator, use File > Export > Export As > PNG.";
}

std::expected<SignatureImage, SignatureImageError> signature_image(std::string_view bytes) {
    // The KB figure rounds up, so 2049 bytes give 3072 / 1024 = 3 and a small excess still shows.
    if (bytes.size() > MAX_IMAGE_BYTES)
        return std::unexpected(
            SignatureImageError{SignatureImageError::TooLarge{(bytes.size() + 1023) / 1024}});
    std::optional<Size> size;
    std::string_view mime_type;
    if (bytes.starts_with(PNG_SIGNATURE)) {
        size = png_size(bytes);
        mime_type = "image/png";
    } else if (bytes.starts_with("\xff\xd8\xff")) {
        size = jpeg_size(bytes);
        mime_type = "image/jpeg";
    } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        size = gif_size(bytes);
        mime_type = "image/gif";
    }
    // An unknown format leaves `size` empty and a truncated header can give 0, so both end in the
    // same Unsupported error.
    if (!size || size->width == 0 || size->height == 0)
        return std::unexpected(SignatureImageError{SignatureImageError::Unsupported{}});
    return SignatureImage{std::string(mime_type), base64::encode(bytes),
                          std::min(size->width, DEFAULT_IMAGE_WIDTH), size->width, size->height};
}

// The minimum is applied first and the caps last, so a picture narrower than the minimum keeps its
// natural width instead of being stretched. A natural width of 0 counts as 1.
std::uint32_t allowed_width(std::uint32_t requested, std::uint32_t natural_width) {
    const auto raised = std::max(requested, MIN_IMAGE_WIDTH);
    return std::min({raised, std::max<std::uint32_t>(natural_width, 1), MAX_IMAGE_WIDTH});
}

std::string signature_block(std::string_view text) {
    std::string out = "-- \n";
    out += text;
    return out;
}

// Gives nothing when the block no longer stands at a line start just as signature_block writes it,
// so the caller must handle a signature that was edited or removed.
std::optional<std::string> html_with_signature(std::string_view composed, const Signature& signature) {
    const auto text = without_crlf(composed);
    const auto block = signature_block(signature.text);
    const auto at = find_block(text, block);
    if (at == std::string::npos) return std::nullopt;
    // Asked of the whole text, so the parts before and after the block are rendered the same way
    // even if only one holds Markdown.
    const bool formatted = formatting::has_formatting(text);

    auto before = std::string_view(text).substr(0, at);
    while (before.ends_with('\n')) before.remove_suffix(1);
    auto after = std::string_view(text).substr(at + block.size());
    while (after.starts_with('\n')) after.remove_prefix(1);

    std::string out(DOCUMENT_HEAD);
    write_part(before, formatted, out);
    out += SIGNATURE_START;
    out += signature.html;
    if (signature.image) {
        std::string alt;
        escape(signature.text, alt);
        std::replace(alt.begin(), alt.end(), '\n', ' ');
        out += fmt::format("<img src=\"cid:{}\" width=\"{}\" alt=\"{}\" style=\"display:block;border:0;"
                           "margin-top:8px;max-width:100%;height:auto\">",
                           IMAGE_CONTENT_ID, signature.image->width, alt);
    }
    out += SIGNATURE_END;
    write_part(after, formatted, out);
    out += DOCUMENT_END;
    return out;
}

// Appends to `out`. Only the stretches between apostrophes go to the shared escaper, so it never
// sees the "&#39;" written here: "it's" becomes "it&#39;s".
void escape(std::string_view text, std::string& out) {
    for (auto at = text.find('\''); at != std::string_view::npos; at = text.find('\'')) {
        detail::html::escape_into(out, text.substr(0, at));
        out += "&#39;";
        text.remove_prefix(at + 1);
    }
    detail::html::escape_into(out, text);
}

} // namespace mail_core::signature
