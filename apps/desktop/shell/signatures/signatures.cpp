// The signature set: its JSON, its reading (with the take-over of the older single signature) and
// writing, and the helpers shared by the commands, the picture and the sending side.
#include "signatures/signatures.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "mail_core/text.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::signatures {

namespace json = mail_core::json;
namespace sig = mail_core::signature;

namespace {

// Turns an account's signatures into JSON text in the settings and back, and supplies the
// operations on them that editing and sending share. load_set prefers the stored set and falls
// back to the older setting only when the set's key is absent; save_set writes the whole set under
// that key, which ends the fallback. Both judge a stored text with parsed_set, so they agree on
// what is unreadable. Sending uses in_body to find the signature within a message and inline_image
// to get its picture.
constexpr std::array<std::string_view, 2> NAMED_FIELDS{"id", "name"};
// read_json addresses these fields by position, 0 for the items and 1 and 2 for the defaults, so a
// change of order here must be made there too.
constexpr std::array<std::string_view, 3> SET_FIELDS{"items", "defaultNew", "defaultReply"};

// Keeps three outcomes apart: a store error, a key that is absent (an empty optional) and a stored
// text. load_set relies on the difference between the last two.
std::expected<std::optional<std::string>, AppError> setting(const StatePtr& state, std::string_view key) {
    auto value = state->store->get_setting(key);
    if (!value) return std::unexpected(AppError::from(value.error()));
    return std::move(*value);
}

std::expected<void, AppError> put_setting(const StatePtr& state, std::string_view key,
                                          std::string_view value) {
    if (auto r = state->store->set_setting(key, value); !r) return std::unexpected(AppError::from(r.error()));
    return {};
}

// Text that is not JSON and JSON of the wrong shape give the same empty result; the reason is
// dropped.
std::optional<SignatureSet> parsed_set(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    auto set = json::read<SignatureSet>(*value);
    if (!set) return std::nullopt;
    return std::move(*set);
}

// The older single signature as a set of one, or the empty set.
SignatureSet taken_over(const std::optional<std::string>& older) {
    if (!older) return {};
    auto value = json::parse(*older);
    // `remove` writes "null" under the older key, so a forgotten signature ends here and is not
    // taken over again.
    if (!value || value->is_null()) return {};
    auto old = json::read<sig::Signature>(*value);
    if (!old) return {};
    SignatureSet set;
    // The id has to be fixed. Loading does not store the converted set, so it is built anew on
    // each load until the first save, and an id from one answer must still match in the next
    // command.
    set.items.push_back({std::string(MAIN_ID), std::string(MAIN_NAME), std::move(old->html),
                         std::move(old->text), std::move(old->image)});
    set.default_new = std::string(MAIN_ID);
    set.default_reply = std::string(MAIN_ID);
    return set;
}

} // namespace

std::string set_key(std::string_view account_id) {
    return fmt::format("signatures:{}", account_id);
}

std::string older_key(std::string_view account_id) {
    return fmt::format("signature:{}", account_id);
}

std::string backup_key(std::string_view account_id) {
    return fmt::format("signatures-unreadable:{}", account_id);
}

// The pointer leads into `items`, so adding or erasing items can invalidate it. Should two items
// share an id, the first is found.
std::expected<NamedSignature*, AppError> SignatureSet::get_mut(std::string_view id) {
    const auto it = std::ranges::find(items, id, &NamedSignature::id);
    if (it == items.end())
        return std::unexpected(AppError(error::Kind::not_found, std::string(SIGNATURE_GONE)));
    return &*it;
}

json::Result<NamedSignature> read_json(const json::Value& v, json::Tag<NamedSignature>) {
    auto f = json::record(v, "NamedSignature", NAMED_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto id = f->required<std::string>(0);
    if (!id) return std::unexpected(id.error());
    auto name = f->required<std::string>(1);
    if (!name) return std::unexpected(name.error());
    // The content is read from the same JSON object as the id and name, since the three parts lie
    // beside them and not in an object of their own.
    auto content = json::read<sig::Signature>(v);
    if (!content) return std::unexpected(content.error());
    return NamedSignature{std::move(*id), std::move(*name), std::move(content->html),
                          std::move(content->text), std::move(content->image)};
}

json::Value to_json_value(const NamedSignature& s) {
    json::Value v = json::Value::object();
    v["id"] = s.id;
    v["name"] = s.name;
    v["html"] = s.html;
    v["text"] = s.text;
    if (s.image) v["image"] = sig::to_json_value(*s.image);
    return v;
}

json::Result<SignatureSet> read_json(const json::Value& v, json::Tag<SignatureSet>) {
    auto f = json::record(v, "SignatureSet", SET_FIELDS);
    if (!f) return std::unexpected(f.error());
    // The "{}" written when an account's signatures are forgotten is the empty set.
    auto items = f->or_default<std::vector<NamedSignature>>(0, {});
    if (!items) return std::unexpected(items.error());
    auto default_new = f->optional<std::string>(1);
    if (!default_new) return std::unexpected(default_new.error());
    auto default_reply = f->optional<std::string>(2);
    if (!default_reply) return std::unexpected(default_reply.error());
    return SignatureSet{std::move(*items), std::move(*default_new), std::move(*default_reply)};
}

json::Value to_json_value(const SignatureSet& s) {
    json::Value v = json::Value::object();
    v["items"] = json::value(s.items);
    v["defaultNew"] = json::value(s.default_new);
    v["defaultReply"] = json::value(s.default_reply);
    return v;
}

std::expected<SignatureSet, AppError> load_set(const StatePtr& state, std::string_view account_id) {
    auto stored = setting(state, set_key(account_id));
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A stored set wins even when it is unreadable: the answer is then the empty set, and the
    // older signature is not brought back in its place.
    if (*stored) return parsed_set(**stored).value_or(SignatureSet{});
    auto older = setting(state, older_key(account_id));
    if (!older) return std::unexpected(std::move(older.error()));
    return taken_over(*older);
}

std::expected<void, AppError> save_set(const StatePtr& state, std::string_view account_id,
                                       const SignatureSet& set) {
    const auto key = set_key(account_id);
    auto stored = setting(state, key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The old text is copied before it is replaced, and a failed copy stops the save, so the only
    // copy is not overwritten. There is one backup key per account, so a later unreadable text
    // takes the place of an earlier one.
    if (*stored && !parsed_set(**stored)) {
        if (auto kept = put_setting(state, backup_key(account_id), **stored); !kept) return kept;
    }
    return put_setting(state, key, json::write(to_json_value(set)));
}

std::expected<std::string, AppError> picture_text(const StatePtr& state, std::string_view account_id) {
    auto account = state->store->get_account(account_id);
    if (!account) return std::unexpected(AppError::from(account.error()));
    // Trimming only decides whether there is a name: "   " leads to the address, while " Ann " is
    // used with its blanks.
    const bool named = !mail_core::text::trim(account->display_name).empty();
    return mail_core::text::remove_controls(named ? account->display_name : account->email);
}

void set_image(NamedSignature& item, std::optional<sig::SignatureImage> image, std::string_view text) {
    // Noted before the move, so that the choice of text does not depend on a moved-from object.
    const bool has_image = image.has_value();
    item.image = std::move(image);
    // An item with HTML keeps the text that belongs to that HTML, whatever happens to its picture.
    if (item.html.empty()) item.text = has_image ? std::string(text) : std::string();
}

// Takes the clock's value or one more than the last id given out, whichever is larger. With the
// last at 100, a clock at 250 gives 250, and a clock still at 100 or set back to 90 gives 101. The
// "s" in front keeps these ids apart from MAIN_ID.
std::string new_id() {
    using namespace std::chrono;
    // Shared by all threads but starting at 0 in each process, so after a restart only the clock
    // keeps new ids apart from stored ones.
    static std::atomic<std::uint64_t> last{0};
    const auto since = system_clock::now().time_since_epoch();
    // A clock before the epoch counts as 0; cast to unsigned, a negative count would become a huge
    // number and `last` would stay up there.
    const auto now = since.count() < 0
                         ? std::uint64_t{0}
                         : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since).count());
    // Two signatures made within one tick of the clock must still differ.
    auto prev = last.load();
    std::uint64_t next = 0;
    // When another thread has changed `last` in the meantime, the failed exchange puts its value
    // into `prev`, and the next round goes above that.
    do {
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return fmt::format("s{:x}", next);
}

// Tries each signature that has a text against the body and prefers a match over a non-match, then
// the longer text. Of two matches with texts of 12 and 30 bytes the second wins in either order,
// so a short signature does not hide a fuller one.
std::expected<std::optional<sig::Signature>, AppError>
in_body(const StatePtr& state, std::string_view account_id, std::string_view body) {
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    const NamedSignature* best = nullptr;
    bool best_matches = false;
    for (const auto& item : set->items) {
        if (item.text.empty()) continue;
        const bool matches = sig::html_with_signature(body, item.signature()).has_value();
        // Ties go to the later item.
        if (best == nullptr || matches > best_matches ||
            (matches == best_matches && item.text.size() >= best->text.size())) {
            best = &item;
            best_matches = matches;
        }
    }
    // `best` may be an item that did not match, held only until a match came along; it must not be
    // reported.
    if (best == nullptr || !best_matches) return std::nullopt;
    return best->signature();
}

std::optional<mail_sync::outgoing::InlineImage> inline_image(const sig::Signature& signature) {
    if (!signature.image) return std::nullopt;
    // Picture data that does not decode gives the same empty answer as no picture, so the caller
    // cannot tell the two apart.
    auto bytes = signature.image->bytes();
    if (!bytes) return std::nullopt;
    return mail_sync::outgoing::InlineImage{std::string(sig::IMAGE_CONTENT_ID), signature.image->mime_type,
                                            std::move(*bytes)};
}

// The set is emptied first, so load_set already answers with no signatures should a later step
// fail, and the call can be repeated. The key is written as "{}" and not deleted, because an
// absent key would send load_set to the older setting. Going around save_set also avoids making a
// fresh backup of an unreadable set.
std::expected<void, AppError> remove(const StatePtr& state, std::string_view account_id) {
    if (auto r = put_setting(state, set_key(account_id), "{}"); !r) return r;
    if (auto r = put_setting(state, older_key(account_id), "null"); !r) return r;
    // The kept copy of an unreadable set holds the removed account's old signatures.
    if (auto r = state->store->delete_setting(backup_key(account_id)); !r)
        return std::unexpected(AppError::from(r.error()));
    return {};
}

} // namespace tovik_mail_desktop_lib::signatures
