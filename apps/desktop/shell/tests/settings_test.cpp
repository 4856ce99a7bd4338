// The settings record as stored and as shown, the two commands, the XDG autostart entry on disk, and
// the entry put back when the store refuses the save.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings/settings.hpp"
#include "settings/start_at_login.hpp"
#include "support.hpp"
#include "tray/flags.hpp"

namespace settings_test {

namespace {

using namespace tovik_mail_desktop_lib;
using settings::Settings;
using tovik_test::Harness;
namespace fs = std::filesystem;

// The three raw literals join into one text without spaces, and the tests compare it byte for byte
// with the serialised record, so adding, renaming or moving a member there means changing it here
// too.
constexpr std::string_view DEFAULTS_TEXT =
    R"({"theme":"system","remoteImages":"block","notifications":true,"sound":true,"undoSendSecs":5,)"
    R"("markRead":"open","threads":true,"focusedInbox":false,"checkEveryMins":2,"markReadDelaySecs":3,)"
    R"("eventReminders":true,"defaultReminderMins":15,"closeToTray":true,"startAtLogin":false,)"
    R"("device":{"tray":false,"startAtLogin":false}})";

// A load that fails marks the test as failed and yields the defaults, so the caller can go on
// comparing without touching a missing value.
Settings loaded(Harness& h) {
    auto s = settings::load(*h.state);
    EXPECT_TRUE(s.has_value());
    return s ? *s : Settings{};
}

std::string stored(Harness& h) {
    auto v = h.state->store->get_setting("settings");
    return v && *v ? **v : std::string("<none>");
}

TEST(Settings, TheDefaultsAreStoredInTheirOrder) {
    EXPECT_EQ(mail_core::json::to_text(Settings{}), DEFAULTS_TEXT);
    EXPECT_EQ(mail_core::json::from_text<Settings>(DEFAULTS_TEXT), Settings{});
}

// Reading has two degrees of tolerance. A value of the right type that is not an accepted choice
// resets that member alone; a value that does not fit its type, a repeated key or broken JSON
// resets the whole record.
TEST(Settings, StoredDocumentsReadForgivingly) {
    Settings dark;
    dark.theme = "dark";
    Settings reminders;
    reminders.default_reminder_mins = 1440;
    Settings device;
    device.device.tray = true;
    struct Case {
        const char* text;
        Settings expected;
    };
    // With "undoSendSecs":7 the theme stays dark and only the seconds return to 5, while -5 or 1.5
    // loses the theme as well. The large numbers lie one past the range of their member:
    // 4294967296 is 2^32 for an unsigned 32-bit count, 2147483648 is 2^31 for a signed one.
    const Case cases[] = {
        {R"({"theme":"dark"})", dark},
        {R"({"theme":"Dark"})", Settings{}},            // letter case counts
        {R"({"theme":"dark","undoSendSecs":7})", dark}, // only the bad member resets
        {R"({"defaultReminderMins":1440})", reminders},
        {R"({"defaultReminderMins":45})", Settings{}},
        {R"({"theme":"dark","colour":"red","x":{"y":1}})", dark}, // unknown keys ignored
        {R"({"device":{"tray":true}})", device},
        // Unreadable as a whole: every member takes its default, "theme" included.
        {R"({"theme":"dark","undoSendSecs":-5})", Settings{}},
        {R"({"theme":"dark","undoSendSecs":1.5})", Settings{}},
        {R"({"theme":"dark","checkEveryMins":4294967296})", Settings{}},
        {R"({"theme":"dark","defaultReminderMins":2147483648})", Settings{}},
        {R"({"theme":"dark","theme":"light"})", Settings{}},
        {R"({"theme":"dark","sound":null})", Settings{}},
        {R"({"theme":"dark","notifications":"yes"})", Settings{}},
        {R"({"theme":"dark","device":{"tray":1}})", Settings{}},
        {R"(["dark"])", Settings{}},
        {R"("dark")", Settings{}},
        {"{not json", Settings{}},
        {"", Settings{}},
    };
    // Each text gets a harness of its own, so no case can pass on what an earlier one stored.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.state->store->set_setting("settings", c.text));
        EXPECT_EQ(loaded(h), c.expected) << c.text;
        EXPECT_EQ(stored(h), c.text) << "a read never rewrites the stored text";
    }
    // With no row at all the read still succeeds and gives the defaults, just as the empty text
    // does.
    Harness empty;
    EXPECT_EQ(loaded(empty), Settings{});
}

// Every member set here is out of its accepted values except notifications, whose false is a real
// choice. It must survive, which shows that the members are judged one by one and the record is
// not simply replaced by the defaults.
TEST(Settings, NormalizedJudgesEachMember) {
    Settings s;
    s.theme = "sepia";
    s.remote_images = "sometimes";
    s.undo_send_secs = 7;
    s.mark_read = "never";
    s.check_every_mins = 3;
    s.mark_read_delay_secs = 2;
    s.default_reminder_mins = -2;
    s.notifications = false;
    // The count 20 is the length of "notifications":true with its quotes, so the replacement swaps
    // exactly that member and leaves the comma after it.
    EXPECT_EQ(mail_core::json::to_text(std::move(s).normalized()),
              std::string(DEFAULTS_TEXT)
                  .replace(DEFAULTS_TEXT.find("\"notifications\":true"), 20, "\"notifications\":false"));
}

// Nothing is saved here, so the stored start_at_login is false. The true in the answer can only
// come from the registration, which is asked at each read.
TEST(Settings, GetSettingsShowsTheDeviceAndTheLiveRegistration) {
    Harness h;
    h.login_memory->enabled = true;
    tray::READY = true;
    auto s = settings::get_settings(h.app, h.state);
    // The flag is global to the process. It is put back before the first ASSERT, because a failing
    // ASSERT leaves the test at once and later tests would inherit the value.
    tray::READY = false;
    ASSERT_TRUE(s);
    EXPECT_EQ(s->device, (settings::Device{.tray = true, .start_at_login = true}));
    EXPECT_TRUE(s->start_at_login);
    h.login_memory->fail_question = true;
    s = settings::get_settings(h.app, h.state);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->start_at_login) << "a failed question keeps the stored value";
}

TEST(Settings, WithoutATrayHostThereIsNoKeepingRunningInTheTray) {
    Harness h;
    tray::READY = false;
    auto s = settings::get_settings(h.app, h.state);
    ASSERT_TRUE(s);
    // The device part is separate from the setting of the same name: its start_at_login is true
    // although nothing is registered in this harness.
    EXPECT_EQ(s->device, (settings::Device{.tray = false, .start_at_login = true}));
    // A host that appears later is seen at the next read.
    tray::READY = true;
    // The record passed in still says device.tray is false. The answer says true, so the device
    // part is worked out afresh and not taken from the caller.
    s = settings::set_settings(h.app, h.state, *s);
    tray::READY = false;
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->device.tray);
}

// An interval of 3 minutes is not accepted and becomes the default 2, both in the answer and in
// the store, while the valid theme is kept.
TEST(Settings, SetSettingsStoresTheNormalizedRecord) {
    Harness h;
    Settings s;
    s.check_every_mins = 3;
    s.theme = "light";
    auto shown = settings::set_settings(h.app, h.state, s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->check_every_mins, 2u);
    EXPECT_EQ(shown->theme, "light");
    EXPECT_EQ(loaded(h).check_every_mins, 2u);
    // The record and the registration both say off, so saving must not touch the registration.
    EXPECT_EQ(h.login_memory->changes, 0) << "the registration already matched";
}

TEST(Settings, SetSettingsRegistersStartAtLoginOrFailsWithoutStoring) {
    Harness h;
    Settings on;
    on.start_at_login = true;
    auto shown = settings::set_settings(h.app, h.state, on);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(h.login_memory->enabled);
    EXPECT_TRUE(shown->start_at_login);

    // Start at login is off by default, so this save has to remove the registration as well as
    // change the theme. When the removal is refused, the theme must not be stored either.
    Settings off_and_dark;
    off_and_dark.theme = "dark";
    h.login_memory->fail_change = true;
    const auto before = stored(h);
    auto refused = settings::set_settings(h.app, h.state, off_and_dark);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::invalid("Couldn't change start at login: permission denied"));
    EXPECT_EQ(stored(h), before);

    // A question that fails counts as a difference: the registration is set either way.
    h.login_memory->fail_change = false;
    // The registration is already on, but with the question failing that cannot be known, so it is
    // set again. The count of 2 is the first save and this one; the refused change is not counted.
    h.login_memory->fail_question = true;
    ASSERT_TRUE(settings::set_settings(h.app, h.state, on));
    EXPECT_EQ(h.login_memory->changes, 2);
}

// A store on disk whose settings table refuses every write.
struct RefusingStore {
    // The store is opened once and closed again just to create its tables, since a trigger needs
    // an existing settings table. The process id in the folder name keeps test programs running
    // side by side apart.
    RefusingStore() : dir(fs::temp_directory_path() / fmt::format("tovik-settings-{}", ::getpid())) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto path = dir / "mail.db";
        { auto created = mail_store::Store::open(path); }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Both triggers are needed: a save may insert a new row or update an old one, and either
        // must fail. Reads are not affected.
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, "
                               "'disk full'); END; CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN "
                               "SELECT RAISE(ABORT, 'disk full'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        auto opened = mail_store::Store::open(path);
        EXPECT_TRUE(opened.has_value());
        // The member is optional because the store can only be opened after the triggers are in
        // place. The test moves the store out of it.
        store.emplace(std::move(*opened));
    }
    ~RefusingStore() { fs::remove_all(dir); }
    fs::path dir;
    std::optional<mail_store::Store> store;
};

// A temporary HOME for the autostart entry, with XDG_CONFIG_HOME unset.
struct TempHome {
    // Both variables belong to the whole process, so only one of these may exist at a time.
    // XDG_CONFIG_HOME has to go because it would take precedence over HOME/.config and lead the
    // test to the user's real folder.
    TempHome() : dir(fs::temp_directory_path() / fmt::format("tovik-home-{}", ::getpid())) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Copied into a string before HOME is overwritten, as the pointer from getenv need not
        // stay valid after setenv.
        if (const char* h = std::getenv("HOME")) old_home = h;
        ::setenv("HOME", dir.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() {
        ::setenv("HOME", old_home.c_str(), 1);
        fs::remove_all(dir);
    }
    fs::path entry() const { return dir / ".config" / "autostart" / "org.tovik.Mail.desktop"; }
    fs::path dir;
    std::string old_home;
};

// A file that is missing or cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The registration changes before the record is stored, so a failed write has to undo it in both
// directions: an entry just made is removed, and an entry just removed is made again. The
// temporary home must come before the login object, which finds its folder from the environment.
TEST(Settings, AFailedStoreWritePutsTheEntryBack) {
    TempHome home;
    auto login =
        std::make_shared<settings::XdgAutostart>(settings::XdgAutostart::for_this_user("org.tovik.Mail"));
    Harness h(false, login);
    RefusingStore refusing;
    // A second state over the refusing store takes the place of the harness's own. The harness
    // still supplies the app, which holds the real autostart object shared with this test.
    auto state = state::AppState::create(std::move(*refusing.store),
                                         std::make_shared<mail_sync::secrets::MemoryStore>(), "/nonexistent",
                                         h.runtime.executor());
    Settings on;
    on.start_at_login = true;
    // The database's own message goes to stderr, while the caller gets an error of the storage
    // kind, so both are checked.
    testing::internal::CaptureStderr();
    auto r = settings::set_settings(h.app, state, on);
    const auto err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Kind::storage);
    EXPECT_NE(err.find("database error: "), std::string::npos);
    EXPECT_FALSE(fs::exists(home.entry())) << "the entry the save made is gone again";

    // An entry that was there before the failed save comes back.
    ASSERT_TRUE(login->enable());
    // The defaults have start at login off, so this save takes the entry away before its write
    // fails.
    r = settings::set_settings(h.app, state, Settings{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(home.entry()));
    EXPECT_EQ(login->is_enabled(), true);
}

TEST(XdgAutostart, TheEntryOnDisk) {
    TempHome home;
    auto login = settings::XdgAutostart::for_this_user("org.tovik.Mail");
    EXPECT_EQ(login.entry_path(), home.entry());
    // Comparing with false asks for a successful answer of "no". EXPECT_FALSE on the result would
    // instead accept an error, which is what the next test relies on.
    EXPECT_EQ(login.is_enabled(), false);
    ASSERT_TRUE(login.enable());
    EXPECT_EQ(login.is_enabled(), true);
    const auto text = read_file(home.entry());
    // The entry names the running program, here the test binary. The expected text inserts this
    // path as it is, so it holds only where the path has no characters that need escaping.
    const auto program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(text, fmt::format("[Desktop Entry]\nType=Application\nName=Tovik Mail\n"
                                "Comment=Mail, calendar and contacts\nIcon=org.tovik.Mail\n"
                                "TryExec={}\nExec=\"{}\" --hidden\nTerminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n",
                                program, program))
        << text;
    // No file with the .new suffix may be left beside the finished entry.
    EXPECT_FALSE(fs::exists(fs::path(home.entry()).concat(".new")));

    // Switched off by the desktop's own settings.
    std::ofstream(home.entry()) << "[Desktop Entry]\nType=Application\nExec=x --hidden\nHidden = true\n";
    // The file exists but counts as off, and the spaces around the equals sign do not hide the
    // key.
    EXPECT_EQ(login.is_enabled(), false);
    // Only the [Desktop Entry] group counts: the Hidden=true under [Other] is ignored.
    std::ofstream(home.entry()) << "[Other]\nHidden=true\n[Desktop Entry]\nHidden=false\n";
    EXPECT_EQ(login.is_enabled(), true);

    ASSERT_TRUE(login.disable());
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_TRUE(login.disable()) << "removing a missing entry succeeds";

    // The autostart folder cannot be made (a file stands in its place).
    fs::remove_all(home.dir / ".config" / "autostart");
    std::ofstream(home.dir / ".config" / "autostart") << "not a folder";
    EXPECT_FALSE(login.enable());
}

// With an empty or relative configuration folder there is no definite place for the entry, so the
// calls report an error and do not answer "off" or succeed quietly.
TEST(XdgAutostart, NoConfigurationFolderIsAnError) {
    settings::XdgAutostart login("", "org.tovik.Mail", "/usr/bin/tovik-mail");
    EXPECT_FALSE(login.is_enabled());
    EXPECT_FALSE(login.enable());
    EXPECT_FALSE(login.disable());
    EXPECT_FALSE(
        settings::XdgAutostart("relative/.config", "org.tovik.Mail", "/usr/bin/tovik-mail").enable());
}

// Escaping happens in two layers. Inside the quotes a quote, dollar, backtick or backslash gets a
// backslash, then every backslash is doubled for the file format. So a"b becomes a\"b and then
// a\\"b, and a single backslash ends as four. A percent sign is doubled, as it would otherwise
// start a field code.
TEST(XdgAutostart, ProgramPathsAreQuotedForTheExecKey) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/tovik-mail", R"("/usr/bin/tovik-mail" --hidden)"},
        {"/opt/Tovik Mail/tovik-mail", R"("/opt/Tovik Mail/tovik-mail" --hidden)"},
        {"/o/100%/t", R"("/o/100%%/t" --hidden)"},
        {"/o/a\"b$c`d/t", R"("/o/a\\"b\\$c\\`d/t" --hidden)"},
        {"/o/back\\slash", R"("/o/back\\\\slash" --hidden)"},
        {"/o/é/t", R"("/o/é/t" --hidden)"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::exec_line(c.path), c.exec) << c.path;
    // A line break would end the key's line in the entry, so such a path gives no value at all.
    EXPECT_FALSE(settings::exec_line("/o/new\nline"));
}

// This key holds a path and not a command line, so quotes, spaces and percent signs stay as they
// are. Only the file format's own layer applies, which turns one backslash into two.
TEST(XdgAutostart, TryExecIsThePlainPathWithItsBackslashesEscaped) {
    EXPECT_EQ(settings::try_exec_value("/usr/bin/tovik-mail"), "/usr/bin/tovik-mail");
    EXPECT_EQ(settings::try_exec_value("/opt/Tovik Mail/100%/a\"b"), "/opt/Tovik Mail/100%/a\"b");
    EXPECT_EQ(settings::try_exec_value("/o/back\\slash"), "/o/back\\\\slash");
}

} // namespace

} // namespace settings_test
