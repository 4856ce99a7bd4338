// Private folders and database files (see profile.hpp). Parents are made one at a time with mkdir
// and mode 0700, so no folder of ours exists for a moment with looser bits.
#include "state/profile.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tovik_mail_desktop_lib::state {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms NOT_OWNER = fs::perms::group_all | fs::perms::others_all;

std::string failure(std::string_view what, const fs::path& p, int error) {
    return fmt::format("couldn't {} {}: {}", what, p.string(),
                       std::error_code(error, std::system_category()).message());
}

// Takes the group's and others' bits off `p` when it exists.
std::expected<void, std::string> restrict(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return {};
    if ((status.permissions() & NOT_OWNER) == fs::perms::none) return {};
    fs::permissions(p, NOT_OWNER, fs::perm_options::remove, ec);
    if (ec) return std::unexpected(failure("restrict", p, ec.value()));
    return {};
}

} // namespace

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(failure("create", *it, errno));
    if (!fs::is_directory(dir, ec)) return std::unexpected(failure("create", dir, ENOTDIR));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(failure("restrict", dir, ec.value()));
    return {};
}

std::expected<void, std::string> make_private_database(const fs::path& db) {
    const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != EEXIST) return std::unexpected(failure("create", db, errno));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (auto r = restrict(fs::path(db).concat(suffix)); !r) return r;
    return {};
}

} // namespace tovik_mail_desktop_lib::state
