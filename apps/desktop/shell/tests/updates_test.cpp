// The update notice without a server: the published digest and signature vectors, reading and
// comparing versions, every check of open_manifest on notices signed here, the offer, the digest
// check of a download, the local file name and the install kind.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "mail_core/base64.hpp"
#include "updates/crypto.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/platform.hpp"

namespace updates_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::updates;
namespace fs = std::filesystem;

// Turns hex text into raw bytes, two digits to a byte: "af82" gives the two bytes 0xaf and 0x82.
// Empty text gives an empty string, and a last digit without a partner is dropped. std::stoi
// throws when a pair does not start with a hex digit, so a mistyped vector ends the test.
std::string from_hex(std::string_view hex) {
    std::string out;
    // Written as i + 1 < size() because size() - 1 would wrap around for the empty message of the
    // first vector.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// One published example, with every field kept as hex text. Decoded, the secret and the public key
// are 32 bytes each and the signature 64; only the message may be empty.
struct Ed25519Vector {
    std::string_view secret, public_key, message, signature;
};
// RFC 8032, section 7.1, tests 1 to 3.
constexpr Ed25519Vector RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302a"
     "eeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed2"
     "8dc027beceea1ec40a"},
};

// Signs `message` with the secret key of RFC 8032 test `which`; the signature in base64.
std::string sign(std::string_view message, int which = 0) {
    // OpenSSL's raw private key for Ed25519 is the 32-byte seed, which is the form the RFC prints,
    // so the decoded bytes go in unchanged.
    const auto secret = from_hex(RFC8032[which].secret);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size()),
        EVP_PKEY_free);
    // The context is declared after the key, so it is freed first.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t size = sizeof signature;
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it. EXPECT is used since ASSERT returns without a value, which does not
    // compile in a function that returns a string.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
    // Ed25519 signs in one call over the whole message; OpenSSL has no update-and-final form for
    // it.
    EXPECT_EQ(EVP_DigestSign(context.get(), signature, &size,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    return mail_core::base64::encode(std::string_view(reinterpret_cast<const char*>(signature), size));
}

// The public half that belongs to sign(message, which), in base64 as open() passes it on. Both
// default to vector 0, so a plain sign(text) verifies under the default key of open(), while
// sign(text, 1) does not.
std::string public_key(int which = 0) {
    return mail_core::base64::encode(from_hex(RFC8032[which].public_key));
}

// The three inputs differ in how they fill SHA-256's 64-byte blocks. "abc" fits in one with its
// padding. The second is 56 bytes, and 56 + 1 + 8 = 65 no longer fits, so the padding spills into
// a second block. The million letters run through many blocks.
TEST(UpdatesCrypto, Sha256OfThePublishedExamples) {
    EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(crypto::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(crypto::sha256_hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Checks the verifier against the RFC's vectors and, along the way, the sign() helper on which the
// notice tests below rely.
TEST(UpdatesCrypto, Ed25519OfThePublishedExamples) {
    // Iterates by reference because &v - RFC8032 is used as the index; a copy would not lie in the
    // array.
    for (const auto& v : RFC8032) {
        const auto key = from_hex(v.public_key);
        const auto message = from_hex(v.message);
        auto signature = from_hex(v.signature);
        EXPECT_TRUE(crypto::ed25519_verify(key, signature, message)) << v.message;
        // Ed25519 is deterministic, so signing again must give exactly the published bytes, not
        // just another valid signature.
        EXPECT_EQ(mail_core::base64::decode(sign(message, static_cast<int>(&v - RFC8032))), signature);
        EXPECT_FALSE(crypto::ed25519_verify(key, signature, message + "x"));
        // Takes the next vector's key, wrapping around at the end: index 2 gives (2 + 1) % 3 = 0.
        EXPECT_FALSE(
            crypto::ed25519_verify(from_hex(RFC8032[(&v - RFC8032 + 1) % 3].public_key), signature, message));
        // A signature of 63 bytes and a key of 31 must give a plain false.
        EXPECT_FALSE(crypto::ed25519_verify(key, signature.substr(1), message));
        EXPECT_FALSE(crypto::ed25519_verify(key.substr(1), signature, message));
        // Flips a single bit. This comes last because it changes the signature that the checks
        // above still need intact.
        signature[5] = static_cast<char>(signature[5] ^ 1);
        EXPECT_FALSE(crypto::ed25519_verify(key, signature, message));
    }
}

// Reads one text per row; nullopt means that the text is no version at all.
TEST(UpdatesVersion, Reading) {
    struct Case {
        std::string_view text;
        std::optional<Version> version;
    };
    // The largest 64-bit number, 18446744073709551615. It must still be read, while one more
    // counts as unreadable.
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // White space around the text and any number of leading small v's are ignored, and parts after
    // the third are dropped. A missing or unreadable second or third part counts as 0, but an
    // unreadable first part makes the whole text unreadable. The suffix from '-' or '+' goes
    // before the split at dots: "1.2-beta.5" gives 1.2.0, not 1.2.5, and "1.+2.3" is cut to "1."
    // and gives 1.0.0.
    const Case cases[] = {
        {"1.2.3", Version{1, 2, 3}},
        {"v1.2.3", Version{1, 2, 3}},
        {"vv1.2.3", Version{1, 2, 3}},
        {"  1.4.0\n", Version{1, 4, 0}},
        {"1.2", Version{1, 2, 0}},
        {"1", Version{1, 0, 0}},
        {"1.x.3", Version{1, 0, 3}},
        {"1..3", Version{1, 0, 3}},
        {"1.2.3.4", Version{1, 2, 3}},
        {"2.0.0-rc1", Version{2, 0, 0}},
        {"1.3.0+build.7", Version{1, 3, 0}},
        {"1.2-beta.5", Version{1, 2, 0}},
        {"18446744073709551615.1.1", Version{MAX, 1, 1}},
        {"1.18446744073709551616.2", Version{1, 0, 2}},
        {"1.+2.3", Version{1, 0, 0}},
        {"x.1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"v", std::nullopt},
        {".1.2", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1a.2.3", std::nullopt},
        {"\xd9\xa1.2.3", std::nullopt}, // an Arabic-Indic digit is no digit here
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << '"' << c.text << '"';
}

// The first text is the candidate and the second the version it is held against.
TEST(UpdatesVersion, Comparing) {
    struct Case {
        std::string_view a, b;
        bool newer;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9 although it sorts lower as text. Suffixes
    // do not count: 1.3.0-beta and 1.3.0 are equal, and neither is newer than the other. If either
    // side cannot be read the answer is false, as with "1.0.0" against an empty text.
    const Case cases[] = {
        {"1.10.0", "1.9.9", true},      {"1.9.9", "1.10.0", false}, {"0.3.1", "0.3.0", true},
        {"0.3.0", "0.3.0", false},      {"v1.2.3", "1.2.3", false}, {"1.3.0-beta", "1.3.0", false},
        {"1.3.0", "1.3.0-beta", false}, {"2", "1.99.99", true},     {"1.2", "1.1.9", true},
        {"x.1", "0.0.0", false},        {"1.0.0", "", false},       {"V9.0.0", "0.3.0", false},
        {"0.4.0", "0.3.0", true},       {"1.0.1", "1.0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " against " << c.b;
}

// The address the notice is taken to come from. Its directory limits where installers may lie, and
// its host appears in the refusal.
constexpr std::string_view URL = "https://downloads.example.test/downloads/latest.json";
// The address above without its file name. The closing slash matters: an installer's address must
// begin with this whole text.
const std::string DIR = "https://downloads.example.test/downloads/";
const std::string REFUSED =
    "The update notice wasn't signed by Tovik Digital, so it was ignored. Download new versions from "
    "downloads.example.test.";

// Builds the notice text around a ready piece of JSON, which goes in as it is. The spaces in "
// New. " are there to show that opening a notice leaves the notes untrimmed; trimming happens in
// update_for.
std::string manifest_with(std::string_view installers) {
    return std::string(R"({"version":"0.4.0","notes":" New. ","installers":)") + std::string(installers) +
           "}";
}
// An installer list with a single Debian record. The address is not escaped, so it must hold no
// quote or backslash. The "00" is no full digest, yet such a notice opens: the digest is compared
// only when verify() sees the downloaded bytes.
std::string deb_at(std::string_view url) {
    return std::string(R"({"linux-deb":{"url":")") + std::string(url) + R"(","sha256":"00"}})";
}

// Opens a text with its signature as if it had been served from URL. The keys are taken by value
// and so outlive the views made of them for the call.
std::expected<Manifest, AppError> open(const std::string& text, const std::string& signature,
                                       std::vector<std::string> keys = {public_key()}) {
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    return open_manifest(Signed{text, signature}, views, URL);
}

TEST(UpdatesNotice, ASignedNoticeOpens) {
    const auto text = manifest_with(deb_at(DIR + "tovik-mail_0.4.0_amd64.deb"));
    // The first key that verifies is enough; a key that is no base64 is skipped.
    auto m =
        open(text, "\r\n " + sign(text) + "\n", {"not base64!", public_key(1), " " + public_key() + "\n"});
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->version, "0.4.0");
    EXPECT_EQ(m->notes, " New. ");
    ASSERT_EQ(m->installers.size(), 1u);
    EXPECT_EQ(m->installers.at("linux-deb").url, DIR + "tovik-mail_0.4.0_amd64.deb");

    // Only the version is required; missing notes read as empty text and missing installers as an
    // empty map.
    const std::string bare = R"({"version":"1.0.0"})";
    auto without = open(bare, sign(bare));
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->installers.empty());
    EXPECT_EQ(without->notes, "");
    // Unknown fields and an unknown platform do not spoil a notice, as long as its installer lies
    // in the directory.
    const std::string more = R"({"version":"1.0.0","channel":"beta","installers":{"mac-dmg":{"url":")" + DIR +
                             R"(x.dmg","sha256":"ab","size":1}}})";
    EXPECT_TRUE(open(more, sign(more)));
}

// Each row breaks one thing in a notice that would otherwise open, and the refusal must be the
// same error whichever check failed.
TEST(UpdatesNotice, EveryFailedCheckGivesTheSameRefusal) {
    const auto good = manifest_with(deb_at(DIR + "x.deb"));
    const auto signature = sign(good);
    // The bit is flipped in the decoded bytes and the result encoded again, so the text stays
    // proper base64 and only the verification can fail.
    std::string flipped = *mail_core::base64::decode(signature);
    flipped[0] = static_cast<char>(flipped[0] ^ 1);
    // Rows that name no keys get the right one, so their refusal must come from the text or the
    // signature.
    struct Case {
        std::string name, text, signature;
        std::vector<std::string> keys = {public_key()};
    };
    // Signs the faulty text properly, so the signature holds and the refusal has to come from a
    // later check on the content.
    const auto signed_case = [](std::string name, std::string text) {
        // Must run before the text is moved into the case below, or an emptied string could be
        // signed.
        auto s = sign(text);
        return Case{std::move(name), std::move(text), std::move(s)};
    };
    // The rows up to the reordered keys fail on signature or key: 64 bytes make 88 base64
    // characters ending in "==", so cutting two removes just the padding, and reordering shows
    // that the exact bytes are signed, not the JSON's meaning. The others carry a valid signature
    // but have a wrong shape, a repeated key or an address outside the directory. %2E is an
    // encoded dot, so it counts as one in either case. The last row shows that one bad record
    // spoils the notice even beside a good one.
    const Case cases[] = {
        {"bad signature", good, mail_core::base64::encode(flipped)},
        {"untrusted key", good, sign(good, 1)},
        {"no trusted key", good, signature, {}},
        {"only undecodable keys", good, signature, {"abc", ""}},
        {"unpadded base64", good, signature.substr(0, signature.size() - 2)},
        {"base64 with a space inside", good, signature.substr(0, 10) + " " + signature.substr(10)},
        {"url-safe alphabet", good, "-" + signature.substr(1)},
        {"signature of another text", good, sign(good + " ")},
        {"changed only in white space", good + " ", signature},
        {"keys in another order",
         R"({"notes":" New. ","version":"0.4.0","installers":)" + deb_at(DIR + "x.deb") + "}", signature},
        signed_case("not JSON", "version 0.4.0"),
        signed_case("not an object", R"(["0.4.0"])"),
        signed_case("no version", R"({"notes":"x"})"),
        signed_case("version not a string", R"({"version":4})"),
        signed_case("notes not a string", R"({"version":"1.0.0","notes":null})"),
        signed_case("installers null", R"({"version":"1.0.0","installers":null})"),
        signed_case("installer without sha256",
                    manifest_with(R"({"linux-deb":{"url":")" + DIR + R"(x.deb"}})")),
        signed_case("a key twice", R"({"version":"1.0.0","version":"2.0.0"})"),
        signed_case("an unknown key twice", R"({"version":"1.0.0","x":1,"x":2})"),
        signed_case("a platform key twice", R"({"version":"1.0.0","installers":{"linux-deb":{"url":")" + DIR +
                                                R"(a","sha256":"0"},)" + R"("linux-deb":{"url":")" + DIR +
                                                R"(b","sha256":"0"}}})"),
        signed_case("outside the directory",
                    manifest_with(deb_at("https://downloads.example.test/other/x.deb"))),
        signed_case("the directory without its slash",
                    manifest_with(deb_at("https://downloads.example.test/downloadsx.deb"))),
        signed_case("another host", manifest_with(deb_at("https://evil.example.test/downloads/x.deb"))),
        signed_case("a host that merely begins alike",
                    manifest_with(deb_at("https://downloads.example.test.evil.test/downloads/x.deb"))),
        signed_case("upper-case directory",
                    manifest_with(deb_at("https://downloads.example.test/Downloads/x.deb"))),
        signed_case("on http", manifest_with(deb_at("http://downloads.example.test/downloads/x.deb"))),
        signed_case("dot dot", manifest_with(deb_at(DIR + "../x.deb"))),
        signed_case("dot dot inside a name", manifest_with(deb_at(DIR + "x..deb"))),
        signed_case("encoded dot dot", manifest_with(deb_at(DIR + "%2E%2E/x.deb"))),
        signed_case("encoded lower case", manifest_with(deb_at(DIR + "%2e%2e/x.deb"))),
        signed_case("half encoded", manifest_with(deb_at(DIR + ".%2E/x.deb"))),
        signed_case("dot dot in the query", manifest_with(deb_at(DIR + "x.deb?up=%2e."))),
        signed_case(
            "a Windows record outside",
            manifest_with(
                R"({"linux-deb":{"url":")" + DIR +
                R"(x.deb","sha256":"0"},"windows-nsis":{"url":"https://x.test/s.exe","sha256":"0"}})")),
    };
    for (const auto& c : cases) {
        const auto r = open(c.text, c.signature, c.keys);
        // ASSERT, because error() may not be called on a result that holds a value.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), AppError::invalid(REFUSED)) << c.name;
    }
    // Only the host is named; the user before the @ and the port 8443 are left out.
    EXPECT_EQ(
        invalid_notice("https://user@host.test:8443/downloads/latest.json").message(),
        "The update notice wasn't signed by Tovik Digital, so it was ignored. Download new versions from "
        "host.test.");
}

// The served body wraps the notice as a JSON string, not as an object, so the signed bytes arrive
// exactly as they were signed. Extra fields are allowed.
TEST(UpdatesNotice, ReadingTheServedBody) {
    auto s = read_signed(R"({"manifest":"{}","signature":"c2ln","extra":[1,2]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->manifest, "{}");
    EXPECT_EQ(s->signature, "c2ln");
    // Refused are a missing field, a manifest that is an object, a repeated key even deep inside
    // an unknown field, a body that is no JSON object, and text after its end.
    for (const char* body :
         {R"({"manifest":"{}"})", R"({"signature":"x"})", R"({"manifest":{},"signature":"x"})",
          R"({"manifest":"{}","signature":"x","signature":"y"})",
          R"({"manifest":"{}","signature":"x","z":{"a":1,"a":2}})", R"(["{}","x"])", "", "<html>",
          R"({"manifest":"{}","signature":"x"} trailing)"})
        EXPECT_FALSE(read_signed(body)) << body;
}

// Follows one manifest through changes of installers and version to show when an update is offered
// and whether it can be installed or only downloaded.
TEST(UpdatesOffer, WhatIsOffered) {
    // The offer trims version and notes and drops the leading v, but keeps "-rc1" for display
    // although comparing ignores it.
    Manifest m{.version = "  v2.0.0-rc1 ", .notes = "\n Faster search.  ", .installers = {}};
    auto offer = update_for(m, "0.3.0", InstallKind::Deb, URL);
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer,
              (UpdateInfo{"2.0.0-rc1", "Faster search.", How::download, "https://downloads.example.test/"}));
    // Pins the written form: the field names, their order, and how as a word.
    EXPECT_EQ(
        mail_core::json::write(mail_core::json::value(*offer)),
        R"({"version":"2.0.0-rc1","notes":"Faster search.","how":"download","page":"https://downloads.example.test/"})");

    // Installing needs a record for the program's own kind. With only linux-deb present, Deb gets
    // install while Nsis and Manual get download. Packaged gets no offer at all, even though the
    // version is newer.
    m.installers["linux-deb"] = {DIR + "x.deb", "00"};
    EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Deb, URL)->how, How::install);
    EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Nsis, URL)->how, How::download);
    EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Manual, URL)->how, How::download);
    EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Packaged, URL), std::nullopt);
    m.installers["windows-nsis"] = {DIR + "x.exe", "00"};
    EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Nsis, URL)->how, How::install);

    // None of these is newer than 0.3.0: they are equal, older or unreadable. "0.3.0-beta" counts
    // as equal and the capital V makes "V1.0.0" unreadable.
    for (const char* version : {"0.3.0", "v0.3.0", "0.2.9", "x.1", "", "V1.0.0", "0.3.0-beta"}) {
        m.version = version;
        EXPECT_EQ(update_for(m, "0.3.0", InstallKind::Deb, URL), std::nullopt) << version;
    }
    // The same manifest is offered again once its version is newer, so the refusals above came
    // from the version alone.
    m.version = "0.3.1";
    EXPECT_TRUE(update_for(m, "0.3.0", InstallKind::Deb, URL));
    // An unreadable running version gives no offer either.
    EXPECT_EQ(update_for(m, "not a version", InstallKind::Deb, URL), std::nullopt);

    // The address is cut at the last "downloads/", so an earlier one in the path stays. Without
    // that part the address comes back whole.
    EXPECT_EQ(download_page("https://h.test/a/downloads/b/downloads/latest.json"),
              "https://h.test/a/downloads/b/");
    EXPECT_EQ(download_page("https://h.test/latest.json"), "https://h.test/latest.json");
}

// Checks that the published digest may differ in letter case and in white space around it, and in
// nothing else.
TEST(UpdatesInstall, TheDigestCheck) {
    const std::string bytes = "abc";
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& published : {digest, upper, digest + "\n", " \t" + upper + "\r\n"})
        EXPECT_TRUE(verify(bytes, published)) << published;
    const auto refused = AppError::invalid("The downloaded update didn't match the published checksum, so it "
                                           "wasn't installed. Try again later.");
    // In turn: 63 characters with the first or the last one missing, 65 characters, nothing, the
    // right length with the wrong digits, and a space in the middle, which is not trimmed like one
    // at the ends.
    for (const auto& published : {digest.substr(1), digest.substr(0, 63), digest + "0", std::string(),
                                  std::string(64, '0'), digest.substr(0, 32) + " " + digest.substr(32)})
        EXPECT_EQ(verify(bytes, published).error(), refused) << published;
    // The other way round: a proper digest with one byte of the download changed.
    EXPECT_EQ(verify("abd", digest).error(), refused);
}

TEST(UpdatesInstall, LocalFileNames) {
    struct Case {
        std::string_view url, name;
    };
    // The name is what follows the last slash or backslash, without leading dots or outer spaces,
    // so "..hidden.deb" becomes "hidden.deb". A query stays part of it. An address that ends in a
    // slash gets the fixed update name, while a name of dots alone becomes "attachment".
    const Case cases[] = {
        {"https://h.test/downloads/tovik-mail_0.4.0_amd64.deb", "tovik-mail_0.4.0_amd64.deb"},
        {"https://h.test/downloads/", "tovik-mail-update"},
        {"https://h.test/downloads/x.deb?v=2#f", "x.deb?v=2#f"},
        {"https://h.test/downloads/..hidden.deb", "hidden.deb"},
        {"https://h.test/downloads/a\\b.deb", "b.deb"},
        {"https://h.test/downloads/ spaced.deb ", "spaced.deb"},
        {"https://h.test/downloads/...", "attachment"},
        {"no-slash.deb", "no-slash.deb"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_name(c.url), c.name) << c.url;
}

TEST(UpdatesInstall, TheInstallKindComesFromThePackagesMarker) {
    // The process id keeps test programs that run at the same time out of each other's directory.
    const fs::path root = fs::temp_directory_path() / ("tovik-kind-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    // Asked before the marker is written: without it the kind is Manual.
    EXPECT_EQ(install_kind_of(root / "bin" / "tovik-mail"), InstallKind::Manual);
    fs::create_directories((root / DEB_MARKER).parent_path());
    // The temporary stream closes at the end of this statement, so the marker is on disk before
    // the next check looks for it.
    std::ofstream(root / DEB_MARKER).put('\n');
    EXPECT_EQ(install_kind_of(root / "bin" / "tovik-mail"), InstallKind::Deb);
    // The marker is still there, but the program now sits one level higher. The marker is sought
    // from the program's own place, so it no longer counts.
    EXPECT_EQ(install_kind_of(root / "tovik-mail"), InstallKind::Manual);
    fs::remove_all(root);
    // This test program came with no package.
    EXPECT_EQ(install_kind(), InstallKind::Manual);
    // Tied to the name of the test executable; renaming the build target means changing this too.
    EXPECT_EQ(running_program().filename(), "tovik_mail_desktop_lib_tests");
}

TEST(UpdatesInstall, TheRestartTakesNoLaunchLinkAndHidesOnlyAHiddenWindow) {
    using Args = std::vector<std::string>;
    // The first argument is the program itself and must come through unchanged.
    struct Case {
        Args started_with;
        bool hidden;
        Args restarted_with;
    };
    // "--hidden" is taken out wherever it stood and put at the end only if the window is hidden
    // now, so it never appears twice. Arguments that begin with "mailto:" in any letter case are
    // dropped. The match for "--hidden" is exact, and "mailto" without its colon is no link, so
    // both look-alikes in the last row stay.
    const Case cases[] = {
        {{"/usr/bin/tovik-mail"}, false, {"/usr/bin/tovik-mail"}},
        {{"/usr/bin/tovik-mail"}, true, {"/usr/bin/tovik-mail", "--hidden"}},
        // Started at login, the window opened since.
        {{"/usr/bin/tovik-mail", "--hidden"}, false, {"/usr/bin/tovik-mail"}},
        {{"/usr/bin/tovik-mail", "--hidden"}, true, {"/usr/bin/tovik-mail", "--hidden"}},
        // First opened from a link: its message was written then, not again.
        {{"/usr/bin/tovik-mail", "MAILTO:ann@example.org?subject=Hi"}, false, {"/usr/bin/tovik-mail"}},
        {{"/usr/bin/tovik-mail", "mailto:", "mailto:b@example.org"},
         true,
         {"/usr/bin/tovik-mail", "--hidden"}},
        // Other arguments stay, in their order; look-alikes are not the words.
        {{"/usr/bin/tovik-mail", "--automation", "--hidden", "--test-ca", "/t/ca.crt"},
         false,
         {"/usr/bin/tovik-mail", "--automation", "--test-ca", "/t/ca.crt"}},
        {{"/usr/bin/tovik-mail", "--Hidden", "mailto"}, false, {"/usr/bin/tovik-mail", "--Hidden", "mailto"}},
    };
    // A failing row is named by its last starting argument, so each list needs at least one entry.
    for (const auto& c : cases)
        EXPECT_EQ(restart_arguments(c.started_with, c.hidden), c.restarted_with) << c.started_with.back();
}

} // namespace

} // namespace updates_test
