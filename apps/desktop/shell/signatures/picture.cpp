// Choosing a signature picture: the dialog through the picker (the shell's registered dialogs), the file read
// on the blocking pool with its size checked first, then the mail domain library's check and conversion.
#include "signatures/picture.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "state/app_state.hpp"
#include "state/runtime.hpp"

namespace tovik_mail_desktop_lib::signatures {

namespace fs = std::filesystem;
namespace sig = mail_core::signature;
using PictureAnswer = std::expected<std::optional<SignatureSet>, AppError>;

namespace {

// Takes a picture from a file dialog to one stored signature. set_signature_image only supplies
// the real dialog; set_signature_image_with does the rest: it looks the signature up, awaits the
// choice, has read_picture load and convert the file away from the calling thread, and then
// changes a freshly loaded set. The signature is looked up twice because it can be deleted while
// the dialog is open. Each failure returns before save_set, so nothing is stored for a picture
// that was refused.
std::expected<std::string, std::error_code> file_bytes(const fs::path& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno, std::system_category()));
    // One byte more than the limit, should the file have grown since it was measured.
    std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, sig::MAX_IMAGE_BYTES) + 1),
                      '\0');
    // Reaching the end of the file early is the normal case and does not set the bad state. For a
    // file of 10 bytes the buffer has 11, gcount reports 10 and the resize drops the spare one.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::unexpected(std::error_code(errno, std::system_category()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

// The extensions only narrow what the dialog offers. read_picture does not look at the file's
// name; it hands the contents to signature_image.
std::vector<dialogs::Filter> picture_filters() {
    return {{"Pictures", {"png", "jpg", "jpeg", "gif"}}};
}

std::expected<sig::SignatureImage, AppError> read_picture(const fs::path& path) {
    std::error_code ec;
    // The overload with an error code reports a missing or unreachable file as an AppError instead
    // of throwing.
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(AppError::from(ec));
    if (size > sig::MAX_IMAGE_BYTES) {
        // The size is rounded up to whole units of 1024 bytes: 2049 bytes give 3, not 2.
        const sig::SignatureImageError too_large{sig::SignatureImageError::TooLarge{(size + 1023) / 1024}};
        return std::unexpected(AppError::invalid(too_large.message()));
    }
    auto bytes = file_bytes(path, size);
    if (!bytes) return std::unexpected(AppError::from(bytes.error()));
    auto image = sig::signature_image(*bytes);
    if (!image) return std::unexpected(AppError::invalid(image.error().message()));
    return std::move(*image);
}

asio::awaitable<PictureAnswer> set_signature_image(AppHandle app, StatePtr state, std::string account_id,
                                                   std::string id) {
    return set_signature_image_with(std::move(app), std::move(state), std::move(account_id), std::move(id),
                                    [](AppHandle a, std::vector<dialogs::Filter> filters) {
                                        return dialogs::open_file(a->runtime(), std::move(filters));
                                    });
}

asio::awaitable<PictureAnswer> set_signature_image_with(AppHandle app, StatePtr state, std::string account_id,
                                                        std::string id, Picker pick) {
    {
        // Fails before a dialog is shown for a signature that is already gone. The braces end the
        // life of this set, so the older copy cannot be the one saved after the wait.
        auto before = load_set(state, account_id);
        if (!before) co_return std::unexpected(std::move(before.error()));
        if (auto item = before->get_mut(id); !item) co_return std::unexpected(std::move(item.error()));
    }
    auto filters = picture_filters();
    // `app` is copied into the picker, not moved, because its runtime is needed again for reading
    // the file.
    auto picked = co_await pick(app, std::move(filters));
    if (!picked) co_return std::unexpected(AppError::internal(std::move(picked.error())));
    if (!*picked) co_return std::nullopt;
    // A choice can come back without a path, and there is then no file to read; this is refused,
    // unlike a closed dialog.
    if (!(*picked)->path) co_return std::unexpected(AppError::invalid(std::string(NOT_LOCAL)));

    // The job owns a copy of the path and touches neither the state nor the set, so it can run on
    // another thread.
    auto job = [path = *(*picked)->path] { return read_picture(path); };
    auto image = co_await state::blocking(app->runtime(), job);
    if (!image) co_return std::unexpected(std::move(image.error()));
    auto text = picture_text(state, account_id);
    if (!text) co_return std::unexpected(std::move(text.error()));

    // No co_await stands between this load and the save, so the coroutine is not suspended in
    // between. A wait added here would widen the time in which another change could be
    // overwritten.
    auto set = load_set(state, account_id);
    if (!set) co_return std::unexpected(std::move(set.error()));
    auto item = set->get_mut(id);
    if (!item) co_return std::unexpected(std::move(item.error()));
    set_image(**item, std::move(*image), *text);
    if (auto saved = save_set(state, account_id, *set); !saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*set);
}

} // namespace tovik_mail_desktop_lib::signatures
