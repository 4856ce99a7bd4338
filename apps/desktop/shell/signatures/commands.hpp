// The signature editor's commands. Each runs inside the dispatcher: it reads the set, changes it in
// memory and writes it back whole; a refused command writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app.hpp"
#include "error/app_error.hpp"
#include "mail_core/signature.hpp"
#include "signatures/signatures.hpp"

namespace tovik_mail_desktop_lib::signatures {

std::expected<SignatureSet, AppError> list_signatures(StatePtr state, std::string account_id);

// The default for replies when `reply` is true, else the default for new messages; null when there is
// none or it names no signature.
std::expected<std::optional<mail_core::signature::Signature>, AppError>
get_signature(StatePtr state, std::string account_id, std::optional<bool> reply);

// Without an id, a new signature (the first becomes both defaults).
std::expected<SignatureSet, AppError> save_signature(StatePtr state, std::string account_id,
                                                     std::optional<std::string> id, std::string name,
                                                     std::string html);

// An id that names nothing is no error: the set is saved unchanged.
std::expected<SignatureSet, AppError> delete_signature(StatePtr state, std::string account_id,
                                                       std::string id);

// Both defaults replaced; an absent one is cleared. Each given one must name a signature.
std::expected<SignatureSet, AppError> set_signature_defaults(StatePtr state, std::string account_id,
                                                             std::optional<std::string> default_new,
                                                             std::optional<std::string> default_reply);

std::expected<SignatureSet, AppError> remove_signature_image(StatePtr state, std::string account_id,
                                                             std::string id);

std::expected<SignatureSet, AppError> set_signature_image_width(StatePtr state, std::string account_id,
                                                                std::string id, std::uint32_t width);

// Runs of whitespace made one blank, the ends trimmed, at most MAX_NAME_CHARS characters.
std::string clean_name(std::string_view name);

} // namespace tovik_mail_desktop_lib::signatures
