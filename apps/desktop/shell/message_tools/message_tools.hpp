// tovik_mail_desktop_lib::message_tools: the commands on a whole received message: save it as an
// .eml file through the save dialog, show its raw source as text (at most 2 MiB of it), and print,
// which this build refuses because the interface prints through the web view itself.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app.hpp"
#include "error/app_error.hpp"

namespace tovik_mail_desktop_lib::message_tools {

inline constexpr std::size_t MAX_SOURCE_BYTES = 2'097'152;
inline constexpr std::size_t MAX_PRINT_BYTES = 16'777'216;
inline constexpr std::size_t MAX_NAME_CHARS = 80;
inline constexpr std::string_view SOURCE_CUT_NOTE =
    "\n\n[\u2026 the rest of this message is not shown. Save it as .eml to see all of it.]";

// The file name the save dialog proposes for a message with this subject: "{}.eml".
std::string eml_name(std::string_view subject);

// The first MAX_SOURCE_BYTES of the source as UTF-8 (ill-formed sequences, and a character cut at
// the end, as U+FFFD), with SOURCE_CUT_NOTE after it when the source is longer.
std::string source_text(std::string_view raw);

// The commands.
asio::awaitable<std::expected<std::optional<std::string>, AppError>>
save_message(AppHandle app, StatePtr state, std::string message_id);
asio::awaitable<std::expected<std::string, AppError>> message_source(StatePtr state, std::string message_id);
std::expected<void, AppError> print_html(std::string html, std::string title);

} // namespace tovik_mail_desktop_lib::message_tools
