// Address syntax, the recipient-field parser and the reply and forward helpers. Unicode properties come
// from ICU (through detail/unicode); white space, control characters and ASCII case from the shared text
// helpers; names become display-safe through the message module.
#include "mail_core/compose.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unordered_set>

#include "detail/unicode.hpp"
#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::compose {
namespace {

// Checks mail addresses, turns a typed recipient field into mailboxes, and prepares replies and
// forwards: subjects, quoted text, thread headers and recipients. A field is split into items,
// each item is parsed and its address validated, and repeated addresses are dropped by their
// lower-cased form. Reply recipients go through one Taker, whose memory of taken addresses spans
// To and Cc, so the order in which lists are offered decides where an address ends up.
bool is_forbidden_in_local_part(char32_t c) {
    switch (c) {
    case '<':
    case '>':
    case '"':
    case '(':
    case ')':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '[':
    case ']':
    case '@':
        return true;
    default:
        return text::is_white_space(c) || text::is_control(c);
    }
}

// Dots may not start or end the part or stand two in a row.
bool dots_well_placed(std::string_view part) {
    return !part.starts_with('.') && !part.ends_with('.') && part.find("..") == std::string_view::npos;
}

// Expects valid UTF-8, which is_valid_address establishes before it calls the two part checks. An
// empty part passes, so callers have to rule that out themselves.
template <class Allowed>
bool every_scalar(std::string_view part, Allowed allowed) {
    for (std::size_t i = 0; i < part.size();) {
        const auto d = utf8::decode_at(part, i);
        if (!allowed(d.scalar)) return false;
        i += d.length;
    }
    return true;
}

bool valid_local_part(std::string_view local) {
    // The limit counts bytes, not characters, so a non-ASCII local part reaches it sooner.
    if (local.empty() || local.size() > MAX_LOCAL_PART_BYTES || !dots_well_placed(local)) return false;
    return every_scalar(local, [](char32_t c) { return !is_forbidden_in_local_part(c); });
}

bool valid_domain(std::string_view domain) {
    // Requiring a dot also excludes the empty domain and single names such as "localhost".
    if (domain.find('.') == std::string_view::npos || !dots_well_placed(domain)) return false;
    if (domain.starts_with('-') || domain.ends_with('-')) return false;
    return every_scalar(domain,
                        [](char32_t c) { return c == '-' || c == '.' || detail::is_alphanumeric(c); });
}

std::string invalid_address_text(std::string_view address) {
    return fmt::format("\"{}\" is not a valid email address", address);
}

// Items separated by "," or ";" outside quotes and angle brackets; a quote toggles even inside angle
// brackets, and an angle bracket inside quotes is plain text.
std::vector<std::string_view> split_items(std::string_view field) {
    std::vector<std::string_view> items;
    bool in_quotes = false;
    bool in_angle = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (in_quotes) {
            // Inside quotes nothing but the closing quote has a meaning, so "Doe, Jane" in quotes
            // stays one item. A quote that is never closed makes the rest of the field one item.
            continue;
        } else if (c == '<') {
            in_angle = true;
        } else if (c == '>') {
            in_angle = false;
        } else if ((c == ',' || c == ';') && !in_angle) {
            items.push_back(field.substr(start, i - start));
            start = i + 1;
        }
    }
    // The text after the last separator is pushed even when empty, so an empty field yields one
    // empty item; parse_address_list skips those.
    items.push_back(field.substr(start));
    return items;
}

std::string_view strip_quotes(std::string_view s) {
    while (s.starts_with('"')) s.remove_prefix(1);
    while (s.ends_with('"')) s.remove_suffix(1);
    return s;
}

// One trimmed, non-empty item as a mailbox, or nothing when its syntax is faulty.
std::optional<message::Mailbox> parse_item(std::string_view item) {
    std::string_view name;
    std::string_view address = item;
    // Searching for the last "<" lets a display name contain one itself.
    if (const auto lt = item.rfind('<'); lt != std::string_view::npos) {
        if (!item.ends_with('>')) return std::nullopt;
        name = text::trim(strip_quotes(text::trim(item.substr(0, lt))));
        // The item is known to end with ">", which must come after `lt`, so the length can't wrap.
        // For "Bo <a>" it is 6 - 3 - 2 = 1.
        address = text::trim(item.substr(lt + 1, item.size() - lt - 2));
    } else if (item.ends_with('>')) {
        return std::nullopt;
    }
    if (!is_valid_address(address)) return std::nullopt;
    // A name with nothing displayable left becomes an absent name rather than an empty one.
    auto safe = message::display_safe(name);
    return message::Mailbox{safe.empty() ? std::nullopt : std::optional<std::string>(std::move(safe)),
                            std::string(address)};
}

constexpr std::array<std::string_view, 6> SUBJECT_PREFIXES{"re:", "fwd:", "fw:", "aw:", "sv:", "wg:"};
constexpr std::array<std::string_view, 4> REPLY_SOURCE_FIELDS{"from", "reply_to", "to", "cc"};

// The addresses a reply has taken so far, shared by its To and Cc, and the user's own.
class Taker {
public:
    // Keeps a view, not a copy: the own addresses must outlive the Taker.
    explicit Taker(std::span<const std::string> own) : own_(own) {}

    // The user's own addresses are dropped first, then those already taken, both ignoring ASCII
    // case. The first mailbox with an address wins, along with its display name.
    void take(const message::Mailbox& m, std::vector<message::Mailbox>& into) {
        for (const auto& mine : own_)
            if (text::iequals(m.address, mine)) return;
        if (!seen_.insert(text::ascii_lower(m.address)).second) return;
        into.push_back(m);
    }

    void take_all(std::span<const message::Mailbox> list, std::vector<message::Mailbox>& into) {
        for (const auto& m : list) take(m, into);
    }

private:
    std::span<const std::string> own_;
    std::unordered_set<std::string> seen_;
};

} // namespace

bool is_valid_address(std::string_view address) {
    // The encoding check has to precede the part checks, which decode scalar by scalar.
    if (address.size() > MAX_ADDRESS_BYTES || !utf8::is_valid(address)) return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos) return false;
    // The split is at the first "@". A second one lands in the domain, where it is not an accepted
    // character, so the address is refused.
    return valid_local_part(address.substr(0, at)) && valid_domain(address.substr(at + 1));
}

std::string AddressListError::message() const {
    if (const auto* invalid = std::get_if<Invalid>(&value)) return invalid_address_text(invalid->item);
    return fmt::format("too many recipients ({}); the limit is {}", std::get<TooMany>(value).count,
                       MAX_RECIPIENTS);
}

std::string InvalidAddress::message() const {
    return invalid_address_text(address);
}

std::expected<std::vector<message::Mailbox>, AddressListError> parse_address_list(std::string_view field) {
    std::vector<message::Mailbox> out;
    std::unordered_set<std::string> seen;
    for (auto raw : split_items(field)) {
        const auto item = text::trim(raw);
        // Doubled or trailing separators, as in "a, ,b,", leave blank items that are not errors.
        if (item.empty()) continue;
        auto mailbox = parse_item(item);
        // One faulty item rejects the whole field, and the error carries that item so that the
        // user can find it.
        if (!mailbox) return std::unexpected(AddressListError{AddressListError::Invalid{std::string(item)}});
        if (seen.insert(text::ascii_lower(mailbox->address)).second) out.push_back(std::move(*mailbox));
    }
    // Counted after duplicates are gone, so repeating an address does not use up the limit.
    if (out.size() > MAX_RECIPIENTS)
        return std::unexpected(AddressListError{AddressListError::TooMany{out.size()}});
    return out;
}

std::string_view strip_prefixes(std::string_view subject) {
    auto rest = text::trim(subject);
    // Each pass removes one prefix and starts over, so stacked ones go in any order: "Re: FW: Hi"
    // becomes "FW: Hi", then "Hi", and a last pass finds nothing to remove. The result is a view
    // into `subject`.
    for (bool removed = true; removed && !rest.empty();) {
        removed = false;
        for (auto prefix : SUBJECT_PREFIXES) {
            if (!text::istarts_with(rest, prefix)) continue;
            rest = text::trim_start(rest.substr(prefix.size()));
            removed = true;
            break;
        }
    }
    return rest;
}

std::string reply_subject(std::string_view subject) {
    // Existing prefixes are stripped first, so repeated replies don't pile up "Re: Re: ". A
    // subject made of prefixes alone gives "Re: " with nothing after it.
    return fmt::format("Re: {}", strip_prefixes(subject));
}

std::string forward_subject(std::string_view subject) {
    return fmt::format("Fwd: {}", strip_prefixes(subject));
}

std::string forward_header(std::string_view sender, std::string_view date, std::string_view subject,
                           std::string_view recipients) {
    return fmt::format(
        "\n\n---------- Forwarded message ----------\nFrom: {}\nDate: {}\nSubject: {}\nTo: {}\n\n", sender,
        date, subject, recipients);
}

std::string quote_for_reply(std::string_view body, std::string_view sender, std::string_view date) {
    auto out = fmt::format("\n\nOn {}, {} wrote:\n", date, sender);
    out.reserve(out.size() + body.size() + body.size() / 16 + 2);
    while (!body.empty()) {
        const auto lf = body.find('\n');
        auto line = body.substr(0, lf);
        // A CR is dropped only as part of a CR LF break; one at the very end of a body without a
        // final LF is text and stays.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Empty lines get a bare ">" so that no trailing blank is written. Text already quoted
        // gains a level: "> hi" becomes "> > hi".
        out += line.empty() ? ">" : "> ";
        out += line;
        out += '\n';
        // A body ending in LF leaves an empty rest, so no extra quoted line follows; a last line
        // without LF still gets one in the output.
        body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
    }
    return out;
}

ThreadHeaders thread_headers(std::optional<std::string_view> message_id,
                             std::span<const std::string> references) {
    ThreadHeaders out{std::nullopt, std::vector<std::string>(references.begin(), references.end())};
    // Without an id the reply can't name its parent, but the earlier references are still handed
    // on.
    if (!message_id || message_id->empty()) return out;
    out.in_reply_to = std::string(*message_id);
    // The id goes to the end of the chain unless the chain already holds it; then its place is
    // left as it is.
    if (std::find(out.references.begin(), out.references.end(), *message_id) == out.references.end())
        out.references.emplace_back(*message_id);
    return out;
}

json::Result<ReplySource> read_json(const json::Value& v, json::Tag<ReplySource>) {
    // The indexes used below are positions in REPLY_SOURCE_FIELDS, so the two must change
    // together. The first field that can't be read ends the reading with its error.
    auto f = json::record(v, "ReplySource", REPLY_SOURCE_FIELDS);
    if (!f) return std::unexpected(f.error());
    auto from = f->optional<message::Mailbox>(0);
    if (!from) return std::unexpected(from.error());
    auto reply_to = f->or_default<std::vector<message::Mailbox>>(1, {});
    if (!reply_to) return std::unexpected(reply_to.error());
    auto to = f->or_default<std::vector<message::Mailbox>>(2, {});
    if (!to) return std::unexpected(to.error());
    auto cc = f->or_default<std::vector<message::Mailbox>>(3, {});
    if (!cc) return std::unexpected(cc.error());
    return ReplySource{std::move(*from), std::move(*reply_to), std::move(*to), std::move(*cc)};
}

ReplyRecipients reply_recipients(const ReplySource& source, std::span<const std::string> own_addresses,
                                 bool reply_all) {
    ReplyRecipients out;
    Taker taker(own_addresses);
    // A non-empty Reply-To list replaces the sender altogether; From is looked at only without
    // one.
    if (!source.reply_to.empty())
        taker.take_all(source.reply_to, out.to);
    else if (source.from)
        taker.take(*source.from, out.to);
    // To is filled before Cc, so someone who is both the sender and a listed recipient stays in
    // To.
    if (reply_all) {
        taker.take_all(source.to, out.cc);
        taker.take_all(source.cc, out.cc);
    }
    if (out.to.empty()) taker.take_all(source.to, out.to);
    return out;
}

} // namespace mail_core::compose
