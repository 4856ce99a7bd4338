// The registry of the file dialogs and the waits on the blocking pool. The registered object is taken
// under a short lock and the dialog itself runs outside it.
#include "dialogs/dialogs.hpp"

#include <mutex>

#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::dialogs {

namespace {

std::mutex registry_mutex;
std::shared_ptr<FileDialogs> registered;

std::shared_ptr<FileDialogs> current() {
    std::lock_guard lock(registry_mutex);
    return registered;
}

constexpr const char* NONE = "the desktop shell has no file dialogs";

} // namespace

void use_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard lock(registry_mutex);
    registered = std::move(dialogs);
}

asio::awaitable<Picked> open_file(state::Runtime& runtime, std::vector<Filter> filters) {
    auto job = [d = current(), filters = std::move(filters)]() -> Picked {
        if (!d) return std::unexpected(std::string(NONE));
        return d->open_file(filters);
    };
    co_return co_await state::blocking(runtime, job);
}

asio::awaitable<PickedMany> open_files(state::Runtime& runtime, std::vector<Filter> filters) {
    auto job = [d = current(), filters = std::move(filters)]() -> PickedMany {
        if (!d) return std::unexpected(std::string(NONE));
        return d->open_files(filters);
    };
    co_return co_await state::blocking(runtime, job);
}

asio::awaitable<Picked> save_file(state::Runtime& runtime, std::string suggested_name) {
    auto job = [d = current(), name = std::move(suggested_name)]() -> Picked {
        if (!d) return std::unexpected(std::string(NONE));
        return d->save_file(name);
    };
    co_return co_await state::blocking(runtime, job);
}

} // namespace tovik_mail_desktop_lib::dialogs
