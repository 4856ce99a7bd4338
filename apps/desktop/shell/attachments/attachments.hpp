// tovik_mail_desktop_lib::attachments: the four attachment commands. A received attachment is never
// kept apart from its message: every command takes the message's raw source again and cuts the
// attachment out. Saving goes through the registered save dialog; opening writes an owner-only copy
// under "opened" in the local-data directory and hands its file URL to the desktop's default handler
// through the registered opener (never a shell); picking fills the shared set of picked files, the
// only paths a draft may attach. Dialogs, whole-file reads and writes run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "commands/dispatch.hpp"
#include "dialogs/main_thread.hpp"
#include "error/app_error.hpp"
#include "mail/draft_attachment.hpp"
#include "mail_core/message.hpp"

namespace tovik_mail_desktop_lib::state {
class Runtime;
}

namespace tovik_mail_desktop_lib::attachments {

inline constexpr std::string_view ATTACHMENT_GONE = "That attachment no longer exists.";
inline constexpr std::string_view NOT_A_PLACE =
    "That place can't be saved to. Pick a folder on this computer.";
inline constexpr std::string_view NOT_A_FILE = "That file can't be attached. Pick a file on this computer.";
inline constexpr std::string_view NO_APP = "No app on this computer can open this file. Save it instead.";
// The folder of the local-data directory that holds the copies opened with other programs.
inline constexpr std::string_view OPENED = "opened";
// A picked file larger than this can't be sent, so it is refused by its size before it is read.
inline constexpr std::uint64_t MAX_PICKED_BYTES = 104'857'600;

template <class T>
using Task = asio::awaitable<std::expected<T, AppError>>;

// Hands a file to the desktop's default program for it, without waiting for that program. The error
// is the opener's text.
using FileOpener = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;
// Registers the opener every later open uses (the shell once at start-up; tests their own).
void use_file_opener(FileOpener open);
// The default handler of the file's URL (GIO), run on the main thread through `main`.
FileOpener main_thread_file_opener(std::shared_ptr<dialogs::MainThread> main);

// The attachment at `index` of the message, with its descriptor.
Task<mail_core::message::AttachmentContent> load(StatePtr state, std::string message_id, std::uint64_t index);

// The save dialog with `record`'s file name proposed, then the bytes written there: the saved path,
// or none when the user cancelled.
Task<std::optional<std::string>> save(AppHandle app, std::string bytes,
                                      mail_core::message::AttachmentInfo record);

// Refused (whatever the attachment policy's reason) as "{} is a program or script, so Tovik Mail
// won't open it. Save it only if you trust the sender.".
std::expected<void, AppError> check_openable(std::string_view file_name, std::string_view bytes);

// Writes the bytes as "opened/{safe key}/{file name}" under the local-data directory, readable and
// writable by the user only; the copy's path.
Task<std::filesystem::path> write_copy(state::Runtime& runtime, StatePtr state, std::string key,
                                       std::string file_name, std::string bytes);

// Deletes "opened" in the local-data directory with everything in it; failures are ignored.
void clear_opened(const std::filesystem::path& data_dir);

// The commands.
Task<std::optional<std::string>> save_attachment(AppHandle app, StatePtr state, std::string message_id,
                                                 std::uint64_t index);
Task<commands::Bytes> preview_attachment(StatePtr state, std::string message_id, std::uint64_t index);
Task<void> open_attachment(AppHandle app, StatePtr state, std::string message_id, std::uint64_t index);
Task<std::vector<mail::DraftAttachment>> pick_attachments(AppHandle app, StatePtr state);

} // namespace tovik_mail_desktop_lib::attachments
