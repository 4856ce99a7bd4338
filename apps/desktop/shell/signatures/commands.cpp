// The signature editor's commands over the stored set; cleaning the HTML and clamping a picture's
// width are the mail domain library's.
#include "signatures/commands.hpp"

#include <fmt/format.h>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"
#include "state/app_state.hpp"

namespace tovik_mail_desktop_lib::signatures {

namespace sig = mail_core::signature;
using Answer = std::expected<SignatureSet, AppError>;

namespace {

// Runs the editor's requests against one account's signatures, with load_set as the way in and
// `saved` as the way out for the commands that change something. Such a command works on its own
// copy of the set, so an error returned before `saved` leaves the stored text as it was. Items are
// found by id through get_mut, whose pointer leads into that copy and is used before the copy is
// moved on. Listing, fetching and saving a signature ask the store for the account first.
std::expected<void, AppError> account_exists(const StatePtr& state, std::string_view account_id) {
    auto account = state->store->get_account(account_id);
    if (!account) return std::unexpected(AppError::from(account.error()));
    return {};
}

// The answer is the very set that was handed to save_set, not a second reading, so the editor can
// replace its whole state with it.
Answer saved(const StatePtr& state, std::string_view account_id, SignatureSet set) {
    if (auto r = save_set(state, account_id, set); !r) return std::unexpected(std::move(r.error()));
    return set;
}

} // namespace

// White space is only remembered in `gap` and written as one blank before the next visible
// character. Blanks at the start find `out` empty and those at the end meet no further character,
// so "  Work \t mail " becomes "Work mail".
std::string clean_name(std::string_view name) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto d = mail_core::utf8::decode_at(name, i);
        if (mail_core::text::is_white_space(d.scalar)) {
            gap = true;
        } else {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out.append(name.substr(i, d.length));
        }
        i += d.length;
    }
    // The cut comes after the collapsing, so white space already dropped does not use up the
    // allowance. It counts characters, not bytes.
    return std::string(mail_core::text::take_chars(out, MAX_NAME_CHARS));
}

Answer list_signatures(StatePtr state, std::string account_id) {
    if (auto r = account_exists(state, account_id); !r) return std::unexpected(std::move(r.error()));
    return load_set(state, account_id);
}

std::expected<std::optional<sig::Signature>, AppError> get_signature(StatePtr state, std::string account_id,
                                                                     std::optional<bool> reply) {
    if (auto r = account_exists(state, account_id); !r) return std::unexpected(std::move(r.error()));
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    // A missing `reply` counts as false and picks the default for new messages.
    const auto& chosen = reply.value_or(false) ? set->default_reply : set->default_new;
    if (!chosen) return std::nullopt;
    auto item = set->get_mut(*chosen);
    // The not_found error of get_mut becomes an empty answer here, while the commands that change
    // an item pass it on.
    if (!item) return std::nullopt;
    return (*item)->signature();
}

Answer save_signature(StatePtr state, std::string account_id, std::optional<std::string> id, std::string name,
                      std::string html) {
    if (auto r = account_exists(state, account_id); !r) return std::unexpected(std::move(r.error()));
    // The size is in bytes and checked ahead of the cleaning, so an oversized paste costs no
    // cleaning work. Exactly MAX_SUBMITTED_HTML bytes still pass.
    if (html.size() > MAX_SUBMITTED_HTML)
        return std::unexpected(AppError::invalid(std::string(HTML_TOO_LARGE)));
    const auto cleaned_name = clean_name(name);
    // Two layers: a failed result refuses the command, while a successful but empty one means
    // there is no HTML to keep and leads to the clearing branch below.
    auto content = sig::clean_signature(html);
    if (!content) return std::unexpected(AppError::invalid(content.error().message()));
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));

    if (!id) {
        // Only a new signature is held to the limit: with 20 stored, the existing ones can still
        // be edited.
        if (set->items.size() >= MAX_SIGNATURES)
            return std::unexpected(
                AppError::invalid(fmt::format("An account can have up to {} signatures.", MAX_SIGNATURES)));
        id = new_id();
        // The size is read before the item is added, so with two stored the new one starts as
        // "Signature 3". That name stays only when the submitted one is blank.
        set->items.push_back({*id, fmt::format("Signature {}", set->items.size() + 1), "", "", std::nullopt});
        // This also applies when earlier signatures were all deleted: the next one made is again
        // alone and becomes both defaults.
        if (set->items.size() == 1) {
            set->default_new = *id;
            set->default_reply = *id;
        }
    }
    auto text = picture_text(state, account_id);
    if (!text) return std::unexpected(std::move(text.error()));
    // The lookup must follow the push_back, which may move the items and leave an earlier pointer
    // dangling. An id given by the caller that names nothing ends the command here, before the
    // save.
    auto item = set->get_mut(*id);
    if (!item) return std::unexpected(std::move(item.error()));
    NamedSignature& target = **item;
    if (!cleaned_name.empty()) target.name = cleaned_name;
    if (*content) {
        target.html = std::move((*content)->html);
        target.text = std::move((*content)->text);
    } else {
        // The same rule as in set_image: without HTML the text stands in for the picture, and
        // without a picture it is empty, which makes in_body pass over the item.
        target.html.clear();
        target.text = target.image ? std::move(*text) : std::string();
    }
    return saved(state, account_id, std::move(*set));
}

Answer delete_signature(StatePtr state, std::string account_id, std::string id) {
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    std::erase_if(set->items, [&](const NamedSignature& s) { return s.id == id; });
    // A default must not go on naming the deleted item. It is cleared rather than handed to
    // another signature.
    if (set->default_new == id) set->default_new.reset();
    if (set->default_reply == id) set->default_reply.reset();
    return saved(state, account_id, std::move(*set));
}

Answer set_signature_defaults(StatePtr state, std::string account_id, std::optional<std::string> default_new,
                              std::optional<std::string> default_reply) {
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    // Both ids are checked before either default is assigned. The list holds copies, so the
    // parameters are still whole when they are moved below.
    for (const auto& given : {default_new, default_reply}) {
        if (!given) continue;
        if (auto item = set->get_mut(*given); !item) return std::unexpected(std::move(item.error()));
    }
    set->default_new = std::move(default_new);
    set->default_reply = std::move(default_reply);
    return saved(state, account_id, std::move(*set));
}

Answer remove_signature_image(StatePtr state, std::string account_id, std::string id) {
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    auto item = set->get_mut(id);
    if (!item) return std::unexpected(std::move(item.error()));
    // Without HTML the item also loses its text, since that only stood in for the picture.
    set_image(**item, std::nullopt, "");
    return saved(state, account_id, std::move(*set));
}

Answer set_signature_image_width(StatePtr state, std::string account_id, std::string id,
                                 std::uint32_t width) {
    auto set = load_set(state, account_id);
    if (!set) return std::unexpected(std::move(set.error()));
    auto item = set->get_mut(id);
    if (!item) return std::unexpected(std::move(item.error()));
    // The picture's own natural width goes into the clamping along with the requested one. An item
    // without a picture ignores the width, and the set is saved as it was.
    if (auto& image = (**item).image) image->width = sig::allowed_width(width, image->natural_width);
    return saved(state, account_id, std::move(*set));
}

} // namespace tovik_mail_desktop_lib::signatures
