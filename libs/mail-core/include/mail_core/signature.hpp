// Signatures: the signature value and its picture with their JSON forms, the checks a signature and
// its picture pass before they are saved, the plain-text signature block of a composed text, and the
// HTML body built around that block when the message goes out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mail_core/json.hpp"

namespace mail_core::signature {

inline constexpr std::uint64_t MAX_HTML_BYTES = 65'536;
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 1'048'576;
inline constexpr std::uint32_t DEFAULT_IMAGE_WIDTH = 480; // at most, for a new picture
inline constexpr std::uint32_t MIN_IMAGE_WIDTH = 40;
inline constexpr std::uint32_t MAX_IMAGE_WIDTH = 600;
// The Content-ID of the signature picture, in its picture tag and in the inline part that carries it.
inline constexpr std::string_view IMAGE_CONTENT_ID = "signature-image@tovik-mail.invalid";

inline constexpr std::string_view DOCUMENT_HEAD = "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
                                                  "<body style=\"font-family:Arial,Helvetica,sans-serif;"
                                                  "font-size:14px\">";
inline constexpr std::string_view SIGNATURE_START = "<div class=\"signature\" style=\"margin-top:16px\">";
inline constexpr std::string_view SIGNATURE_END = "</div>";
inline constexpr std::string_view PLAIN_START = "<div style=\"white-space:pre-wrap\">";
inline constexpr std::string_view PLAIN_END = "</div>";
inline constexpr std::string_view DOCUMENT_END = "</body></html>";

// A picture shown under the signature. JSON: {"mimeType","data","width","naturalWidth","naturalHeight"},
// or an array of those five values.
struct SignatureImage {
    std::string mime_type; // "image/png", "image/jpeg" or "image/gif"
    std::string data;      // the file's bytes in standard Base64 with padding, no line breaks
    std::uint32_t width = 0;
    std::uint32_t natural_width = 0;
    std::uint32_t natural_height = 0;

    // The picture file's bytes; nothing when `data` is not strict Base64.
    std::optional<std::string> bytes() const;
    bool operator==(const SignatureImage&) const = default;
};

// JSON: {"html","text","image"} ("image" left out when there is none; read as missing or null), or an
// array [html, text] or [html, text, image]. Other keys are skipped, so the three can stand inside a
// larger record.
struct Signature {
    std::string html; // cleaned HTML
    std::string text; // the plain text that the composed text holds under the "-- " line
    std::optional<SignatureImage> image;
    bool operator==(const Signature&) const = default;
};

json::Result<SignatureImage> read_json(const json::Value& v, json::Tag<SignatureImage>);
json::Value to_json_value(const SignatureImage& image);
json::Result<Signature> read_json(const json::Value& v, json::Tag<Signature>);
json::Value to_json_value(const Signature& signature);

// Cleaned signature HTML longer than MAX_HTML_BYTES.
struct SignatureError {
    std::uint64_t size = 0;
    std::uint64_t limit = MAX_HTML_BYTES;
    std::string message() const;
    bool operator==(const SignatureError&) const = default;
};

// The signature HTML as the user edited it, sanitized (remote pictures allowed) and trimmed, with its
// plain text: lines trimmed at the end, no-break spaces dropped at their start, runs of blank lines
// made one empty line. Nothing when it has neither text nor a picture tag (whatever its length);
// SignatureError when the cleaned HTML is longer than MAX_HTML_BYTES.
std::expected<std::optional<Signature>, SignatureError> clean_signature(std::string_view html);

// A picture that is not a readable PNG, JPEG or GIF, or larger than MAX_IMAGE_BYTES.
struct SignatureImageError {
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    struct TooLarge {
        std::uint64_t kilobytes = 0; // the file's length in KiB, rounded up
        bool operator==(const TooLarge&) const = default;
    };
    std::variant<Unsupported, TooLarge> value;
    std::string message() const;
    bool operator==(const SignatureImageError&) const = default;
};

// A picture file as a SignatureImage: its kind and size read from the PNG, JPEG or GIF header, which
// is never trusted further than the bytes given; display width = natural width, at most 480.
std::expected<SignatureImage, SignatureImageError> signature_image(std::string_view bytes);

// The requested display width, at least 40, at most the natural width (0 counts as 1), at most 600.
std::uint32_t allowed_width(std::uint32_t requested, std::uint32_t natural_width);

// "-- \n" followed by the text.
std::string signature_block(std::string_view text);

// The HTML document of a composed text whose signature block (at the start of a line) is replaced by
// the signature's HTML and picture; the text around the block is rendered as Markdown when the whole
// text uses markup, else escaped in pre-wrap blocks. Nothing when the text holds no such block.
std::optional<std::string> html_with_signature(std::string_view composed, const Signature& signature);

// Appends `text` to `out` with &, <, >, " and ' written as entities.
void escape(std::string_view text, std::string& out);

} // namespace mail_core::signature
