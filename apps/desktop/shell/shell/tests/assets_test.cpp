/*
 * Checks the web interface's files embedded in the program against the build folder
 * TOVIK_DIST_DIR, and the rules by which they are served. The first test compares both sets of
 * paths and the decompressed bytes, so a stale or incomplete embedding fails. The others cover the
 * fallback to the start page, the script hashes in the content security policy, and the media
 * types.
 */
#include "shell/assets.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tovik_mail_desktop_lib;

namespace {

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as empty.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Assets, EveryEntryDecompressesToItsBuildFileAndEveryFileIsEmbedded) {
    const fs::path dist = TOVIK_DIST_DIR;
    std::set<std::string> on_disk;
    // Keys take the form of embedded paths: assets/a.js under the folder becomes "/assets/a.js".
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
    std::set<std::string> embedded;
    for (const auto& entry : assets::entries()) {
        embedded.insert(std::string(entry.path));
        auto bytes = assets::decompress(entry);
        ASSERT_TRUE(bytes) << bytes.error();
        // The leading slash has to go, since joining a folder with an absolute path would discard
        // the folder.
        EXPECT_EQ(*bytes, read_all(dist / entry.path.substr(1))) << entry.path;
    }
    // Equal sets catch both a build file that was not embedded and an entry whose file is gone.
    EXPECT_EQ(embedded, on_disk);
    EXPECT_EQ(assets::entries().front().path, "/index.html");
}

TEST(Assets, UnknownPathsFallBackToTheStartPage) {
    struct Case {
        std::string path;
        std::string_view answered_by;
    };
    for (const Case& c :
         {Case{"/", "/index.html"}, Case{"/index", "/index.html"}, Case{"/nowhere/at/all", "/index.html"},
          Case{"/../../etc/passwd", "/index.html"}, Case{"/index.html", "/index.html"}}) {
        // An unknown path, even one climbing upwards with "..", must yield the start page's entry
        // and not null.
        const auto* e = assets::resolve(c.path);
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_EQ(e->path, c.answered_by) << c.path;
    }
    auto page = assets::load("/mailbox/inbox");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->media_type, "text/html; charset=utf-8");
    EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(Assets, PolicyCarriesTheDirectivesAndOneHashPerScript) {
    const std::string policy(assets::content_security_policy());
    EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << policy;
    EXPECT_NE(policy.find("; object-src 'none'; base-uri 'none'; form-action 'none'"), std::string::npos);
    std::size_t hashes = 0;
    for (auto at = policy.find("'sha256-"); at != std::string::npos; at = policy.find("'sha256-", at + 1)) {
        // The opening quote and "sha256-" take 8 characters and the base64 of a 32-byte digest
        // takes 44, so the closing quote sits at offset 52. On a policy cut short, at() throws and
        // the test fails.
        EXPECT_EQ(policy.at(at + 52), '\'');
        ++hashes;
    }
    EXPECT_EQ(hashes, assets::script_count());
    // Without this, a build with no scripts found would pass with zero equal to zero.
    EXPECT_GE(hashes, 1u);
}

TEST(Assets, MediaTypesByExtension) {
    EXPECT_EQ(assets::media_type("/assets/a.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(assets::media_type("/assets/w.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(assets::media_type("/assets/i.woff2"), "font/woff2");
    EXPECT_EQ(assets::media_type("/assets/i.woff"), "font/woff");
    // The last extension decides, so a source map is not served as a script.
    EXPECT_EQ(assets::media_type("/assets/a.js.map"), "application/json");
    EXPECT_EQ(assets::media_type("/x.bin"), "application/octet-stream");
}
