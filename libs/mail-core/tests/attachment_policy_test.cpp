// Attachment policy: blocked names, executable content, and the ZIP central-directory reader on
// hand-built archives and on archives made by the zip tool and Python's zipfile.
#include "mail_core/attachment_policy.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace attachment_policy_test {

namespace {

namespace ap = mail_core::attachment_policy;
using Refusal = ap::Refusal;

// Low byte first, as ZIP stores numbers: 0x1234 becomes 34 12. Higher bits are cut off, so a count
// above 65,535 would wrap.
std::string le16(std::size_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}
// The low half goes first, so 0x01020304 comes out as 04 03 02 01.
std::string le32(std::size_t n) {
    return le16(n & 0xFFFF) + le16((n >> 16) & 0xFFFF);
}

// Builds the 46 fixed bytes of a directory entry and then its three variable parts. The name
// length lies at offset 28, the extra length at 30 and the comment length at 32; the damage test
// below overwrites the first two by these offsets. The fields filled with zeros stay unset.
std::string central_header(std::string_view name, std::string_view extra = {},
                           std::string_view comment = {}) {
    return "PK\x01\x02" + std::string(24, '\0') + le16(name.size()) + le16(extra.size()) +
           le16(comment.size()) + std::string(12, '\0') + std::string(name) + std::string(extra) +
           std::string(comment);
}

// What a hand-built archive contains and where its end record lies about it. SIZE_MAX stands for
// "use the true value", since zero is a value a test may want to write.
struct ZipParts {
    std::vector<std::string> names{};
    std::size_t declared = SIZE_MAX; // entry count written in the end record; default: names.size()
    // By default the offset at which the directory really starts, which is 30.
    std::size_t directory_offset = SIZE_MAX;
    std::string comment{};
    std::string trailer{}; // bytes after the end record (the end record is then no longer last)
};

// A local-header stub, the central directory, the end record: all the reader looks at.
std::string zip_of(const ZipParts& p) {
    // The signature and 26 zero bytes make the 30 bytes of a local header with an empty name.
    // Tests that compute positions by hand rely on this length.
    std::string out = "PK\x03\x04" + std::string(26, '\0');
    const std::size_t offset = out.size();
    std::string directory;
    // Each entry gets a two-byte extra field and a one-byte comment, so a reader that skips only
    // the name would miss the next header.
    for (const auto& n : p.names) directory += central_header(n, "ex", "c");
    out += directory;
    const std::size_t count = p.declared == SIZE_MAX ? p.names.size() : p.declared;
    // The end record is 22 bytes plus its comment. The entry count is written twice, for this disk
    // and for the whole archive, and both copies take the declared value.
    out += "PK\x05\x06" + std::string(4, '\0') + le16(count) + le16(count) + le32(directory.size()) +
           le32(p.directory_offset == SIZE_MAX ? offset : p.directory_offset) + le16(p.comment.size()) +
           p.comment;
    return out + p.trailer;
}

// Opened as binary so that no byte is translated. A missing file is recorded as a failure, but the
// test goes on with empty content.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TOVIK_TEST_DATA) + "/zip/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The extension comes from the part after the last slash or backslash, once trailing dots and
// spaces are gone, and is reported in lower case without its dot. So "setup.exe. . " gives exe,
// while "setup.exe/" has an empty last part and gives nothing.
TEST(BlockedExtension, LastComponentTrailingDotsAndCase) {
    struct Case {
        std::string_view name;
        std::optional<std::string> blocked;
    };
    const Case cases[] = {
        {"Setup.EXE", "exe"},
        {"setup.exe.", "exe"},
        {"setup.exe ", "exe"},
        {"setup.exe. . ", "exe"},
        {"C:\\Users\\me\\Downloads\\setup.exe", "exe"},
        {"/home/me/run.sh", "sh"},
        {"setup.exe.txt", std::nullopt},
        {"setup.txt.exe", "exe"},
        {"README", std::nullopt},
        {"archive.tar.gz", std::nullopt},
        {".bashrc", std::nullopt},
        {".sh", "sh"},
        {"update.EX_", "ex_"},
        {"Tool.AppImage", "appimage"},
        {"setup.exe/", std::nullopt},
        {"setup.exe\\", std::nullopt},
        {"exe", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
        {"photo.jpg", std::nullopt},
        {"r\xC3\xA9sum\xC3\xA9.PS1", "ps1"},
        {"file.\xC3\x89XE", std::nullopt}, // only ASCII letters fold: É stays É
    };
    for (const auto& c : cases) EXPECT_EQ(ap::blocked_extension(c.name), c.blocked) << c.name;
}

// Each entry must come back exactly as listed, so the list has to hold the lower-case form the
// function returns. The added "zq" shows that the whole extension is compared: a match on its
// beginning would block these names too.
TEST(BlockedExtension, EveryListedExtensionAndNoPrefixMatch) {
    for (const auto ext : ap::BLOCKED_EXTENSIONS) {
        EXPECT_EQ(ap::blocked_extension("file." + std::string(ext)), std::string(ext));
        EXPECT_EQ(ap::blocked_extension("file." + std::string(ext) + "zq"), std::nullopt) << ext;
    }
}

// The texts are compared in full, so a change of wording has to be made here as well. An archive
// refusal quotes the path of the entry, not just its last part.
TEST(Refusal, DisplayTexts) {
    EXPECT_EQ(
        Refusal{Refusal::Extension{"bat"}}.message(),
        "Tovik Mail doesn't send .bat files, because they can run programs and most mail services block "
        "them.");
    EXPECT_EQ(Refusal{Refusal::Program{}}.message(),
              "Tovik Mail doesn't send programs or scripts, because most mail services block them.");
    EXPECT_EQ(
        Refusal{Refusal::Archive{"tools/Install.CMD"}}.message(),
        "Tovik Mail doesn't send archives containing programs or scripts (\"tools/Install.CMD\"), because "
        "most mail services block them.");
}

// The signatures count only at the very first byte, as the case with a space before "#!" shows.
// The desktop header may follow byte order marks and then white space, but its letter case has to
// match and it must be complete within the first 512 bytes: 497 spaces and its 15 characters just
// fit.
TEST(IsExecutableContent, SignaturesAndLauncherFiles) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string content;
        bool executable;
    };
    // The ELF literals are written in two pieces because a hex escape takes as many hex digits as
    // follow, and the E would be read as part of it.
    const Case cases[] = {
        {"", false},
        {"M", false},
        {"MZ", true},
        {"MZ\x90", true},
        {"#!", true},
        {"#!/bin/sh\n", true},
        {"#", false},
        {" #!/bin/sh", false},
        {"\x7F"
         "ELF",
         true},
        {"\x7F"
         "EL",
         false},
        {"\xFE\xED\xFA\xCE", true},
        {"\xFE\xED\xFA\xCF", true},
        {"\xCE\xFA\xED\xFE", true},
        {"\xCF\xFA\xED\xFE", true},
        {"\xCA\xFE\xBA\xBE", true},
        {"\xCA\xFE\xBA", false},
        {"[Desktop Entry]\nExec=x", true},
        {bom + "\n\r\n  [Desktop Entry]\n", true},
        {bom + bom + "[Desktop Entry]", true},
        {"\xC2\xA0\xE3\x80\x80[Desktop Entry]", true}, // Unicode white space is skipped too
        {" " + bom + "[Desktop Entry]", false},        // a mark after white space is not
        {"[desktop entry]", false},
        {"[Desktop Entry", false},
        {std::string(497, ' ') + "[Desktop Entry]", true}, // ends at byte 512
        {std::string(498, ' ') + "[Desktop Entry]", false},
        {"plain text", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ap::is_executable_content(c.content), c.executable) << c.content;
}

// Pins the order of the checks: the file's own name, then its leading bytes, then the names inside
// an archive. That is why tools.exe is refused for its extension although its content is a blocked
// archive.
TEST(CheckOutgoing, FirstRefusalWins) {
    struct Case {
        std::string_view name;
        std::string content;
        std::expected<void, Refusal> result;
    };
    // Two entries are blocked here; the refusal names the one that comes first in the directory.
    const std::string blocked_zip = zip_of({.names = {"docs/readme.txt", "tools/Install.CMD", "b.exe"}});
    // An empty result means the attachment may go out. A directory entry such as "bin.exe/" does
    // not count as a program. The entry name is reported with its trailing dot and space kept, but
    // a byte that is not UTF-8 is shown as U+FFFD. In notzip.bin the two bytes in front move the
    // directory to 32 while the end record still says 30.
    const Case cases[] = {
        {"Run.BAT", "MZ", std::unexpected(Refusal{Refusal::Extension{"bat"}})},
        {"harmless.txt", "MZ", std::unexpected(Refusal{Refusal::Program{}})},
        {"harmless.txt", "M", {}},
        {"README", "", {}},
        {"tools.zip", blocked_zip, std::unexpected(Refusal{Refusal::Archive{"tools/Install.CMD"}})},
        {"tools.exe", blocked_zip, std::unexpected(Refusal{Refusal::Extension{"exe"}})},
        {"dirs.zip", zip_of({.names = {"bin.exe/", "a/b.txt"}}), {}},
        {"deep.zip", zip_of({.names = {"a\\b\\Setup.exe. "}}),
         std::unexpected(Refusal{Refusal::Archive{"a\\b\\Setup.exe. "}})},
        {"bad.zip", zip_of({.names = {"x\xFF.js"}}),
         std::unexpected(Refusal{Refusal::Archive{"x\xEF\xBF\xBD.js"}})},
        {"outside.zip", zip_of({.names = {"run.exe"}, .directory_offset = 1'000'000}), {}},
        {"notzip.bin", "xx" + zip_of({.names = {"run.exe"}}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ap::check_outgoing(c.name, c.content), c.result) << c.name;
}

TEST(ZipEntryNames, EndRecordWindowBothSides) {
    using Names = std::vector<std::string>;
    // The longest comment puts the end record exactly ZIP_END_WINDOW bytes from the end: still found.
    const std::string longest(65'535, 'c');
    // A comment length has 16 bits, so 65,535 is the most it can say; with the 22 bytes of the
    // record that makes 65,557 bytes from the end.
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a.exe"}, .comment = longest})), Names{"a.exe"});
    // One byte more behind it and it lies outside the window.
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a.exe"}, .comment = longest, .trailer = "x"})), Names{});
    // Content that is shorter than an end record, or has none.
    EXPECT_EQ(ap::zip_entry_names("PK\x05\x06"), Names{});
    // A local header alone yields nothing, as the names are read from the directory.
    EXPECT_EQ(ap::zip_entry_names(std::string("PK\x03\x04") + std::string(100, '\0')), Names{});
    // With several end records the last one counts: here it declares one entry of the two.
    const std::string twice = zip_of({.names = {"one.txt", "two.txt"}}) + "PK\x05\x06" +
                              std::string(4, '\0') + le16(1) + le16(1) + le32(0) + le32(30) + le16(0);
    // The second end record gives a directory size of 0, and the name is found all the same: the
    // walk goes by the offset and the count.
    EXPECT_EQ(ap::zip_entry_names(twice), Names{"one.txt"});
}

TEST(ZipEntryNames, DamageStopsTheWalkAndKeepsEarlierNames) {
    using Names = std::vector<std::string>;
    // The declared count ends the walk although a third header follows.
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a", "b", "c"}, .declared = 2})), (Names{"a", "b"}));
    // With too high a count, the third step meets the end record where a header signature should
    // be and stops.
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a", "b"}, .declared = 9})), (Names{"a", "b"}));
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a"}, .directory_offset = 0xFFFFFFFF})), Names{});
    // Offset 2 lies inside the content, but no directory header starts there.
    EXPECT_EQ(ap::zip_entry_names(zip_of({.names = {"a"}, .directory_offset = 2})), Names{});
    // A name length that runs past the content.
    std::string z = zip_of({.names = {"a", "b"}});
    // The stub takes 30 bytes and the first entry 46 + 1 + 2 + 1 = 50, so the second header starts
    // at 80. Its name length is then set to 65,535.
    const std::size_t second = 30 + central_header("a", "ex", "c").size();
    z[second + 28] = '\xFF';
    z[second + 29] = '\xFF';
    EXPECT_EQ(ap::zip_entry_names(z), Names{"a"});
    // An extra length that jumps past the content.
    z = zip_of({.names = {"a", "b"}});
    // This is the low byte of the first entry's extra length, which goes from 2 to 255. The name
    // "a" is read before the jump, but the next header would start at 333 in an archive of 152
    // bytes.
    z[30 + 30] = '\xFF';
    EXPECT_EQ(ap::zip_entry_names(z), Names{"a"});
}

// Directories are listed among the names like files; it is only the policy check that passes over
// them.
TEST(ZipEntryNames, ArchivesMadeByRealTools) {
    using Names = std::vector<std::string>;
    struct Case {
        std::string_view file;
        Names names;
        std::expected<void, Refusal> result;
    };
    const Case cases[] = {
        {"made_by_zip.zip",
         {"docs/", "docs/readme.txt", "tools/", "tools/Install.CMD"},
         std::unexpected(Refusal{Refusal::Archive{"tools/Install.CMD"}})},
        {"python_dirs.zip", {"bin.exe/", "notes/plan.txt"}, {}},
        {"empty.zip", {}, {}},
        {"python_zip64.zip", {"big/Run.sh"}, std::unexpected(Refusal{Refusal::Archive{"big/Run.sh"}})},
        // zip -fz writes 0xFFFFFFFF as the directory offset and the real one only in the ZIP64 record,
        // which this reader does not follow: no names, so the blocked entry goes unseen.
        {"zip64.zip", {}, {}},
    };
    // The name archive.zip is itself allowed, so the result of the policy check depends on the
    // content alone.
    for (const auto& c : cases) {
        const std::string content = fixture(c.file);
        EXPECT_EQ(ap::zip_entry_names(content), c.names) << c.file;
        EXPECT_EQ(ap::check_outgoing("archive.zip", content), c.result) << c.file;
    }
}

// Cuts each archive at every length from zero to the full size. A shortened archive may give fewer
// names, down to none, but never a wrong one or one out of order.
TEST(ZipEntryNames, EveryCutGivesAPrefixOfTheNames) {
    for (const auto file : {"made_by_zip.zip", "python_dirs.zip", "python_zip64.zip"}) {
        const std::string content = fixture(file);
        const auto full = ap::zip_entry_names(content);
        for (std::size_t cut = 0; cut <= content.size(); ++cut) {
            const auto names = ap::zip_entry_names(std::string_view(content).substr(0, cut));
            // This has to stop the test on failure: the comparison below takes no end for the full
            // list and would read past it if there were more names than that.
            ASSERT_LE(names.size(), full.size()) << file << " cut at " << cut;
            EXPECT_TRUE(std::equal(names.begin(), names.end(), full.begin())) << file << " cut at " << cut;
        }
    }
}

} // namespace

} // namespace attachment_policy_test
