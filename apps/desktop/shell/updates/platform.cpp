// Linux: the install kind from the marker file of the Debian package, pkexec spawned directly (never
// through a shell, so the file name cannot change the command), and the restart by execv.
#include "updates/platform.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include "events/events.hpp"
#include "mailto/mailto.hpp"
#include "settings/start_at_login.hpp"

// Everything here hangs on the path behind /proc/self/exe: running_program reads it, install_kind
// looks for the package marker from it, and restart_in_place executes it. A restart is meant to
// follow a finished install, since execv loads whatever file stands at that path by then. No state
// is kept between calls. install_deb holds its thread while it polls the child and a cancel flag
// that the caller owns.
extern char** environ;

namespace tovik_mail_desktop_lib::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DELETED = " (deleted)";

// The kernel ends each argument with a NUL byte, so "a\0\0b\0" gives "a", "" and "b": an empty
// argument survives and the last NUL adds none. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The result points into the strings of `args`, which must outlive it unchanged; the closing null
// is how exec and spawn find the end.
std::vector<char*> pointers(std::vector<std::string>& args) {
    std::vector<char*> out;
    out.reserve(args.size() + 1);
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// Owns the file actions of one spawn. Copies are deleted because destroy must run once, and `ok_`
// keeps a failed init from being used or destroyed.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    // pkexec runs its command as root: it inherits nothing of ours but the standard three.
    bool close_others() { return ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

} // namespace

InstallKind install_kind() {
    if (events::store_app_id()) return InstallKind::Packaged;
    return install_kind_of(running_program());
}

// For /usr/bin/tovik-mail the marker is looked for under /usr. The error code overload turns a
// failed lookup into Manual instead of an exception.
InstallKind install_kind_of(const fs::path& program) {
    std::error_code ec;
    const auto marker = program.parent_path().parent_path() / DEB_MARKER;
    return fs::is_regular_file(marker, ec) ? InstallKind::Deb : InstallKind::Manual;
}

fs::path running_program() {
    std::error_code ec;
    std::string path = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
    return path;
}

Exit install_deb(const fs::path& package, const std::atomic<bool>& cancel) {
    std::vector<std::string> args{"pkexec",        "apt-get", "install", "-y", "--allow-downgrades",
                                  package.string()};
    auto argv = pointers(args);
    SpawnActions actions;
    if (!actions.close_others()) return {};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pkexec", actions.get(), nullptr, argv.data(), environ) != 0) return {};
    for (;;) {
        int wstatus = 0;
        // WNOHANG keeps the wait from blocking, so `cancel` is noticed within about a tenth of a
        // second. The child is asked about first: an install that has ended reports its status
        // even when `cancel` is already set.
        const pid_t waited = waitpid(pid, &wstatus, WNOHANG);
        if (waited == pid) return {true, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
        if (waited == -1 && errno != EINTR) return {};
        if (cancel.load()) return {.started = true, .status = -1, .left_running = true};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> restart_arguments(std::vector<std::string> started_with, bool hidden) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < started_with.size(); ++i) {
        auto& a = started_with[i];
        // Index 0 is the program path and is kept whatever it holds. With `hidden` false,
        // {"tovik-mail", "--hidden", "mailto:x"} becomes {"tovik-mail"}; with it true, one
        // "--hidden" is put back at the end.
        if (i > 0 && (a == settings::HIDDEN_ARGUMENT || mailto::from_args(std::span(&a, 1)))) continue;
        args.push_back(std::move(a));
    }
    if (hidden) args.emplace_back(settings::HIDDEN_ARGUMENT);
    return args;
}

std::expected<void, std::string> restart_in_place(bool hidden) {
    const auto program = running_program();
    if (program.empty()) return std::unexpected(std::string("the program's file is not known"));
    auto args = own_arguments();
    if (args.empty()) args.push_back(program.string());
    args = restart_arguments(std::move(args), hidden);
    auto argv = pointers(args);
    // The new image must not inherit our descriptors: the session bus connection among them would
    // keep this instance's name taken. Marked rather than closed, so a failed exec leaves us running.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(program.c_str(), argv.data());
    return std::unexpected(std::error_code(errno, std::system_category()).message());
}

} // namespace tovik_mail_desktop_lib::updates
