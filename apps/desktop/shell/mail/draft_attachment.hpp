// tovik_mail_desktop_lib::mail::DraftAttachment: one file on disk that goes with a message being
// written, as it crosses the command interface inside a draft and in the answers of the picking and
// draft-attachment commands.
#pragma once

#include <cstdint>
#include <string>

#include "mail_core/json.hpp"

namespace tovik_mail_desktop_lib::mail {

struct DraftAttachment {
    std::string path;      // full path of the file
    std::string file_name; // the name the attachment gets in the message
    std::uint64_t size = 0;
    bool operator==(const DraftAttachment&) const = default;
};

// {"path", "fileName", "size"}
mail_core::json::Value to_json_value(const DraftAttachment& a);
// An object with all three keys typed (others ignored), or an array of exactly those three values.
mail_core::json::Result<DraftAttachment> read_json(const mail_core::json::Value& v,
                                                   mail_core::json::Tag<DraftAttachment>);

} // namespace tovik_mail_desktop_lib::mail
