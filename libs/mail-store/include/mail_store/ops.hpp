// Pending server operations: the local changes of mail (flags, moves, deletions) that still have to
// be made on the IMAP server, kept until the server has carried them out. The store keeps each
// operation's kind and its JSON payload and gives them back unchanged; it never interprets them.
// The operations are methods of mail_store::Store (ops.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail_core/json.hpp"

namespace mail_store::ops {

namespace json = mail_core::json;

enum class OpKind { SetFlags, Move, Delete };

// The stored text, which is also the JSON form; the schema allows exactly these.
inline constexpr std::array<json::Variant<OpKind>, 3> OP_KIND_NAMES{{
    {"set_flags", OpKind::SetFlags},
    {"move", OpKind::Move},
    {"delete", OpKind::Delete},
}};

std::string_view op_kind_name(OpKind kind);
json::Result<OpKind> read_json(const json::Value& v, json::Tag<OpKind>);
json::Value to_json_value(OpKind kind);

// One queued operation as read back. Its refusal count is read only through
// Store::record_op_refusal.
struct PendingOp {
    std::string id;
    std::string account_id;
    std::uint64_t created_at = 0; // Unix seconds, from the caller's clock
    OpKind kind = OpKind::SetFlags;
    json::Value payload; // the synchronisation's own operation value
    bool operator==(const PendingOp&) const = default;
};

} // namespace mail_store::ops
