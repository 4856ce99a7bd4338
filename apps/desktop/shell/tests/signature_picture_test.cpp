// Choosing a signature picture, with a picker that stands in for the dialog: cancelling, the size
// limit on both sides (and a huge file refused without being read), kinds told by content, the
// initial width, texts, a signature deleted while the dialog is open, and the dialog's failures.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>

#include "dialogs/dialogs.hpp"
#include "signatures/commands.hpp"
#include "signatures/picture.hpp"
#include "support.hpp"

namespace signature_picture_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::signatures;
namespace fs = std::filesystem;
using Answer = std::expected<std::optional<SignatureSet>, AppError>;

const AppError GONE(error::Kind::not_found, std::string(SIGNATURE_GONE));

// PNG stores its numbers with the highest byte first: 300 becomes 00 00 01 2C. Each cast keeps
// only the low eight bits.
std::string be32(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// A PNG header of the given size, padded with zero bytes to `total`.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t total = 0) {
    // The result is 29 bytes long, with no checksum and no image data, so the tests hold only as
    // long as the size is taken from the header without decoding the picture.
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height);
    // The length is given because the literal contains zero bytes; without it the string would
    // stop after the second byte.
    b += std::string("\x08\x06\x00\x00\x00", 5);
    // Padding only ever lengthens: with the default total of 0 the header is returned as it is.
    if (b.size() < total) b.resize(total, '\0');
    return b;
}

// GIF stores its sizes with the low byte first, the reverse of PNG: 300 becomes 2C 01.
std::string gif(std::uint16_t width, std::uint16_t height) {
    std::string b = "GIF89a";
    for (auto n : {width, height}) {
        b += static_cast<char>(n & 0xFF);
        b += static_cast<char>(n >> 8);
    }
    return b + std::string(8, '\0');
}

// Exactly one filter is accepted, and the extensions must come in this order.
bool pictures_only(const std::vector<dialogs::Filter>& filters) {
    return filters.size() == 1 && filters[0].name == "Pictures" &&
           filters[0].extensions == std::vector<std::string>{"png", "jpg", "jpeg", "gif"};
}

class SignaturePicture : public testing::Test {
protected:
    // Each test starts with one account and one signature named Logo without text or picture,
    // whose id is kept in item.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tovik-picture-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        mail_store::accounts::NewAccount a;
        a.email = "ann@example.test";
        a.display_name = "Ann Example";
        a.color = "#2450C8";
        a.imap = {"imap.example.test", 993, mail_store::accounts::Security::tls};
        a.smtp = {"smtp.example.test", 465, mail_store::accounts::Security::tls};
        account = h.state->store->insert_account(a).value().id;
        auto set = save_signature(h.state, account, std::nullopt, "Logo", "").value();
        item = set.items[0].id;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // path is returned.
    fs::path file(const std::string& name, const std::string& bytes) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The command with a dialog that answers `result` (after running `meanwhile`, if given).
    Answer choose(dialogs::Picked result, std::string id = "", std::function<void()> meanwhile = {}) {
        // The coroutine reads its captures from the closure, so the command has to keep the picker
        // alive until it has the answer.
        Picker pick = [this, result,
                       meanwhile](AppHandle,
                                  std::vector<dialogs::Filter> filters) -> asio::awaitable<dialogs::Picked> {
            // Counted so that a test can tell a refusal made before the dialog from one made after
            // it.
            ++shown;
            EXPECT_TRUE(pictures_only(filters));
            if (meanwhile) meanwhile();
            co_return result;
        };
        // An empty id stands for the signature made in SetUp.
        auto task =
            set_signature_image_with(h.app, h.state, account, id.empty() ? item : id, std::move(pick));
        // The command runs on the harness's executor while get() blocks the test's thread until it
        // is done. Because the test waits, the picker and meanwhile can use the fixture's members
        // without a lock.
        auto f = asio::co_spawn(asio::make_strand(h.runtime.executor()), std::move(task), asio::use_future);
        return f.get();
    }
    Answer choose_file(const fs::path& path) { return choose(local(path)); }
    // A pick has three outcomes: a chosen file, an empty optional for a cancelled dialog, or an
    // error text. A chosen file has its address and, if it is local, a path.
    static dialogs::Picked local(const fs::path& path) {
        return std::optional<dialogs::Chosen>(dialogs::Chosen{"file://" + path.string(), path});
    }

    // The account's whole signature set as raw text, so comparing it before and after shows
    // whether anything was written.
    std::optional<std::string> stored() { return h.state->store->get_setting(set_key(account)).value(); }

    tovik_test::Harness h;
    fs::path dir;
    std::string account, item;
    int shown = 0;
};

TEST_F(SignaturePicture, PicturesAreStoredByContent) {
    struct Case {
        std::string name, bytes, mime_type;
        std::uint32_t width, natural_width, natural_height;
    };
    // The initial width is the natural width but at most 480, so 300 stays 300 and 2000 becomes
    // 480. The GIF named .png shows that content decides the kind, and 1'048'576 bytes is exactly
    // the limit, which is still accepted.
    const Case cases[] = {
        {"logo.png", png(300, 90), "image/png", 300, 300, 90},
        {"wide.png", png(2000, 400), "image/png", 480, 2000, 400},
        {"really-a-gif.png", gif(64, 32), "image/gif", 64, 64, 32},
        {"limit.png", png(100, 50, 1'048'576), "image/png", 100, 100, 50},
    };
    // The cases run on the same signature, so each picture replaces the one before it.
    for (const auto& c : cases) {
        auto r = choose_file(file(c.name, c.bytes));
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Success alone is not enough: an empty optional would mean a cancelled dialog.
        ASSERT_TRUE(*r);
        const auto& chosen = (*r)->items[0];
        ASSERT_TRUE(chosen.image) << c.name;
        EXPECT_EQ(chosen.image->mime_type, c.mime_type) << c.name;
        EXPECT_EQ(chosen.image->width, c.width) << c.name;
        EXPECT_EQ(chosen.image->natural_width, c.natural_width) << c.name;
        EXPECT_EQ(chosen.image->natural_height, c.natural_height) << c.name;
        EXPECT_EQ(chosen.image->bytes(), c.bytes) << c.name;
        // The signature was saved without text, and the account's display name is what it shows
        // beside the picture.
        EXPECT_EQ(chosen.text, "Ann Example");
        // The set returned to the caller must equal the one now in the store.
        EXPECT_EQ(load_set(h.state, account).value(), **r);
    }
}

TEST_F(SignaturePicture, ASecondPictureResetsTheWidthAndHtmlKeepsItsText) {
    ASSERT_TRUE(choose_file(file("a.png", png(800, 100))));
    // A width chosen by the user belongs to the picture it was set for. The next picture starts at
    // its own 300 and does not inherit the 200.
    ASSERT_TRUE(set_signature_image_width(h.state, account, item, 200));
    auto again = choose_file(file("b.png", png(300, 100)));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->items[0].image->width, 300u);

    // Once the signature has HTML, its text comes from there, and choosing a picture must not put
    // the display name in its place.
    auto set = save_signature(h.state, account, item, "", "<p>Ann at work</p>");
    ASSERT_TRUE(set);
    auto r = choose_file(file("c.png", png(50, 50)));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->items[0].text, "Ann at work");
    EXPECT_EQ((*r)->items[0].image->width, 50u);
}

TEST_F(SignaturePicture, RefusalsLeaveTheSetAsItWas) {
    const auto before = stored();
    const fs::path huge = dir / "huge.png";
    { std::ofstream(huge, std::ios::binary) << png(10, 10); }
    // Sparse: reading it whole would take 4 GiB.
    fs::resize_file(huge, 4ull << 30);
    struct Case {
        std::string what;
        dialogs::Picked result;
        AppError error;
    };
    // Sizes are shown in KB rounded up: 1'048'577 bytes is one byte more than 1024 KB and reads as
    // 1025, and 4 GiB reads as 4194304. A GIF of width 0 has a valid signature but is refused like
    // plain text. An address without a local path is refused, and a dialog's error text is passed
    // on.
    const Case cases[] = {
        {"one byte over", local(file("over.png", png(10, 10, 1'048'577))),
         AppError::invalid("This picture is 1025 KB; the limit is 1 MB. Export it smaller (about 600 pixels "
                           "wide is plenty).")},
        {"huge", local(huge),
         AppError::invalid("This picture is 4194304 KB; the limit is 1 MB. Export it smaller (about 600 "
                           "pixels wide is plenty).")},
        {"text", local(file("notes.png", "just some words")),
         AppError::invalid(
             "Use a PNG, JPG or GIF picture. From Illustrator, use File > Export > Export As > PNG.")},
        {"zero width", local(file("zero.gif", gif(0, 10))),
         AppError::invalid(
             "Use a PNG, JPG or GIF picture. From Illustrator, use File > Export > Export As > PNG.")},
        {"not local",
         std::optional<dialogs::Chosen>(dialogs::Chosen{"sftp://files.example.test/logo.png", std::nullopt}),
         AppError::invalid(std::string(NOT_LOCAL))},
        {"dialog failed", std::unexpected(std::string("the dialog's thread stopped")),
         AppError::internal("the dialog's thread stopped")},
        {"missing", local(dir / "gone.png"),
         AppError::internal("A file operation failed: No such file or directory")},
    };
    for (const auto& c : cases) {
        auto r = choose(c.result);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // One comparison after the loop covers all the refusals, as a write by one of them would show
    // here.
    EXPECT_EQ(stored(), before);

    // A cancelled dialog answers null.
    auto cancelled = choose(std::optional<dialogs::Chosen>{});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(stored(), before);
}

TEST_F(SignaturePicture, ASignatureThatIsGoneBeforeOrDuringTheDialog) {
    // An unknown id is refused before the dialog opens, so the user is not asked to pick a file
    // for nothing.
    auto before = choose(local(file("a.png", png(10, 10))), "nope");
    EXPECT_EQ(before.error(), GONE);
    EXPECT_EQ(shown, 0);

    // Deleted while the dialog is open; another signature made meanwhile survives.
    auto during = choose(local(file("b.png", png(10, 10))), item, [&] {
        // This runs inside the picker, after the first check of the id and before the file is
        // handled, so the command has to look the signature up again once the dialog has closed.
        ASSERT_TRUE(delete_signature(h.state, account, item));
        ASSERT_TRUE(save_signature(h.state, account, std::nullopt, "Meanwhile", "<p>M</p>"));
    });
    EXPECT_EQ(during.error(), GONE);
    // Had the command written back a set read before the dialog, the deleted signature would
    // return and the new one would be lost. The missing image shows that the picture was not given
    // to the wrong signature either.
    const auto set = load_set(h.state, account).value();
    ASSERT_EQ(set.items.size(), 1u);
    EXPECT_EQ(set.items[0].name, "Meanwhile");
    EXPECT_EQ(set.items[0].image, std::nullopt);
}

// The command's own picker goes through the shell's registered dialogs.
class OneFile final : public dialogs::FileDialogs {
public:
    explicit OneFile(fs::path path) : path_(std::move(path)) {}
    dialogs::Picked open_file(const std::vector<dialogs::Filter>& f) override {
        filters = f;
        return std::optional<dialogs::Chosen>(dialogs::Chosen{"file://" + path_.string(), path_});
    }
    dialogs::PickedMany open_files(const std::vector<dialogs::Filter>&) override { return {}; }
    dialogs::Picked save_file(const std::string&) override { return std::optional<dialogs::Chosen>{}; }
    // The filters of the last open_file call, for the test to check after the command has
    // finished.
    std::vector<dialogs::Filter> filters;

private:
    fs::path path_;
};

TEST_F(SignaturePicture, TheCommandUsesTheRegisteredDialogs) {
    auto run = [&] {
        auto task = set_signature_image(h.app, h.state, account, item);
        auto f = asio::co_spawn(asio::make_strand(h.runtime.executor()), std::move(task), asio::use_future);
        return f.get();
    };
    // The registration is shared by the whole process. With none, the command must answer with an
    // error.
    dialogs::use_dialogs(nullptr);
    EXPECT_EQ(run().error(), AppError::internal("the desktop shell has no file dialogs"));

    auto fake = std::make_shared<OneFile>(file("logo.gif", gif(20, 10)));
    dialogs::use_dialogs(fake);
    auto r = run();
    // Unregistered before the ASSERT, which leaves the test on failure and would otherwise keep
    // the fake in place for later tests.
    dialogs::use_dialogs(nullptr);
    ASSERT_TRUE(r && *r) << (r ? "null" : r.error().message());
    EXPECT_EQ((*r)->items[0].image->mime_type, "image/gif");
    EXPECT_TRUE(pictures_only(fake->filters));
}

} // namespace

} // namespace signature_picture_test
