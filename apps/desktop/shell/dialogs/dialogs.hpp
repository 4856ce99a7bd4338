// The system's file dialogs, as the commands reach them: open one file, open several, save one. The
// desktop shell registers its native dialogs at start-up; tests register their own. The dialogs are
// blocking calls, run on the runtime's blocking pool while the command waits without holding a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace tovik_mail_desktop_lib::state {
class Runtime;
}

namespace tovik_mail_desktop_lib::dialogs {

// One file-type filter: its name and the extensions it shows (without the dot, any letter case).
struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// One chosen item: its URI, and its path when it is a file on this computer.
struct Chosen {
    std::string uri;
    std::optional<std::filesystem::path> path;
    bool operator==(const Chosen&) const = default;
};

// None: the dialog was closed without a choice. The error is the dialog's failure text.
using Picked = std::expected<std::optional<Chosen>, std::string>;
// Empty: closed without a choice.
using PickedMany = std::expected<std::vector<Chosen>, std::string>;

// The dialogs have no title, no starting folder and no owner window. Blocking; never call them on
// the main thread.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual Picked open_file(const std::vector<Filter>& filters) = 0;
    virtual PickedMany open_files(const std::vector<Filter>& filters) = 0;
    // `suggested_name` is the file name the dialog starts with (empty: none).
    virtual Picked save_file(const std::string& suggested_name) = 0;
};

// Registers the dialogs every later call uses (the shell once at start-up; tests their own).
void use_dialogs(std::shared_ptr<FileDialogs> dialogs);

// The registered dialogs, run on `runtime`'s blocking pool; an error when none are registered.
asio::awaitable<Picked> open_file(state::Runtime& runtime, std::vector<Filter> filters);
asio::awaitable<PickedMany> open_files(state::Runtime& runtime, std::vector<Filter> filters);
asio::awaitable<Picked> save_file(state::Runtime& runtime, std::string suggested_name);

} // namespace tovik_mail_desktop_lib::dialogs
