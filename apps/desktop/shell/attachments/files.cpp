// Whole-file reads and writes with plain POSIX calls, so that the access mode of a written copy is
// set when the file is created, and file URLs turned into paths with GLib's converter.
#include "attachments/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <glib.h>

#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::attachments {

namespace fs = std::filesystem;

namespace {

// Call this straight after the failed call, before anything else can change errno. In a return
// statement the error is built before the local Fd is destroyed, so the close in its destructor
// can't replace the code.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Sole owner of a descriptor. Copying is barred because two owners would close the same number
// twice, and the second close could hit a file opened in between. A negative number from a failed
// open may be held and is not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failure to write out is seen.
    bool close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor doesn't close the number again even when
        // this close reports a failure.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Common body of write_private and write_file. Both pass O_TRUNC, so old contents are gone once
// the open succeeds, and an error after that leaves an empty or partly written file behind.
std::expected<void, std::error_code> write_all(const fs::path& path, std::string_view bytes, int flags,
                                               mode_t mode, bool set_mode) {
    Fd fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0) return std::unexpected(last_error());
    // A file that was already there keeps its old mode through O_CREAT.
    if (set_mode && ::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
    // A write may take fewer bytes than offered. With 10 bytes and a first write of 4, the next
    // one starts at offset 4 with 6 left. Empty input skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    if (!fd.close()) return std::unexpected(last_error());
    return {};
}

} // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::uint64_t cap) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // One byte past the cap is enough to show that the file is too long: with a cap of 100, a
    // result of 101 bytes means over it. The largest cap is left as it is, since adding 1 would
    // wrap to 0 and read nothing.
    const std::uint64_t want = cap == UINT64_MAX ? cap : cap + 1;
    std::string out;
    // The reported size only sets the first allocation. The loop reads until end of file or the
    // limit, so a file that grows or shrinks meanwhile is still read correctly.
    out.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), want)));
    char buffer[65536];
    while (out.size() < want) {
        const auto room = std::min<std::uint64_t>(sizeof buffer, want - out.size());
        const auto n = ::read(fd.get(), buffer, static_cast<std::size_t>(room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, std::error_code> write_private(const fs::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; links in earlier
    // folders are still followed. The creation mode covers a new file, and the later fchmod one
    // that already existed.
    return write_all(path, bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600, true);
}

std::expected<void, std::error_code> make_private_dirs(const fs::path& base, const fs::path& relative) {
    // The profile's own folder keeps the mode the start-up gave it.
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return std::unexpected(ec);
    fs::path at = base;
    for (const auto& part : relative) {
        at /= part;
        // Creating first and looking only on EEXIST leaves no gap between a check and the
        // creation. Each folder is private before the next is made inside it: for "opened/k",
        // first "opened", then "k".
        if (::mkdir(at.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return std::unexpected(last_error());
        struct stat st {};
        // lstat describes a link itself rather than its target, so a link to a folder fails the
        // directory test below.
        if (::lstat(at.c_str(), &st) != 0) return std::unexpected(last_error());
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        if ((st.st_mode & 07777) != 0700 && ::chmod(at.c_str(), 0700) != 0)
            return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> write_file(const fs::path& path, std::string_view bytes) {
    // The umask narrows 0666 for a new file, and an existing one keeps its mode. Without
    // O_NOFOLLOW, a link at the chosen place is written through.
    return write_all(path, bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, false);
}

std::string fit_name(std::string_view name) {
    if (name.size() <= MAX_NAME_BYTES) return std::string(name);
    const auto dot = name.rfind('.');
    // An extension is kept only when a stem is left beside it.
    std::string_view extension;
    // The extension counts its dot and must be shorter than 127 bytes, half of 255 rounded down. A
    // 300-byte name ending in ".pdf" has its dot at 296, keeps those 4 bytes and leaves up to 251
    // for the stem. Without a usable extension the name is simply cut at its end.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < MAX_NAME_BYTES / 2)
        extension = name.substr(dot);
    const auto stem = mail_core::text::take_bytes(name.substr(0, name.size() - extension.size()),
                                                  MAX_NAME_BYTES - extension.size());
    return std::string(stem) + std::string(extension);
}

std::optional<fs::path> local_path(const dialogs::Chosen& chosen) {
    if (chosen.path) return chosen.path;
    GError* error = nullptr;
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(chosen.uri.c_str(), &host, &error);
    if (error != nullptr) g_error_free(error);
    std::optional<fs::path> out;
    const bool local =
        host == nullptr || std::string_view(host).empty() || std::string_view(host) == "localhost";
    if (file != nullptr && local) out = fs::path(file);
    g_free(file);
    g_free(host);
    return out;
}

} // namespace tovik_mail_desktop_lib::attachments
