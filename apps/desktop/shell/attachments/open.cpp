// Opening an attachment with another program: the attachment policy first (nothing is written for
// a refused file), then an owner-only copy without an execute bit under "opened", then the copy's
// file URL handed to the desktop's default handler. No shell and no command line is ever built.
#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <gio/gio.h>

#include "attachments/attachments.hpp"
#include "attachments/files.hpp"
#include "mail_core/attachment_policy.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::attachments {

namespace fs = std::filesystem;

namespace {

// Guards registered_opener, which is set by use_file_opener and read on each open.
std::mutex opener_mutex;
FileOpener registered_opener;

// Returns a copy, so the lock is released before the opener runs and a slow launch doesn't hold up
// a new registration.
FileOpener current_opener() {
    std::lock_guard lock(opener_mutex);
    return registered_opener;
}

// Main thread: the default handler of the file's URL.
std::expected<void, std::string> launch_default(const fs::path& file) {
    GFile* g = g_file_new_for_path(file.c_str());
    gchar* uri = g_file_get_uri(g);
    // The URI is a string of its own, so the file object can be released before the launch.
    g_object_unref(g);
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok == FALSE) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

} // namespace

void use_file_opener(FileOpener open) {
    std::lock_guard lock(opener_mutex);
    registered_opener = std::move(open);
}

// The returned opener shares ownership of the main-thread handle, which therefore lives as long as
// any copy of the opener does.
FileOpener main_thread_file_opener(std::shared_ptr<dialogs::MainThread> main) {
    return [main = std::move(main)](const fs::path& file) -> std::expected<void, std::string> {
        using Opened = std::expected<void, std::string>;
        // There are two results to unpack: the outer one says whether the call went through, the
        // inner one whether the launch worked. The caller's thread needs the answer before going
        // on, which is why open_attachment runs the opener on the blocking pool.
        auto opened =
            main->call<Opened>([file](std::function<void(Opened)> answer) { answer(launch_default(file)); });
        if (!opened) return std::unexpected(opened.error());
        return *opened;
    };
}

std::expected<void, AppError> check_openable(std::string_view file_name, std::string_view bytes) {
    // The same policy check that pick_attachments applies to files about to be sent.
    if (mail_core::attachment_policy::check_outgoing(file_name, bytes)) return {};
    return std::unexpected(AppError::invalid(fmt::format(
        "{} is a program or script, so Tovik Mail won't open it. Save it only if you trust the sender.",
        file_name)));
}

Task<fs::path> write_copy(state::Runtime& runtime, StatePtr state, std::string key, std::string file_name,
                          std::string bytes) {
    // Each key gets its own folder, so two attachments of one message that are both called
    // invoice.pdf don't overwrite each other. The path stays relative here because
    // make_private_dirs sets the private mode only on the parts below the data directory.
    const fs::path folder = fs::path(OPENED) / mail_core::message::safe_file_name(key);
    const fs::path file = state->data_dir / folder / fit_name(file_name);
    auto data = std::make_shared<const std::string>(std::move(bytes));
    // Captures everything by value, since the job runs on another thread; the bytes are shared
    // rather than copied.
    auto job = [data_dir = state->data_dir, folder, file, data]() -> std::expected<void, std::error_code> {
        // The folders are made private before the file exists, and a failure here means no file is
        // written.
        if (auto made = make_private_dirs(data_dir, folder); !made) return made;
        return write_private(file, *data);
    };
    auto written = co_await state::blocking(runtime, job);
    if (!written) co_return std::unexpected(AppError::from(written.error()));
    co_return file;
}

void clear_opened(const fs::path& data_dir) {
    std::error_code ignored;
    // The error_code overload reports failures there instead of throwing, and a folder that
    // doesn't exist counts as nothing to delete.
    fs::remove_all(data_dir / OPENED, ignored);
}

Task<void> open_attachment(AppHandle app, StatePtr state, std::string message_id, std::uint64_t index) {
    auto loaded = co_await load(state, message_id, index);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    // Must come before write_copy, so that a refused file never reaches the disk. It judges the
    // same bytes that would be written.
    if (auto ok = check_openable(loaded->info.file_name, loaded->bytes); !ok)
        co_return std::unexpected(std::move(ok.error()));
    // Message "m1" with index 2 gives "m1-2". Opening the same attachment again leads to the same
    // path and replaces the earlier copy.
    auto key = fmt::format("{}-{}", message_id, index);
    auto copy = co_await write_copy(app->runtime(), state, std::move(key), loaded->info.file_name,
                                    std::move(loaded->bytes));
    if (!copy) co_return std::unexpected(std::move(copy.error()));
    // The opener is fetched here, while the job is being built, so a registration made after this
    // point affects only later opens.
    auto job = [open = current_opener(), file = *copy]() -> std::expected<void, std::string> {
        // Calling an empty std::function would throw, so a missing registration becomes an
        // ordinary error that ends in the NO_APP answer.
        if (!open) return std::unexpected(std::string("no opener"));
        return open(file);
    };
    auto opened = co_await state::blocking(app->runtime(), job);
    if (!opened) {
        // The opener's own text goes only to standard error; the user gets the fixed NO_APP
        // sentence.
        fmt::print(stderr, "couldn't open an attachment: {}\n", opened.error());
        co_return std::unexpected(AppError::invalid(std::string(NO_APP)));
    }
    co_return std::expected<void, AppError>{};
}

} // namespace tovik_mail_desktop_lib::attachments
