// The mailbox commands that read the store or only start something outside it: the message list, one
// conversation, an account's folders, the preview of a composed body, recipient suggestions, opening
// a link from a message and checking for mail now. None changes stored mail; each runs inside the
// dispatcher and holds no lock of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/message.hpp"
#include "mail_store/folders.hpp"
#include "mail_store/messages.hpp"

namespace tovik_mail_desktop_lib::mail {

inline constexpr std::size_t PREVIEW_LIMIT = 2 * 1024 * 1024;
inline constexpr std::size_t SUGGESTION_LIMIT = 8;
inline constexpr std::string_view NOT_A_LINK = "Only web and email links can be opened.";

// Conversations with `threads` true, else single messages (an absent value is false); the query as given.
std::expected<mail_store::messages::MessagePage, AppError>
list_messages(StatePtr state, mail_store::messages::ListQuery query, std::optional<bool> threads);
std::expected<std::vector<mail_store::messages::MessageListItem>, AppError> get_thread(StatePtr state,
                                                                                       std::string id);
std::expected<std::vector<mail_store::folders::Folder>, AppError> list_folders(StatePtr state,
                                                                               std::string account_id);
// The whole HTML document of the composed body, without a signature; over PREVIEW_LIMIT bytes refused.
std::expected<std::string, AppError> preview_body(std::string body);
std::expected<std::vector<mail_core::message::Mailbox>, AppError> suggest_recipients(StatePtr state,
                                                                                     std::string query);

// The trimmed link when it is an https, http or mailto one (scheme in any case) and the text as given
// holds no control character; else none.
std::optional<std::string> openable_link(std::string_view url);

// How a link reaches the desktop's default application; the error is the opener's own text. The shell
// registers its own at start; without one every link fails.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
void use_link_opener(LinkOpener open);

// NOT_A_LINK for anything but openable_link's links; the opener's failure as "internal".
std::expected<void, AppError> open_external(AppHandle app, std::string url);

// One wake to the account's task (every task without an id), then one to the outbox sender. Never
// fails; the error type is the command table's.
std::expected<void, AppError> sync_now(StatePtr state, std::optional<std::string> account_id);

} // namespace tovik_mail_desktop_lib::mail
