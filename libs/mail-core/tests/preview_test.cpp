// Preview kinds: the choice by name, type and size, the content checks at their window edges, and JSON.
#include "mail_core/preview.hpp"

#include <gtest/gtest.h>

namespace preview_test {

namespace {

namespace pv = mail_core::preview;
using pv::PreviewKind;
namespace json = mail_core::json;

TEST(PreviewKind, Json) {
    EXPECT_EQ(json::to_text(PreviewKind::image), "\"image\"");
    EXPECT_EQ(json::to_text(PreviewKind::pdf), "\"pdf\"");
    EXPECT_EQ(json::to_text(PreviewKind::text), "\"text\"");
    // No preview kind is written as null and not left out.
    EXPECT_EQ(json::to_text(std::optional<PreviewKind>{}), "null");
    EXPECT_EQ(json::from_text<PreviewKind>("\"pdf\""), PreviewKind::pdf);
    // Variant names are matched with their exact case.
    EXPECT_FALSE(json::from_text<PreviewKind>("\"Image\""));
}

TEST(PreviewKindOf, NameTypeAndSize) {
    struct Case {
        std::string_view name;
        std::string_view mime_type;
        std::uint64_t size;
        std::optional<PreviewKind> kind;
    };
    // Size is bounded at both ends: 0 and one byte over the maximum give no kind. An svg or html
    // name rules out a preview even when the type looks harmless, and only the last extension
    // counts, so "a.png.exe" gets none. Types are compared without case, outer spaces or
    // parameters. Where name and type disagree, "a.png" stays an image despite a pdf type, but a
    // pdf type beats the text name "report.txt".
    const Case cases[] = {
        {"a.png", "image/png", 0, std::nullopt},
        {"a.png", "image/png", pv::MAX_PREVIEW_SIZE + 1, std::nullopt},
        {"a.png", "image/png", pv::MAX_PREVIEW_SIZE, PreviewKind::image},
        {"a.png", "image/png", 1, PreviewKind::image},
        {"photo.svg", "image/svg+xml", 10, std::nullopt},
        {"page.html", "text/plain", 10, std::nullopt},
        {"logo.SVG", "image/png", 10, std::nullopt},
        {"scan", " Image/JPEG ; name=\"scan\"", 10, PreviewKind::image},
        {"notes.md", "application/octet-stream", 10, PreviewKind::text},
        {"a.png", "application/pdf", 10, PreviewKind::image},
        {"report.txt", "application/pdf", 10, PreviewKind::pdf},
        {"report", "APPLICATION/PDF", 10, PreviewKind::pdf},
        {"data.CSV", "", 10, PreviewKind::text},
        {"data", "text/csv;charset=utf-8", 10, PreviewKind::text},
        {"C:\\Scans\\page.jfif", "", 10, PreviewKind::image},
        {"a.png.exe", "application/x-msdownload", 10, std::nullopt},
        {"movie.mp4", "video/mp4", 10, std::nullopt},
        {"style.css", "text/css", 10, std::nullopt},
        {"noext", "", 10, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pv::preview_kind(c.name, c.mime_type, c.size), c.kind) << c.name << " " << c.mime_type;
}

TEST(ContentIs, SignaturesAndWindows) {
    // "%PDF-" is five bytes, so after 1019 bytes of padding it ends exactly at byte 1024, the edge
    // of the search window. The row with one more "x" pushes it a byte too far.
    const std::string pad1019(1019, 'x');
    std::string zero_at_8191(9000, 'a');
    // Index 8191 is the last byte of the first 8192, where a NUL marks the content as not text. At
    // index 8192, just outside, it goes unseen.
    zero_at_8191[8191] = '\0';
    std::string zero_at_8192(9000, 'a');
    zero_at_8192[8192] = '\0';
    struct Case {
        PreviewKind kind;
        std::string content;
        bool is;
    };
    // Strings holding NUL bytes are built with an explicit length, since a plain literal would end
    // at the first one. RIFF is a shared container, so the four bytes after its size field decide:
    // WEBP passes, WAVE does not. Scripts and desktop entries are refused as text, the latter even
    // behind a byte order mark.
    const Case cases[] = {
        {PreviewKind::image, "\x89PNG\r\n\x1A\n", true},
        {PreviewKind::image, "\x89PNG\r\n\x1A", false},
        {PreviewKind::image, "\xFF\xD8\xFF", true},
        {PreviewKind::image, "\xFF\xD8", false},
        {PreviewKind::image, "GIF87a", true},
        {PreviewKind::image, "GIF89a...", true},
        {PreviewKind::image, "GIF87", false},
        {PreviewKind::image, std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
        {PreviewKind::image, std::string("RIFF\x10\0\0\0WEBP", 12), true},
        {PreviewKind::image, std::string("RIFF\x10\0\0\0WEB", 11), false},
        {PreviewKind::image, std::string("RIFF\x10\0\0\0WAVE", 12), false},
        {PreviewKind::image, "", false},
        {PreviewKind::pdf, "%PDF-1.7", true},
        {PreviewKind::pdf, "%PDF", false},
        {PreviewKind::pdf, "junk%PDF-", true},
        {PreviewKind::pdf, pad1019 + "%PDF-1.4 and more", true},
        {PreviewKind::pdf, pad1019 + "x%PDF-1.4 and more", false},
        {PreviewKind::pdf, "", false},
        {PreviewKind::text, "hello\n", true},
        {PreviewKind::text, "#!/bin/sh\necho hi\n", false},
        {PreviewKind::text, "\xEF\xBB\xBF[Desktop Entry]\n", false},
        {PreviewKind::text, std::string("a\0b", 3), false},
        {PreviewKind::text, zero_at_8191, false},
        {PreviewKind::text, zero_at_8192, true},
        {PreviewKind::text, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pv::content_is(c.kind, c.content), c.is)
            << static_cast<int>(c.kind) << " " << c.content.substr(0, 40) << " (" << c.content.size()
            << " bytes)";
}

TEST(ContentIs, SizeBoundBothSides) {
    std::string content(pv::MAX_PREVIEW_SIZE, 'a');
    EXPECT_TRUE(pv::content_is(PreviewKind::text, content));
    // The content is plain text before and after this byte, so only the size limit can turn the
    // answer to false.
    content.push_back('a');
    EXPECT_FALSE(pv::content_is(PreviewKind::text, content));
}

} // namespace

} // namespace preview_test
