// Starting the program at login. `StartAtLogin` is the facility the settings ask and tell; on Linux it
// is an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<application id>.desktop, that starts the
// program with "--hidden". The program counts as registered while that file exists and does not say
// Hidden=true (the desktop's own settings switch an entry off that way).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tovik_mail_desktop_lib::settings {

class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    // Error values are the facility's own text.
    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
};

// The launch argument of a start at login.
inline constexpr std::string_view HIDDEN_ARGUMENT = "--hidden";

class XdgAutostart final : public StartAtLogin {
public:
    // `config_home` is the user's configuration folder (every operation fails when it is not an
    // absolute path); `program` the executable to start.
    XdgAutostart(std::filesystem::path config_home, std::string_view app_id, std::filesystem::path program);
    // This user's configuration folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config) and this
    // process's executable.
    static XdgAutostart for_this_user(std::string_view app_id);

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
    std::string icon_; // the icon installed under the application identifier
};

// The Exec value that starts `program` with "--hidden": the path in double quotes with the desktop
// entry's escapes; none when the path holds a control character (it could not be written on one line).
std::expected<std::string, std::string> exec_line(const std::filesystem::path& program);
// The TryExec value for `program`: its path with the key file's escape of the backslash.
std::string try_exec_value(const std::filesystem::path& program);

} // namespace tovik_mail_desktop_lib::settings
