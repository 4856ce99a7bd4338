// The queued change's JSON (internally tagged by "op"), its stored form, queuing and grouping. Calls
// the store, the shared state's wake and the error conversions only.
#include "sync/ops.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "mail_sync/imap.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::sync {

namespace json = mail_core::json;

namespace {

// Indexed by the variant's alternative number in Op::name(), so the order here has to follow the
// order of Op's alternatives. The strings are also the "op" tag of stored payloads, and read_json
// compares against its own literals: a renamed entry would make changes already queued unreadable,
// and read_queued would give them up.
constexpr std::array<std::string_view, 6> OP_NAMES{
    "set_flags", "move", "move_by_message_id", "delete_by_message_id", "delete", "set_flags_by_message_id"};
constexpr std::array<std::string_view, 1> TAG_FIELD{"op"};
// In this and the following field lists the position is what counts: the readers below ask for a
// field by its index, so "uids" is 1 because it stands second. Inserting or reordering a name
// means renumbering the matching reader.
constexpr std::array<std::string_view, 6> SET_FLAGS_FIELDS{"folder",  "uids",     "seen",
                                                           "flagged", "answered", "uidvalidity"};
constexpr std::array<std::string_view, 5> MOVE_FIELDS{"from", "uids", "to", "create_target", "uidvalidity"};
constexpr std::array<std::string_view, 4> MOVE_BY_ID_FIELDS{"from", "message_id", "to", "create_target"};
constexpr std::array<std::string_view, 2> DELETE_BY_ID_FIELDS{"folder", "message_id"};
constexpr std::array<std::string_view, 3> DELETE_FIELDS{"folder", "uids", "uidvalidity"};
constexpr std::array<std::string_view, 5> SET_FLAGS_BY_ID_FIELDS{"folder", "message_id", "seen", "flagged",
                                                                 "answered"};

using Uids = std::vector<std::uint32_t>;

// Reads the fields in order into `out`'s members; the first failure wins.
template <class T>
bool take(json::Result<T> r, T& out, json::Error& error) {
    if (!r) {
        // `out` keeps its former value on failure.
        error = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

// A Message-ID to search by: a blank one would match every message.
bool take_message_id(json::Result<std::string> r, std::string& out, json::Error& error) {
    // The text is stored in `out` as it was given; its bare form serves only for the blank test.
    // On a blank id `out` has already been written, so callers must discard the operation when
    // this returns false.
    if (!take(std::move(r), out, error)) return false;
    if (!mail_sync::imap::bare_message_id(out).empty()) return true;
    error = json::custom("a blank `message_id`");
    return false;
}

json::Result<Op> read_set_flags(const json::Value& v) {
    auto f = json::record(v, "variant Op::SetFlags", SET_FLAGS_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::SetFlags op;
    json::Error e;
    // The || chain stops at the first take that fails, so later fields are not read and `e` holds
    // that one failure. The half-filled `op` is then dropped.
    if (!take(f->required<std::string>(0), op.folder, e) || !take(f->required<Uids>(1), op.uids, e) ||
        !take(f->optional<bool>(2), op.seen, e) || !take(f->optional<bool>(3), op.flagged, e) ||
        !take(f->optional<bool>(4), op.answered, e) ||
        !take(f->optional<std::uint32_t>(5), op.uidvalidity, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

json::Result<Op> read_move(const json::Value& v) {
    auto f = json::record(v, "variant Op::Move", MOVE_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::Move op;
    json::Error e;
    if (!take(f->required<std::string>(0), op.from, e) || !take(f->required<Uids>(1), op.uids, e) ||
        !take(f->required<std::string>(2), op.to, e) || !take(f->required<bool>(3), op.create_target, e) ||
        !take(f->optional<std::uint32_t>(4), op.uidvalidity, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

// The id goes through take_message_id here and in the other two by-id readers, so a queued row
// with a blank id fails to read instead of becoming a search that matches everything.
json::Result<Op> read_move_by_id(const json::Value& v) {
    auto f = json::record(v, "variant Op::MoveByMessageId", MOVE_BY_ID_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::MoveByMessageId op;
    json::Error e;
    if (!take(f->required<std::string>(0), op.from, e) ||
        !take_message_id(f->required<std::string>(1), op.message_id, e) ||
        !take(f->required<std::string>(2), op.to, e) || !take(f->required<bool>(3), op.create_target, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

json::Result<Op> read_delete_by_id(const json::Value& v) {
    auto f = json::record(v, "variant Op::DeleteByMessageId", DELETE_BY_ID_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::DeleteByMessageId op;
    json::Error e;
    if (!take(f->required<std::string>(0), op.folder, e) ||
        !take_message_id(f->required<std::string>(1), op.message_id, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

json::Result<Op> read_set_flags_by_id(const json::Value& v) {
    auto f = json::record(v, "variant Op::SetFlagsByMessageId", SET_FLAGS_BY_ID_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::SetFlagsByMessageId op;
    json::Error e;
    if (!take(f->required<std::string>(0), op.folder, e) ||
        !take_message_id(f->required<std::string>(1), op.message_id, e) ||
        !take(f->optional<bool>(2), op.seen, e) || !take(f->optional<bool>(3), op.flagged, e) ||
        !take(f->optional<bool>(4), op.answered, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

json::Result<Op> read_delete(const json::Value& v) {
    auto f = json::record(v, "variant Op::Delete", DELETE_FIELDS);
    if (!f) return std::unexpected(f.error());
    Op::Delete op;
    json::Error e;
    if (!take(f->required<std::string>(0), op.folder, e) || !take(f->required<Uids>(1), op.uids, e) ||
        !take(f->optional<std::uint32_t>(2), op.uidvalidity, e))
        return std::unexpected(std::move(e));
    return Op{std::move(op)};
}

// An absent UIDVALIDITY leaves the key out altogether, whereas absent flags still get their key in
// to_json_value. The readers take the field as optional, so both forms of payload are accepted.
void put_uidvalidity(json::Value& v, const std::optional<std::uint32_t>& uidvalidity) {
    if (uidvalidity) v["uidvalidity"] = *uidvalidity;
}

// Rebuilds the value recursively, inserting object keys in byte order at each level. Array
// elements keep their order, as only objects are sorted. A Delete written as op, folder, uids,
// uidvalidity comes out as folder, op, uids, uidvalidity ("uids" first because 's' sorts before
// 'v').
json::Value sorted(const json::Value& v) {
    if (v.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& item : v) out.push_back(sorted(item));
        return out;
    }
    if (!v.is_object()) return v;
    // Pointers into the keys of `v`, not copies, so `v` must stay unchanged until the last loop is
    // done.
    std::vector<const std::string*> keys;
    for (const auto& [key, item] : v.items()) keys.push_back(&key);
    std::ranges::sort(keys, [](const std::string* a, const std::string* b) { return *a < *b; });
    json::Value out = json::Value::object();
    for (const auto* key : keys) out[*key] = sorted(v.at(*key));
    return out;
}

} // namespace

std::string_view Op::name() const {
    return OP_NAMES[value.index()];
}

mail_store::ops::OpKind Op::kind() const {
    using mail_store::ops::OpKind;
    // Same order as OP_NAMES. Six operations share three kinds: index 1 (by UID) and index 2 (by
    // Message-ID) both give Move. The kind alone therefore can't tell how the messages are named;
    // only the payload's "op" tag can.
    constexpr std::array<OpKind, 6> kinds{OpKind::SetFlags, OpKind::Move,   OpKind::Move,
                                          OpKind::Delete,   OpKind::Delete, OpKind::SetFlags};
    return kinds[value.index()];
}

// Null for the operations that name their messages by UID. Otherwise it points into this Op, so it
// is good only until the Op is changed or destroyed.
const std::string* Op::message_id() const {
    if (const auto* m = get_if<MoveByMessageId>()) return &m->message_id;
    if (const auto* d = get_if<DeleteByMessageId>()) return &d->message_id;
    if (const auto* s = get_if<SetFlagsByMessageId>()) return &s->message_id;
    return nullptr;
}

// Matches the folder itself and what lies below it. With path "Work" and delimiter "/",
// "Work/2024" matches, but "Workshop" does not (no delimiter after the prefix) and neither does
// "Work/" (5 characters, not more than 4 + 1). Without a delimiter, or with an empty one, only the
// exact path matches.
bool Op::names_folder(std::string_view path, std::optional<std::string_view> delimiter) const {
    const auto in = [&](std::string_view folder) {
        if (folder == path) return true;
        return delimiter && !delimiter->empty() && folder.size() > path.size() + delimiter->size() &&
               folder.starts_with(path) && folder.substr(path.size()).starts_with(*delimiter);
    };
    return std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            // Alternatives with a `from` are moves and match by either end. A new alternative with
            // neither `from` nor `folder` would not compile here.
            if constexpr (requires(const T& o) { o.from; })
                return in(op.from) || in(op.to);
            else
                return in(op.folder);
        },
        value);
}

// Each branch must write the names its reader expects. A new alternative without a branch would
// still compile and yield an object holding only the "op" tag.
json::Value to_json_value(const Op& op) {
    json::Value v = json::Value::object();
    v["op"] = std::string(op.name());
    if (const auto* s = op.get_if<Op::SetFlags>()) {
        v["folder"] = s->folder;
        v["uids"] = json::value(s->uids);
        v["seen"] = json::value(s->seen);
        v["flagged"] = json::value(s->flagged);
        v["answered"] = json::value(s->answered);
        put_uidvalidity(v, s->uidvalidity);
    } else if (const auto* m = op.get_if<Op::Move>()) {
        v["from"] = m->from;
        v["uids"] = json::value(m->uids);
        v["to"] = m->to;
        v["create_target"] = m->create_target;
        put_uidvalidity(v, m->uidvalidity);
    } else if (const auto* mi = op.get_if<Op::MoveByMessageId>()) {
        v["from"] = mi->from;
        v["message_id"] = mi->message_id;
        v["to"] = mi->to;
        v["create_target"] = mi->create_target;
    } else if (const auto* di = op.get_if<Op::DeleteByMessageId>()) {
        v["folder"] = di->folder;
        v["message_id"] = di->message_id;
    } else if (const auto* d = op.get_if<Op::Delete>()) {
        v["folder"] = d->folder;
        v["uids"] = json::value(d->uids);
        put_uidvalidity(v, d->uidvalidity);
    } else if (const auto* fi = op.get_if<Op::SetFlagsByMessageId>()) {
        v["folder"] = fi->folder;
        v["message_id"] = fi->message_id;
        v["seen"] = json::value(fi->seen);
        v["flagged"] = json::value(fi->flagged);
        v["answered"] = json::value(fi->answered);
    }
    return v;
}

// Works in two passes over the same object: the first record knows only "op", then the chosen
// reader goes through `v` again with its own field list. Both passes meet fields they don't list,
// so this relies on json::record letting those through.
json::Result<Op> read_json(const json::Value& v, json::Tag<Op>) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum Op"));
    auto tag = json::record(v, "Op", TAG_FIELD);
    if (!tag) return std::unexpected(tag.error());
    const json::Value* name = tag->get(0);
    // A missing tag, a tag that is not a string and an unknown name each give an error of their
    // own.
    if (name == nullptr) return std::unexpected(tag->missing(0));
    if (!name->is_string()) return std::unexpected(json::invalid_type(*name, "variant identifier"));
    const auto& got = name->get_ref<const std::string&>();
    if (got == "set_flags") return read_set_flags(v);
    if (got == "move") return read_move(v);
    if (got == "move_by_message_id") return read_move_by_id(v);
    if (got == "delete_by_message_id") return read_delete_by_id(v);
    if (got == "delete") return read_delete(v);
    if (got == "set_flags_by_message_id") return read_set_flags_by_id(v);
    return std::unexpected(json::unknown_variant(got, OP_NAMES));
}

// The key order of the stored text thus doesn't depend on the order of the assignments in
// to_json_value.
json::Value stored_payload(const Op& op) {
    return sorted(to_json_value(op));
}

// An unreadable row is no error for the caller, just an empty result and a line with its id and
// kind. Nothing is removed from the store here; that is left to the caller.
std::optional<Op> read_queued(const mail_store::ops::PendingOp& row) {
    auto op = json::read<Op>(row.payload);
    if (op) return std::move(*op);
    fmt::print(stderr, "mail sync: dropping queued change {} ({}): it can't be read\n", row.id,
               mail_store::ops::op_kind_name(row.kind));
    return std::nullopt;
}

// Stores the change without waking the account's task, so a caller that queues several can wake it
// once afterwards.
std::expected<void, AppError> enqueue_quietly(state::AppState& state, std::string_view account_id,
                                              const Op& op) {
    // Checked before storing, because read_json would refuse such a payload later and the change
    // would be lost. UID operations have a null id and pass.
    if (const auto* id = op.message_id(); id != nullptr && mail_sync::imap::bare_message_id(*id).empty())
        return std::unexpected(AppError::invalid(std::string(BLANK_MESSAGE_ID)));
    const auto payload = stored_payload(op);
    auto id = state.store->enqueue_op(account_id, op.kind(), payload, state::now());
    if (!id) return std::unexpected(AppError::from(id.error()));
    return {};
}

std::expected<void, AppError> enqueue(state::AppState& state, std::string_view account_id, const Op& op) {
    if (auto queued = enqueue_quietly(state, account_id, op); !queued) return queued;
    // Only after the row is stored, so the woken task can find it; a failed store wakes nothing.
    state.wake_sync(account_id);
    return {};
}

// Keys are pairs of account id and folder id. Within a group the messages keep the order of `ids`,
// and an id given twice is listed twice. The first failed lookup returns its error and discards
// the groups built so far; an empty `ids` gives no groups.
std::expected<Groups, AppError> group_by_folder(state::AppState& state, const std::vector<std::string>& ids) {
    Groups groups;
    for (const auto& id : ids) {
        auto message = state.store->get_message(id);
        if (!message) return std::unexpected(AppError::from(message.error()));
        groups[{message->item.account_id, message->item.folder_id}].emplace_back(id, message->uid);
    }
    return groups;
}

} // namespace tovik_mail_desktop_lib::sync
