// Folder roles, typed folder names and modified UTF-7 names.
#include "mail_core/folders.hpp"

#include <gtest/gtest.h>

#include "mail_core/utf8.hpp"

namespace folders_test {

namespace {

namespace json = mail_core::json;
using namespace mail_core::folders;

// Looping over FOLDER_ROLES means a role added to that table is checked here without further work,
// in both directions.
TEST(FolderRoleJson, NamesRoundTripAndOthersAreRefused) {
    for (const auto& v : FOLDER_ROLES) {
        const auto text = json::to_text(v.value);
        EXPECT_EQ(text, "\"" + std::string(v.name) + "\"");
        EXPECT_EQ(json::from_text<FolderRole>(text), v.value);
    }
    EXPECT_FALSE(json::from_text<FolderRole>("\"Inbox\"").has_value());
    // The whole message is compared, so a change to its wording or to the type name in it fails
    // this test.
    EXPECT_EQ(json::from_text<FolderRole>("3").error().text,
              "invalid type: integer `3`, expected enum FolderRole");
    EXPECT_EQ(json::from_text<std::optional<FolderRole>>("null").value(), std::nullopt);
}

// The whole path is compared with INBOX first, ignoring case, and that beats even a \Junk
// attribute. Next the attributes are read in the order given and the first one that names a role
// decides. Only when none does is the last path segment looked up by name.
TEST(DetectRole, InboxThenAttributesThenLeafName) {
    struct Case {
        const char* path;
        std::vector<std::string> attributes;
        std::optional<std::string_view> delimiter;
        FolderRole role;
    };
    // "INBOX.Sent" shows why the delimiter matters: split at "." the leaf is "Sent", but with no
    // delimiter, or an empty one, the whole path is the name and matches nothing. The leaf is
    // trimmed, yet its inner blanks count, so "Sent  Items" with two blanks is other. Attributes
    // without a role, such as \HasChildren, leave the decision to the name. Names must match in
    // full, so "Trashes" is other, and an encoded name is not decoded first.
    const Case cases[] = {
        {"INBOX", {"\\Junk"}, "/", FolderRole::inbox},
        {"inbox", {}, std::nullopt, FolderRole::inbox},
        {"InBoX", {"\\Trash"}, ".", FolderRole::inbox},
        {"INBOX.Sent", {}, ".", FolderRole::sent},
        {"INBOX.Sent", {}, std::nullopt, FolderRole::other},
        {"INBOX.Sent", {}, "", FolderRole::other},
        {"Papierkorb", {"\\HasNoChildren", "\\Trash"}, "/", FolderRole::trash},
        {"Papierkorb", {"\\Trash", "\\HasNoChildren"}, "/", FolderRole::trash},
        {"Papierkorb", {"\\Trash", "\\Sent"}, "/", FolderRole::trash},
        {"Papierkorb", {"\\Sent", "\\Trash"}, "/", FolderRole::sent},
        {"x", {"\\sent"}, "/", FolderRole::sent},
        {"x", {"\\DRAFTS"}, "/", FolderRole::drafts},
        {"x", {"\\Archive"}, "/", FolderRole::archive},
        {"x", {"\\Junk"}, "/", FolderRole::junk},
        {"x", {"\\All"}, "/", FolderRole::all},
        {"x", {"\\Flagged"}, "/", FolderRole::flagged},
        {"x", {"Sent"}, "/", FolderRole::other}, // without the backslash it is not the attribute
        {"Trash", {"\\Noselect", "\\HasChildren"}, "/", FolderRole::trash},
        {"Trash", {"\\Sent"}, "/", FolderRole::sent},
        {"INBOX.", {}, ".", FolderRole::other},
        {"Work/ Sent Items\t", {}, "/", FolderRole::sent},
        {"Work/Sent  Items", {}, "/", FolderRole::other},
        {"Folders/All Mail", {}, "/", FolderRole::all},
        {"Archive/2020", {}, "/", FolderRole::other},
        {"[Gmail]/Spam", {}, "/", FolderRole::junk},
        {"a::b::Deleted Messages", {}, "::", FolderRole::trash},
        {"Junk E-Mail", {}, std::nullopt, FolderRole::junk},
        {"SENT MESSAGES", {}, std::nullopt, FolderRole::sent},
        {"Bin", {}, std::nullopt, FolderRole::trash},
        {"Starred", {}, std::nullopt, FolderRole::flagged},
        {"Draft", {}, std::nullopt, FolderRole::drafts},
        {"Archives", {}, std::nullopt, FolderRole::archive},
        {"Trashes", {}, std::nullopt, FolderRole::other},
        {"Entw&APw-rfe", {}, std::nullopt, FolderRole::other},
        {"", {}, std::nullopt, FolderRole::other},
    };
    // The quotes around the path make empty and padded paths visible in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(detect_role(c.path, c.attributes, c.delimiter), c.role) << "'" << c.path << "'";
}

// White space is collapsed and trimmed before any refusal is considered, so a padded name is
// judged by what remains: a name at the limit with two blanks on each side still passes.
TEST(CleanFolderName, CollapsesWhiteSpaceAndRefusesInOrder) {
    const std::string long_ok(MAX_FOLDER_NAME_CHARS, 'a');
    std::string long_umlauts;
    // Each "ü" takes two bytes in UTF-8, so this name has twice as many bytes as characters. It is
    // accepted below, which shows that the limit counts characters.
    for (std::size_t i = 0; i < MAX_FOLDER_NAME_CHARS; ++i) long_umlauts += "ü";
    // The limit is spelled out here, while the long names are built from MAX_FOLDER_NAME_CHARS. If
    // the limit changes and the message with it, this text must change too.
    const std::string shorter = "Use a shorter name (up to 100 characters).";
    const std::string forbidden = "Folder names can't contain * % \" or \\.";
    struct Case {
        std::string name;
        std::optional<std::string_view> delimiter;
        std::expected<std::string, NameRefusal> result;
    };
    // Wrapping the text in std::unexpected marks a row as a refusal; a plain string in the result
    // column is the cleaned name of a success.
    auto refused = [](std::string text) { return std::unexpected(NameRefusal{std::move(text)}); };
    // An absent and an empty delimiter both mean that no separator is forbidden, so "a/b" passes.
    // U+0085 and U+2028 count as white space and vanish, whereas U+0090 is a forbidden control
    // character. The NUL row gives its length explicitly, because a string built from the bare
    // literal would end before the NUL.
    const Case cases[] = {
        {"  Project   plans ", "/", "Project plans"},
        {"Project\tplans", "/", "Project plans"},
        {"a\r\n\u00a0\u3000b", "/", "a b"},
        {"   ", "/", refused("Type a name for the folder.")},
        {"", std::nullopt, refused("Type a name for the folder.")},
        {"\u2028\u0085", std::nullopt, refused("Type a name for the folder.")},
        {long_ok, "/", long_ok},
        {"  " + long_ok + "  ", "/", long_ok},
        {long_umlauts, "/", long_umlauts},
        {long_ok + "a", "/", refused(shorter)},
        {long_umlauts + "ü", "/", refused(shorter)},
        {" INBOX ", "/", refused("Inbox is taken; choose another name.")},
        {"inBox", std::nullopt, refused("Inbox is taken; choose another name.")},
        {"Inbox2", "/", "Inbox2"},
        {"a/b", "/", refused("Folder names can't contain \"/\" on this server.")},
        {"a/b", std::nullopt, "a/b"},
        {"a/b", "", "a/b"},
        {"a.b", ".", refused("Folder names can't contain \".\" on this server.")},
        {"100%", "/", refused(forbidden)},
        {"a*", "/", refused(forbidden)},
        {"say \"hi\"", "/", refused(forbidden)},
        {"back\\slash", "/", refused(forbidden)},
        {std::string("nul\0x", 5), "/", refused(forbidden)},
        {"esc\x1b", "/", refused(forbidden)},
        {"del\x7f", "/", refused(forbidden)},
        {"c1\u0090", "/", refused(forbidden)},
        // The delimiter check comes first, the character check last.
        {"a/%", "/", refused("Folder names can't contain \"/\" on this server.")},
        {long_ok + "%", "/", refused(shorter)},
        {"Entwürfe & Notizen", "/", "Entwürfe & Notizen"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_folder_name(c.name, c.delimiter), c.result) << c.name;
}

// Each pair both ways: encoding the text gives the name, decoding the name gives the text.
TEST(ModifiedUtf7, EncodesAndDecodesBothWays) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    // A run holds UTF-16 code units in base64, with "," in place of "/" and no padding. For "ü"
    // the unit is 00FC; its 16 bits split into 0, 15 and, filled up with two zero bits, 48, which
    // are A, P and w. The emoji needs two units, D83D and DE00, in one run. In "&AOk--" the first
    // hyphen closes the run and the second is text.
    const Case cases[] = {
        {"", ""},
        {"INBOX", "INBOX"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"Envoyés", "Envoy&AOk-s"},
        {"A&B", "A&-B"},
        {"&", "&-"},
        {"台北/日本語", "&U,BTFw-/&ZeVnLIqe-"},
        {"\U0001F600", "&2D3eAA-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Отправленные", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
        {"tab\there", "tab&AAk-here"},
        {"é-", "&AOk--"},
        {"ü&ü", "&APw-&-&APw-"},
        {"a\u00a0b", "a&AKA-b"},
        {"Test Übung Straße", "Test &ANw-bung Stra&AN8-e"},
        {"[Gmail]/Важное", "[Gmail]/&BBIEMAQ2BD0EPgQ1-"},
        {"Входящие", "&BBIERQQ+BDQETwRJBDgENQ-"},
        {"Boîte de réception", "Bo&AO4-te de r&AOk-ception"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_folder_name(c.text), c.encoded) << c.text;
        EXPECT_EQ(decode_folder_name(c.encoded), c.text) << c.encoded;
    }
}

// The decoder takes more than the encoder writes. In "&AOl-" the three letters carry 18 bits: the
// first 16 are 00E9 and the last two, 01, are dropped. Encoding "é" again would give "&AOk-", so
// only the decoding is checked here.
TEST(ModifiedUtf7, DecodesLooseButWellFormedRuns) {
    struct Case {
        const char* encoded;
        const char* text;
    };
    const Case cases[] = {
        {"&AGE-", "a"},       // printable ASCII needlessly encoded
        {"&AOl-", "é"},       // leftover bits that are not zero are dropped
        {"&AOk-&AOk-", "éé"}, // two runs side by side
        {"a-b", "a-b"},       // hyphens outside runs are text
        {"&AOkA6Q-", "éé"},   // two units in one run
        {"&2D3eAA-x", "\U0001F600x"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_folder_name(c.encoded), c.text) << c.encoded;
}

// Decoding is all or nothing: one bad run returns the entire input, including the runs that would
// have decoded. Each run must also be complete by itself, which is why a surrogate pair split over
// two runs is refused although its halves fit together.
TEST(ModifiedUtf7, MalformedNamesComeBackUnchanged) {
    const char* cases[] = {
        "Tom & Jerry - Stuff", // blank inside the run
        "Tom &Jerry",          // no closing hyphen
        "&",
        "x&AOk",
        "&AA-", // too short for one code unit
        "&A-",
        "Entw&APw-rfe &AA-", // a bad run beside a good one spoils the whole name
        "&AOk/-",            // "/" is not in this alphabet
        "&AOk=-",
        "&2D0-",      // lone high surrogate
        "&3gA-",      // lone low surrogate
        "&2D0-&3gA-", // a pair split across two runs
        "&2D3YPQ-",   // high surrogate followed by another high one
        "&&-",
    };
    for (const char* c : cases) EXPECT_EQ(decode_folder_name(c), c) << c;
}

// The stray byte becomes U+FFFD before encoding. Its 16 bits split into 63, 63 and 52, which are
// ",", "," and "0".
TEST(ModifiedUtf7, IllFormedUtf8IsEncodedAsReplacement) {
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the \xff escape.
    EXPECT_EQ(encode_folder_name("a\xff"
                                 "b"),
              "a&,,0-b");
    EXPECT_EQ(decode_folder_name("a&,,0-b"), "a\uFFFDb");
}

// A name cut short must never decode to something that can't be turned back into it. "Entw&APw"
// has no closing hyphen and stays as it is; "Entw&APw-" decodes to "Entwü", which encodes to the
// same bytes again.
TEST(ModifiedUtf7, EveryCutOfAnEncodedNameDecodesOrStaysAsItIs) {
    for (const std::string name : {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "&2D3eAA-&-x", "Entw&APw-rfe"}) {
        // The upper bound is inclusive, so both the empty cut and the full name are tried.
        for (std::size_t n = 0; n <= name.size(); ++n) {
            const auto cut = name.substr(0, n);
            const auto decoded = decode_folder_name(cut);
            EXPECT_TRUE(decoded == cut || encode_folder_name(decoded) == cut) << cut;
        }
    }
}

} // namespace

} // namespace folders_test
