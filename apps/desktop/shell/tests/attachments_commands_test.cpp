// The attachment commands through the dialog seam and a recording opener: saving and cancelling,
// previews refused by size, kind and content, opening refused for programs before any copy is
// written, owner-only copies, picking (folders skipped, sizes and the policy refused), and the
// helpers that cut file names and turn dialog answers into paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "attachments/attachments.hpp"
#include "attachments/files.hpp"
#include "attachments_support.hpp"
#include "mail_core/preview.hpp"

namespace attachments_commands_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::attachments;
namespace fs = std::filesystem;
using tovik_test::chosen;
using tovik_test::message_with;

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The length is given because the literal contains zero bytes, and a plain conversion from a C
// string would stop at the first of them.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(32, '\0');
// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// the E of ELF is one.
const std::string ELF = std::string("\x7f"
                                    "ELF\x02\x01\x01",
                                    7) +
                        std::string(64, '\0');

class Attachments : public tovik_test::ComposeFixture {
protected:
    // Opened files, and whether the opener fails.
    void record_opens(bool fail = false) {
        // The opener may be called on a runtime thread, hence the lock. It captures the fixture,
        // so TearDown has to unset it before the fixture goes away. The path is recorded before
        // the failure is returned, which lets a test look at the copy after a failed open.
        use_file_opener([this, fail](const fs::path& file) -> std::expected<void, std::string> {
            std::lock_guard lock(fake->mutex);
            opened.push_back(file);
            if (fail) return std::unexpected(std::string("no handler"));
            return {};
        });
    }
    std::vector<fs::path> opened;
};

TEST_F(Attachments, SavesWhereTheUserChoseOrNothingWhenCancelled) {
    const auto id = stored(message_with({{"report.pdf", "application/pdf", "%PDF-1.4 body"}}));
    // The fake's default answer is no choice, which stands for a cancelled dialog. Cancelling is a
    // success with an empty result, not an error, and leaves the folder untouched.
    const auto cancelled = run(save_attachment(h.app, state, id, 0));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(fake->suggested, "report.pdf");
    EXPECT_TRUE(fs::is_empty(dir / "files"));

    const auto target = dir / "files" / "saved.pdf";
    // The old content is longer than the attachment, so a save that did not truncate would leave
    // its tail behind. The temporary stream closes at the end of this statement, so the file is
    // complete before the save starts.
    std::ofstream(target) << "older and longer content that is replaced";
    fake->one = std::optional(chosen(target));
    EXPECT_EQ(run(save_attachment(h.app, state, id, 0)).value(), target.string());
    EXPECT_EQ(slurp(target), "%PDF-1.4 body");

    // A file URL converts; another host or scheme is no place on this computer.
    const auto by_url = dir / "files" / "by url.pdf";
    // No local path is given, so the command has only the URL to work from: it must accept
    // localhost as this computer and turn %20 into a space.
    fake->one = std::optional(
        dialogs::Chosen{"file://localhost" + dir.string() + "/files/by%20url.pdf", std::nullopt});
    EXPECT_EQ(run(save_attachment(h.app, state, id, 0)).value(), by_url.string());
    EXPECT_EQ(slurp(by_url), "%PDF-1.4 body");
    // The first has another scheme. The second is a file URL, but its host is not this computer.
    for (const char* uri : {"smb://server/share/x.pdf", "file://server/share/x.pdf"}) {
        fake->one = std::optional(dialogs::Chosen{uri, std::nullopt});
        EXPECT_EQ(run(save_attachment(h.app, state, id, 0)).error(),
                  AppError::invalid(std::string(NOT_A_PLACE)));
    }
    // A dialog that fails differs from one that is cancelled: its message reaches the caller as an
    // internal error.
    fake->one = std::unexpected(std::string("the portal is gone"));
    EXPECT_EQ(run(save_attachment(h.app, state, id, 0)).error(), AppError::internal("the portal is gone"));
    fake->one = std::optional(chosen(dir / "no-such-folder" / "x.pdf"));
    EXPECT_EQ(run(save_attachment(h.app, state, id, 0)).error().kind(), error::Kind::internal);
}

TEST_F(Attachments, AMissingMessageOrPositionIsNotFound) {
    const auto id = stored(message_with({{"a.txt", "text/plain", "a"}}));
    const AppError gone(error::Kind::not_found, std::string(ATTACHMENT_GONE));
    // Positions count from 0, so 1 is already past the end of a message with a single attachment.
    EXPECT_EQ(run(save_attachment(h.app, state, id, 1)).error(), gone);
    EXPECT_EQ(run(open_attachment(h.app, state, id, 5)).error(), gone);
    EXPECT_EQ(run(preview_attachment(state, "no-such-message", 0)).error().kind(), error::Kind::not_found);
    // No dialog was shown, so the attachment is looked up before the user is asked for a place.
    EXPECT_EQ(fake->shown, 0);
}

TEST_F(Attachments, PreviewsOnlyWhatIsReallyOfItsKind) {
    // Both previews return the decoded bytes, not the Base64 text in which message_with stores
    // them.
    const auto good =
        stored(message_with({{"photo.png", "image/png", PNG}, {"notes.txt", "text/plain", "plain"}}));
    EXPECT_EQ(run(preview_attachment(state, good, 0)).value().data, PNG);
    EXPECT_EQ(run(preview_attachment(state, good, 1)).value().data, "plain");

    const auto bad = stored(message_with({
        {"empty.txt", "text/plain", ""},
        {"drawing.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"page.html", "text/html", "<p>hi</p>"},
        {"fake.png", "image/png", "just some text"},
    }));
    // The names stand in the order of the attachments above because the loop uses one index for
    // both. In fake.png the declared type is allowed but the bytes are not a PNG, so the content
    // decides.
    const char* names[] = {"empty.txt", "drawing.svg", "page.html", "fake.png"};
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(run(preview_attachment(state, bad, i)).error(),
                  AppError::invalid(std::string(names[i]) +
                                    " can't be shown here. Open it in another app or save it."));

    // One byte over the limit, sent unencoded so the fixture stays cheap to parse.
    std::string line(99, 'a');
    line += "\r\n";
    std::string body;
    // The body is built from 101-byte lines while they fit under the limit, then padded with 1 to
    // 101 letters to reach exactly MAX_PREVIEW_SIZE + 1. The reserve leaves room for that, so the
    // large string is not copied as it grows.
    body.reserve(mail_core::preview::MAX_PREVIEW_SIZE + 2 * line.size());
    while (body.size() + line.size() <= mail_core::preview::MAX_PREVIEW_SIZE) body += line;
    body.append(mail_core::preview::MAX_PREVIEW_SIZE + 1 - body.size(), 'a');
    // With 8bit encoding the decoded size equals the number of bytes written. The line break
    // before the closing boundary belongs to the boundary, so it does not add to the size.
    const auto huge = stored("From: bob@example.test\r\nSubject: Big\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                             "Content-Type: text/plain\r\n\r\nBig.\r\n--b1\r\nContent-Type: text/plain\r\n"
                             "Content-Disposition: attachment; filename=\"huge.txt\"\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                             body + "\r\n--b1--\r\n");
    EXPECT_EQ(run(preview_attachment(state, huge, 0)).error(),
              AppError::invalid("huge.txt can't be shown here. Open it in another app or save it."));
}

TEST_F(Attachments, ProgramsAreRefusedBeforeAnyCopy) {
    record_opens();
    const auto zip_path = dir / "bundle.zip";
    // The archive is made by a real zip writer, so the test needs python3 at this path. Its one
    // member is setup.exe, which is what makes the harmless-looking bundle.zip count as a program.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                           "z.writestr('setup.exe', b'MZ'); z.close()\" " +
                           zip_path.string())
                              .c_str()),
              0);
    // Some entries are given away by their name, such as setup.exe. Others have a harmless name
    // and type and are caught by content: notes.txt starts with a #! line and picture.jpg holds an
    // ELF header.
    const auto id = stored(message_with({
        {"setup.exe", "application/octet-stream", "MZ"},
        {"app.desktop", "application/x-desktop", "[Desktop Entry]\nExec=sh -c true\n"},
        {"notes.txt", "text/plain", "#!/bin/sh\nrm -rf ~\n"},
        {"picture.jpg", "image/jpeg", ELF},
        {"bundle.zip", "application/zip", slurp(zip_path)},
        {"Tool.AppImage", "application/octet-stream", "data"},
    }));
    const char* names[] = {"setup.exe",   "app.desktop", "notes.txt",
                           "picture.jpg", "bundle.zip",  "Tool.AppImage"};
    for (std::uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(run(open_attachment(h.app, state, id, i)).error(),
                  AppError::invalid(std::string(names[i]) +
                                    " is a program or script, so Tovik Mail won't open it. "
                                    "Save it only if you trust the sender."));
    // SetUp creates "data" but not "opened", so its absence shows that the refusal came before any
    // folder or copy was made.
    EXPECT_FALSE(fs::exists(dir / "data" / "opened"));
    EXPECT_TRUE(opened.empty());
}

TEST_F(Attachments, OpensAnOwnerOnlyCopyWithTheDefaultProgram) {
    record_opens();
    const auto id = stored(message_with({{"report.pdf", "application/pdf", "%PDF-1.4 first"}}));
    ASSERT_TRUE(run(open_attachment(h.app, state, id, 0)));
    // Each copy has a folder named after the message id and the attachment position, so equal file
    // names from different messages do not overwrite each other.
    const auto copy = dir / "data" / "opened" / (id + "-0") / "report.pdf";
    ASSERT_EQ(opened, std::vector<fs::path>{copy});
    EXPECT_EQ(slurp(copy), "%PDF-1.4 first");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so the test
    // fails if any of those are set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Both the attachment's own folder and the "opened" folder above it must be closed to other
    // users.
    for (const auto& folder : {copy.parent_path(), copy.parent_path().parent_path()}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }

    // Opened again: the same place, overwritten, still owner-only even if the mode was changed.
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    // Replacing the source under the same id keeps the path the same while the content changes.
    // The new content has 11 bytes against 14 before, so leftover bytes from the first copy would
    // be noticed.
    ASSERT_TRUE(state->store->set_raw(id, message_with({{"report.pdf", "application/pdf", "%PDF second"}}),
                                      std::nullopt));
    ASSERT_TRUE(run(open_attachment(h.app, state, id, 0)));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], copy);
    EXPECT_EQ(slurp(copy), "%PDF second");
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    clear_opened(dir / "data");
    EXPECT_FALSE(fs::exists(dir / "data" / "opened"));
    clear_opened(dir / "data"); // nothing there: no failure
}

TEST_F(Attachments, ALongNameStillOpensAndAFailedOpenerKeepsTheCopy) {
    record_opens(true);
    const std::string long_name = std::string(300, 'x') + ".pdf";
    const auto id = stored(message_with({{long_name, "application/pdf", "%PDF long"}}));
    EXPECT_EQ(run(open_attachment(h.app, state, id, 0)).error(), AppError::invalid(std::string(NO_APP)));
    ASSERT_EQ(opened.size(), 1u);
    // The name is cut to 255 bytes with its extension kept: 251 letters and the four bytes of
    // ".pdf". The attachment still opens under the shorter name.
    EXPECT_EQ(opened[0].filename().string(), std::string(251, 'x') + ".pdf");
    EXPECT_EQ(slurp(opened[0]), "%PDF long");
}

TEST_F(Attachments, PickingSkipsFoldersAndFillsThePickedSet) {
    EXPECT_EQ(run(pick_attachments(h.app, state)).value(), std::vector<mail::DraftAttachment>{});

    const auto a = file("Résumé.pdf", "%PDF-1.4 cv");
    const auto b = file(".hidden notes.txt", "notes");
    fs::create_directories(dir / "files" / "folder");
    // The third entry has only a URL, so picking must convert it as saving does. The folder
    // between the files is passed over without an error and without ending the loop.
    fake->many = std::vector<dialogs::Chosen>{chosen(a), chosen(dir / "files" / "folder"),
                                              dialogs::Chosen{"file://" + b.string(), std::nullopt}};
    const auto picked = run(pick_attachments(h.app, state));
    ASSERT_TRUE(picked) << picked.error();
    // The shown name loses its leading dot while the path keeps it, because the path must still
    // find the file. The sizes are the byte counts of the contents, 11 and 5.
    EXPECT_EQ(*picked, (std::vector<mail::DraftAttachment>{{a.string(), "Résumé.pdf", 11},
                                                           {b.string(), "hidden notes.txt", 5}}));
    // The picked set holds the full paths of the accepted files, and the skipped folder must not
    // be in it.
    EXPECT_EQ(*state->picked.lock(), (std::set<fs::path>{a, b}));
    EXPECT_EQ(fake->filters_seen, 0u);
}

TEST_F(Attachments, PickingRefusesProgramsHugeFilesAndPlacesElsewhere) {
    const auto fine = file("fine.txt", "fine");
    const auto program = file("install.sh", "echo hi");
    // The order matters: the good file is handled first, so the check on the picked set can show
    // what a later refusal leaves behind.
    fake->many = std::vector<dialogs::Chosen>{chosen(fine), chosen(program)};
    EXPECT_EQ(
        run(pick_attachments(h.app, state)).error(),
        AppError::invalid("install.sh: Tovik Mail doesn't send .sh files, because they can run programs and "
                          "most mail services block them."));
    // What was picked before the refusal stays picked.
    EXPECT_EQ(*state->picked.lock(), std::set<fs::path>{fine});

    // The limit is inclusive: exactly MAX_PICKED_BYTES is accepted and one byte more is too large.
    // The files are sparse, so the test does not write that much data.
    const auto at = sized("at-limit.bin", MAX_PICKED_BYTES);
    const auto above = sized("above.bin", MAX_PICKED_BYTES + 1);
    fake->many = std::vector<dialogs::Chosen>{chosen(at)};
    EXPECT_EQ(run(pick_attachments(h.app, state)).value().at(0).size, MAX_PICKED_BYTES);
    fake->many = std::vector<dialogs::Chosen>{chosen(above)};
    EXPECT_EQ(run(pick_attachments(h.app, state)).error(),
              AppError(error::Kind::too_large, "above.bin is too large to attach."));

    fake->many = std::vector<dialogs::Chosen>{dialogs::Chosen{"sftp://host/x.txt", std::nullopt}};
    EXPECT_EQ(run(pick_attachments(h.app, state)).error(), AppError::invalid(std::string(NOT_A_FILE)));
    // The path was never created, so this is a file that disappeared between the choice and the
    // read. It is reported as an internal error, not as a wrong choice.
    fake->many = std::vector<dialogs::Chosen>{chosen(dir / "files" / "vanished.txt")};
    EXPECT_EQ(run(pick_attachments(h.app, state)).error().kind(), error::Kind::internal);
    fake->many = std::unexpected(std::string("no dialog"));
    EXPECT_EQ(run(pick_attachments(h.app, state)).error(), AppError::internal("no dialog"));
}

TEST(AttachmentFiles, NamesAreCutKeepingTheirExtension) {
    EXPECT_EQ(fit_name("short.txt"), "short.txt");
    const std::string at_limit = std::string(251, 'a') + ".txt";
    EXPECT_EQ(fit_name(at_limit), at_limit);
    EXPECT_EQ(fit_name(std::string(300, 'a') + ".txt"), std::string(251, 'a') + ".txt");
    // Whole characters only: "é" is two bytes.
    std::string accented;
    for (int i = 0; i < 200; ++i) accented += "é";
    const auto cut = fit_name(accented + ".pdf");
    // ".pdf" leaves 251 of the 255 bytes. That holds 125 whole "é" (250 bytes), as half of another
    // would be broken UTF-8, so the result has 254 bytes.
    EXPECT_EQ(cut, accented.substr(0, 250) + ".pdf");
    // With no extension to keep, the name may use the whole limit.
    EXPECT_EQ(fit_name(std::string(300, 'b')), std::string(255, 'b'));
    // An extension longer than half the limit is cut like the rest of the name.
    EXPECT_EQ(fit_name("a." + std::string(300, 'c')).size(), 255u);
}

} // namespace

} // namespace attachments_commands_test
