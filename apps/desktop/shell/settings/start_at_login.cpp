// The XDG autostart entry: written whole into a temporary file and renamed over the entry, so a crash
// never leaves half an entry; read back only for its Hidden key.
#include "settings/start_at_login.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "mail_core/text.hpp"

namespace tovik_mail_desktop_lib::settings {

namespace fs = std::filesystem;
namespace text = mail_core::text;

XdgAutostart::XdgAutostart(fs::path config_home, std::string_view app_id, fs::path program)
    : program_(std::move(program)), icon_(app_id) {
    // Without a configuration folder there is no entry: never one relative to the working directory.
    if (config_home.is_absolute())
        entry_ = std::move(config_home) / "autostart" / fmt::format("{}.desktop", app_id);
}

XdgAutostart XdgAutostart::for_this_user(std::string_view app_id) {
    fs::path home;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute())
        home = xdg;
    else if (const char* h = std::getenv("HOME"); h != nullptr)
        home = fs::path(h) / ".config";
    std::error_code ec;
    auto program = fs::read_symlink("/proc/self/exe", ec);
    return XdgAutostart(std::move(home), app_id, std::move(program));
}

std::expected<std::string, std::string> exec_line(const fs::path& program) {
    const std::string& path = program.native();
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
            return std::unexpected("the program's path holds a control character");
        // Inside a quoted argument these four take a backslash; the key file then doubles every
        // backslash once more, and "%" is the field-code escape.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return fmt::format("{} {}", quoted, HIDDEN_ARGUMENT);
}

std::string try_exec_value(const fs::path& program) {
    // A plain string of the key file (no Exec quoting): only the backslash takes an escape. The path
    // holds no control character, or exec_line has already refused it.
    std::string out;
    for (const char c : program.native()) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

namespace {

std::string io_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
    return fmt::format("{} {}: {}", what, p.string(), ec.message());
}

// Whether the [Desktop Entry] group sets Hidden=true.
bool says_hidden(std::istream& in) {
    bool in_entry = false;
    for (std::string line; std::getline(in, line);) {
        const auto l = text::trim(line);
        if (l.starts_with('[')) {
            in_entry = l == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || l.starts_with('#')) continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        if (text::trim(l.substr(0, eq)) == "Hidden" && text::trim(l.substr(eq + 1)) == "true") return true;
    }
    return false;
}

} // namespace

namespace {

constexpr std::string_view NO_FOLDER = "there is no configuration folder (HOME is not set)";

} // namespace

std::expected<bool, std::string> XdgAutostart::is_enabled() {
    if (entry_.empty()) return std::unexpected(std::string(NO_FOLDER));
    std::error_code ec;
    if (!fs::exists(entry_, ec)) {
        if (ec) return std::unexpected(io_error("couldn't look for", entry_, ec));
        return false;
    }
    std::ifstream in(entry_);
    if (!in) return std::unexpected(fmt::format("couldn't read {}", entry_.string()));
    return !says_hidden(in);
}

std::expected<void, std::string> XdgAutostart::enable() {
    if (entry_.empty()) return std::unexpected(std::string(NO_FOLDER));
    auto exec = exec_line(program_);
    if (!exec) return std::unexpected(exec.error());
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return std::unexpected(io_error("couldn't create", entry_.parent_path(), ec));
    const auto temporary = fs::path(entry_).concat(".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Tovik Mail\n"
            << "Comment=Mail, calendar and contacts\n"
            << "Icon=" << icon_
            << "\n"
            // Once the program is gone (its package removed) the session skips the entry instead of
            // trying to start a missing file at every login.
            << "TryExec=" << try_exec_value(program_) << "\n"
            << "Exec=" << *exec << "\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return std::unexpected(fmt::format("couldn't write {}", temporary.string()));
        }
    }
    fs::rename(temporary, entry_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(io_error("couldn't write", entry_, ec));
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    if (entry_.empty()) return std::unexpected(std::string(NO_FOLDER));
    std::error_code ec;
    fs::remove(entry_, ec);
    if (ec) return std::unexpected(io_error("couldn't remove", entry_, ec));
    return {};
}

} // namespace tovik_mail_desktop_lib::settings
