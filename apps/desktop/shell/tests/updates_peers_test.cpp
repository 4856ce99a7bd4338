// The two update commands against the local update server of tests/peers: good and tampered notices,
// installers that redirect, lie about their size or their digest, and a pkexec stand-in on PATH that
// writes down its arguments and ends with a chosen status. The restart is recorded, not executed.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mail_store/store.hpp"
#include "mail_sync/secrets.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support.hpp"
#include "updates/check.hpp"
#include "updates/client.hpp"
#include "updates/install.hpp"
// The mail clients' test support (the peers file); found by the include path.
#include <support.hpp>

namespace updates_peers_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace tovik_mail_desktop_lib::updates;
namespace fs = std::filesystem;

// Has to match the bytes the server sends, since the tests compare whole files with it. Its length
// also serves as the cap in the body cap test.
const std::string PACKAGE = "Tovik Mail 0.4.0 test package\n";
// The last part of the installer's address, and also the name under which the download is stored.
const std::string DEB = "tovik-mail_0.4.0_amd64.deb";

// A missing file reads as an empty string, so a comparison with the package fails with a readable
// message instead of an exception.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The app is built with the fixture, but its state is added in SetUp, because it needs the data
// folder. runtime_ is declared before app_, which is built from it, and so is destroyed after it.
class UpdatesPeers : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* peers = mail_sync_testing::peers();
        ASSERT_NE(peers, nullptr) << mail_sync_testing::peers_problem();
        server_ = peers->get("UPDATE_URL");
        key_ = peers->get("UPDATE_KEY");
        ca_ = peers->get("CA_FILE");
        ASSERT_FALSE(server_.empty()) << "the peers file names no update server";
        // The process id keeps test programs that run side by side apart. Tests of one process
        // share the name, so the folder is emptied before each.
        root_ = fs::temp_directory_path() / ("tovik-updates-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "bin");
        // A folder that stays empty, used as the whole PATH when no pkexec may be found.
        fs::create_directories(root_ / "empty");
        auto store = mail_store::Store::open_in_memory();
        ASSERT_TRUE(store);
        app_->manage(state::AppState::create(std::move(*store),
                                             std::make_shared<mail_sync::secrets::MemoryStore>(),
                                             root_ / "data", runtime_.executor()));
        // A null pointer must not reach std::string, so an unset PATH is kept as an empty one. The
        // value is copied because later setenv calls may change what getenv pointed to.
        old_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(root_);
    }

    // The name picks the scenario, which has its own folder on the server. With 0.3.0 running, a
    // notice of 0.4.0 counts as newer. Each call builds a new Setup, so a test can change one
    // field without touching the others.
    updates::Setup setup(const std::string& name, InstallKind kind = InstallKind::Deb) {
        return updates::Setup{.source = {.manifest_url = server_ + "/" + name + "/downloads/latest.json",
                                         // A key that is no base64 comes first: it is skipped.
                                         .trusted_keys = {"not a key", key_},
                                         .ca_file = ca_},
                              .kind = kind,
                              .running_version = "0.3.0",
                              .restart = [this]() -> std::expected<void, std::string> {
                                  // A plain int is enough: tests read it after run has returned,
                                  // and the future orders that read after the increment.
                                  ++restarts_;
                                  return {};
                              }};
    }

    // The outer level holds the error and the inner one whether there is an offer, so an empty
    // optional means that the check worked and found nothing.
    std::expected<std::optional<UpdateInfo>, AppError> check(const std::string& name,
                                                             InstallKind kind = InstallKind::Deb) {
        return run(check_with(app_, setup(name, kind)));
    }
    // Goes through the notice again on its own, so no check has to come first.
    std::expected<void, AppError> install(const std::string& name, InstallKind kind = InstallKind::Deb) {
        return run(install_with(app_, setup(name, kind)));
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        // Blocks until the task is done and rethrows what it threw. Call it from the test's
        // thread; on the runtime's own threads it could block the work it waits for.
        return asio::co_spawn(asio::make_strand(runtime_.executor()), std::move(task), asio::use_future)
            .get();
    }

    // A pkexec on PATH that writes its arguments, one a line, and ends with `status`.
    void fake_pkexec(int status) {
        const auto script = root_ / "bin" / "pkexec";
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete before anything starts it. The arguments are written before the exit, so they
        // are recorded for a failing status too, and each run overwrites the last record.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root_ / "argv").string()
                              << "'\nexit " << status << "\n";
        // A newly written file has no execute permission. The folder is then put in front of the
        // old PATH, where it hides a real pkexec.
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }

    std::vector<fs::path> downloads() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception, which
        // is the case when nothing was ever downloaded.
        for (const auto& e : fs::directory_iterator(root_ / "data" / "updates", ec)) out.push_back(e.path());
        return out;
    }

    // The complete message: the check tests compare all of it, and the install table uses it as a
    // prefix.
    std::string invalid_notice_text() const {
        return "The update notice wasn't signed by Tovik Digital, so it was ignored. Download new versions "
               "from "
               "localhost.";
    }

    state::Runtime runtime_{2, 2};
    std::shared_ptr<App> app_ = std::make_shared<App>(runtime_, std::make_shared<tovik_test::RecordingSink>(),
                                                      std::make_shared<tovik_test::MemoryStartAtLogin>());
    std::string server_, key_, ca_, old_path_;
    fs::path root_;
    int restarts_ = 0;
};

TEST_F(UpdatesPeers, AGoodNoticeIsOffered) {
    auto offer = check("good");
    ASSERT_TRUE(offer) << offer.error().message();
    ASSERT_TRUE(*offer);
    // The last field is the address of the download page, which lies in the scenario's folder and
    // not under its downloads.
    EXPECT_EQ(**offer, (UpdateInfo{"0.4.0", "Faster search.", How::install, server_ + "/good/"}));
    // Installing is offered only when this kind of copy can do it and the notice has an installer
    // for it. A manual copy lacks the first and "nodeb" the second for a Debian copy, while the
    // Nsis copy below still finds its own installer there.
    EXPECT_EQ(check("good", InstallKind::Manual).value()->how, How::download);
    EXPECT_EQ(check("nodeb").value()->how, How::download);
    EXPECT_EQ(check("noinstallers").value()->how, How::download);
    EXPECT_EQ(check("nodeb", InstallKind::Nsis).value()->how, How::install);
    // Not newer, or unreadable: nothing on offer, and no error.
    EXPECT_EQ(check("same"), std::nullopt);
    // An expected that holds an error never equals nullopt, so this line also proves that the
    // check didn't fail.
    EXPECT_EQ(check("unreadable"), std::nullopt);
    // A packaged copy asks nobody.
    auto packaged = setup("good", InstallKind::Packaged);
    // Nothing is expected to listen on port 1. A request there ends in a connect error, as the
    // next test shows, so an empty answer means that none was made.
    packaged.source.manifest_url = "https://localhost:1/downloads/latest.json";
    EXPECT_EQ(run(check_with(app_, packaged)), std::nullopt);
}

// Each refused before anything is downloaded.
const char* const TAMPERED[] = {"badsig",       "untrusted", "unpadded",   "whitespace",
                                "outside",      "otherhost", "dotdot",     "encoded",
                                "encodedlower", "http",      "nsisoutside"};

TEST_F(UpdatesPeers, TamperedNoticesAreRefused) {
    for (const char* name : TAMPERED) {
        const auto checked = check(name);
        ASSERT_FALSE(checked) << name;
        // The whole error is compared, kind and text, so a notice refused for another reason
        // doesn't pass.
        EXPECT_EQ(checked.error(), AppError::invalid(invalid_notice_text())) << name;
    }
    auto untrusted = setup("good");
    // The notice is the good one, but with no key to check it against it is refused like a bad
    // signature.
    untrusted.source.trusted_keys = {};
    EXPECT_EQ(run(check_with(app_, untrusted)).error(), AppError::invalid(invalid_notice_text()));
    // Not a notice at all, not there, or reached only over http: the server is not reachable as it should be.
    auto closed = setup("good");
    closed.source.manifest_url = "https://localhost:1/downloads/latest.json";
    // These are reported as connect and not as invalid: the user is told that the check failed,
    // not that a notice was signed by someone else.
    for (const auto& r : {check("dupkey"), check("notjson"), check("nosuch"), check("noticeredirect"),
                          run(check_with(app_, closed))}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::Kind::connect) << r.error().message();
        EXPECT_TRUE(r.error().message().starts_with("Couldn't check for updates: ")) << r.error().message();
    }
    // The loop compares only the prefix; here the reason after it is checked as well.
    EXPECT_EQ(check("nosuch").error().message(),
              "Couldn't check for updates: the server answered with status 404");
}

TEST_F(UpdatesPeers, EveryRefusalLeavesNoNewFile) {
    fake_pkexec(0);
    struct Case {
        std::string name;
        InstallKind kind;
        error::Kind error_kind;
        std::string message; // a prefix
    };
    std::vector<Case> cases;
    // Installing has to refuse the same notices as checking, because it fetches and verifies the
    // notice itself.
    for (const char* name : TAMPERED)
        cases.push_back({name, InstallKind::Deb, error::Kind::invalid, invalid_notice_text()});
    const std::string cannot = "This copy can't update itself; download the new version instead.";
    const std::string larger = "The update is larger than expected, so it wasn't downloaded.";
    // "same" on a manual copy answers that the version is the newest, so the versions are compared
    // before the kind of copy. "badsum" is refused only after its bytes have arrived, and even
    // then no file may remain.
    cases.insert(
        cases.end(),
        {
            {"same", InstallKind::Deb, error::Kind::invalid, "You already have the newest version."},
            {"unreadable", InstallKind::Deb, error::Kind::invalid, "You already have the newest version."},
            {"good", InstallKind::Manual, error::Kind::invalid, cannot},
            {"same", InstallKind::Manual, error::Kind::invalid, "You already have the newest version."},
            {"good", InstallKind::Packaged, error::Kind::invalid, cannot},
            {"nodeb", InstallKind::Deb, error::Kind::invalid, cannot},
            {"badsum", InstallKind::Deb, error::Kind::invalid,
             "The downloaded update didn't match the published checksum, so it wasn't installed. Try again "
             "later."},
            {"declared", InstallKind::Deb, error::Kind::invalid, larger},
            {"received", InstallKind::Deb, error::Kind::invalid, larger},
            {"redirect", InstallKind::Deb, error::Kind::connect, "Couldn't download the update: "},
            {"gone", InstallKind::Deb, error::Kind::connect,
             "Couldn't download the update: the server answered with status 404"},
            {"nosuch", InstallKind::Deb, error::Kind::connect, "Couldn't check for updates: "},
        });
    for (const auto& c : cases) {
        const auto r = install(c.name, c.kind);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.error_kind) << c.name << ": " << r.error().message();
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
        // The folder isn't emptied between cases, so the first name to fail here is the one that
        // left a file.
        EXPECT_TRUE(downloads().empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(root_ / "argv"));
    EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdatesPeers, AVerifiedPackageIsInstalledAndTheProgramRestarts) {
    fake_pkexec(0);
    const auto r = install("good");
    ASSERT_TRUE(r) << r.error().message();
    // The restart comes once, after pkexec has ended with status 0.
    EXPECT_EQ(restarts_, 1);
    const auto file = root_ / "data" / "updates" / DEB;
    EXPECT_EQ(file_bytes(file), PACKAGE);
    // "$@" leaves out the program's own name, so the record starts with apt-get. The package is
    // passed as a full path, which apt-get takes as a local file and not as a package name.
    EXPECT_EQ(file_bytes(root_ / "argv"),
              "apt-get\ninstall\n-y\n--allow-downgrades\n" + file.string() + "\n");

    // An upper-case digest with a line break after it; the same name again replaces the file.
    std::ofstream(file) << "an older download of the same name";
    // The older text written just before must be gone afterwards, which shows that the file is
    // replaced as a whole and not kept or appended to.
    ASSERT_TRUE(install("upper"));
    EXPECT_EQ(file_bytes(file), PACKAGE);
    // Redirects on https are followed; an address ending in "/" gets the fallback name.
    ASSERT_TRUE(install("goodredirect"));
    ASSERT_TRUE(install("slash"));
    EXPECT_EQ(file_bytes(root_ / "data" / "updates" / "tovik-mail-update"), PACKAGE);
    // Four installs leave two files: three wrote the same package name, and "slash" used the
    // fallback name.
    EXPECT_EQ(downloads().size(), 2u);
    EXPECT_EQ(restarts_, 4);
}

TEST_F(UpdatesPeers, AFailedOrMissingPasswordPromptIsReported) {
    // pkexec itself ends with 126 when the password prompt is dismissed.
    fake_pkexec(126);
    auto r = install("good");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError::invalid("The update wasn't installed (the password prompt was closed, or apt "
                                "failed). Try again, or install it from the download page."));
    // The file stays where it was written.
    EXPECT_EQ(file_bytes(root_ / "data" / "updates" / DEB), PACKAGE);

    ::setenv("PATH", (root_ / "empty").c_str(), 1);
    // Now PATH holds only the empty folder, so pkexec can't be started at all. That gets its own
    // message, different from a prompt that was closed.
    r = install("good");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError::invalid("Couldn't ask for your password to install the update. Install it from "
                                "the download page instead."));
    // Neither failure may restart the program, since nothing was installed.
    EXPECT_EQ(restarts_, 0);

    // A restart that fails is said, not hidden.
    fake_pkexec(0);
    auto failing = setup("good");
    failing.restart = [] {
        return std::expected<void, std::string>(std::unexpected("No such file or directory"));
    };
    r = run(install_with(app_, failing));
    ASSERT_FALSE(r);
    // Internal and not invalid: the package is already installed, so the message asks for a manual
    // restart instead of another try.
    EXPECT_EQ(r.error().kind(), error::Kind::internal);
    EXPECT_EQ(r.error().message(), "The update was installed, but Tovik Mail couldn't restart: No such file "
                                   "or directory. Quit it and start "
                                   "it again.");
}

TEST_F(UpdatesPeers, TheBodyCapHoldsOnBothSides) {
    // The certificate file makes the client accept the test server's certificate.
    auto http = make_client(20, ca_);
    ASSERT_TRUE(http);
    const auto url = server_ + "/good/downloads/" + DEB;
    // A declared length of exactly the cap is read; one byte over is refused before the body.
    auto exact = http->get(url, PACKAGE.size());
    ASSERT_TRUE(exact) << exact.error().description;
    EXPECT_EQ(exact->body, PACKAGE);
    // The package has 30 bytes: a cap of 30 lets it through above, and a cap of 29 refuses it
    // here.
    EXPECT_EQ(http->get(url, PACKAGE.size() - 1).error().kind, Client::Failure::Kind::too_large);
    // Without a declared length the count of what arrived decides.
    EXPECT_EQ(http->get(server_ + "/received/downloads/" + DEB, 4096).error().kind,
              Client::Failure::Kind::too_large);
    // Only https, also after a redirect; every request names the program (the server refuses others).
    for (const std::string& refused :
         {server_ + "/redirect/downloads/" + DEB, std::string("http://localhost:1/x")}) {
        const auto r = http->get(refused, 4096);
        ASSERT_FALSE(r) << refused;
        // The failure is one of transport, not an answer with a status: a redirect that leaves
        // https isn't followed, and a plain http address isn't asked.
        EXPECT_EQ(r.error().kind, Client::Failure::Kind::transport);
    }
    // The same client does follow a redirect that stays on https, so the refusals above are not
    // about redirects as such.
    EXPECT_TRUE(http->get(server_ + "/goodredirect/downloads/" + DEB, 4096));
}

} // namespace

} // namespace updates_peers_test
