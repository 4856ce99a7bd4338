// The self-update's ties to this system: how the running copy was installed, the package manager's
// install behind the password prompt, and the restart in place afterwards. Blocking calls; run them
// on the runtime's blocking pool.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "updates/manifest.hpp"

namespace tovik_mail_desktop_lib::updates {

// The file the project's Debian package installs beside the program, relative to the installation
// prefix (the program is <prefix>/bin/tovik-mail).
inline constexpr std::string_view DEB_MARKER = "share/tovik-mail/installed-from-deb";

// Packaged when the program has a store identity (never on this system); Deb when the running program
// came with the Debian package; Manual otherwise. Nsis is a Windows installation and never chosen here.
InstallKind install_kind();
// Deb when `program`'s installation prefix holds DEB_MARKER, else Manual.
InstallKind install_kind_of(const std::filesystem::path& program);

// The running program's file. After a package upgrade the kernel names the replaced file
// "<path> (deleted)"; the path itself is what now holds the new program.
std::filesystem::path running_program();

struct Exit {
    bool started = false;      // false: the program could not be started or waited for
    int status = -1;           // its exit status; -1 when a signal ended it or it was left running
    bool left_running = false; // `cancel` came first: it goes on by itself, unwaited for
};
// Runs `pkexec apt-get install -y --allow-downgrades <package>` from an argument vector (no shell),
// with no descriptor of ours beyond the standard three, and waits for it, or until `cancel` holds
// true: a program that quits leaves the password prompt, or the install behind it, to go on alone
// rather than stay without a window until they end.
Exit install_deb(const std::filesystem::path& package, const std::atomic<bool>& cancel);

// The arguments of the restart after an install, from those the program was started with: no
// mailto: link (its message was opened at the first start) and "--hidden" only when the window is
// hidden now; every other argument as it was, the program path first.
std::vector<std::string> restart_arguments(std::vector<std::string> started_with, bool hidden);

// Re-executes the running program in place with `restart_arguments` of its own. A new process would
// hand its launch to the single instance that is ending, and nothing would run. Returns only when the
// program could not be executed.
std::expected<void, std::string> restart_in_place(bool hidden);

} // namespace tovik_mail_desktop_lib::updates
