// Which in-app preview an attachment gets (picture, PDF or plain text), chosen from its name, declared
// type and size, and the check that downloaded bytes really are of that kind before they are shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_core::preview {

enum class PreviewKind { image, pdf, text };

inline constexpr std::array<json::Variant<PreviewKind>, 3> PREVIEW_KINDS{{
    {"image", PreviewKind::image},
    {"pdf", PreviewKind::pdf},
    {"text", PreviewKind::text},
}};

// Both ends included; larger files are never handed to the interface.
inline constexpr std::uint64_t MAX_PREVIEW_SIZE = 31'457'280;
// Where content_is looks: the PDF marker and the zero byte that makes a file binary.
inline constexpr std::size_t PDF_MARKER_WINDOW = 1'024;
inline constexpr std::size_t TEXT_ZERO_WINDOW = 8'192;

json::Result<PreviewKind> read_json(const json::Value& v, json::Tag<PreviewKind>);
json::Value to_json_value(PreviewKind kind);

// None for sizes outside 1..MAX_PREVIEW_SIZE and for markup and vector formats whatever the type says.
std::optional<PreviewKind> preview_kind(std::string_view file_name, std::string_view mime_type,
                                        std::uint64_t size);

// Whether the bytes begin the way a file of that kind does (for text: no zero byte and not a program).
bool content_is(PreviewKind kind, std::string_view content);

} // namespace mail_core::preview
