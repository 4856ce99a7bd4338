// Contact cards: reading the first vCard of a text into a ContactCard, writing a vCard 3.0 text that
// carries over the lines of the previous server text the record does not manage, and the card's JSON
// form. Uses the content-line functions, the text helpers and the JSON layer.
#include "mail_core/vcard.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "mail_core/text.hpp"
#include "mail_core/utf8.hpp"

namespace mail_core::vcard {
namespace {

constexpr std::string_view PRODID_LINE = "PRODID:-//Tovik Digital//Tovik Mail//EN";

// Properties the record writes itself; a previous text's lines with these names are not carried over.
constexpr std::array<std::string_view, 13> MANAGED{
    "BEGIN", "END", "VERSION", "PRODID", "REV", "UID", "FN", "N", "EMAIL", "TEL", "ORG", "TITLE", "NOTE"};

constexpr std::array<std::string_view, 7> CARD_FIELDS{"uid",          "name",  "emails", "phones",
                                                      "organization", "title", "notes"};

bool is_vcard(std::string_view value) {
    return text::iequals(text::trim(value), "vcard");
}

std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

// The name N gives: prefix, given, additional, family, suffix, the empty ones left out.
std::string name_from_n(std::string_view raw) {
    const auto parts = components(raw);
    std::string out;
    for (const std::size_t i : {3U, 1U, 2U, 0U, 4U}) {
        if (i >= parts.size() || parts[i].empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(parts[i]);
    }
    return out;
}

// What the card's lines collect while they are read.
class Reader {
public:
    void take(const SplitLine& line) {
        const std::string_view name = line.name;
        if (name == "UID") {
            card_.uid = text::trim(unescape(line.value));
        } else if (name == "FN") {
            formatted_ = clean(unescape(line.value));
        } else if (name == "N") {
            from_n_ = name_from_n(line.value);
        } else if (name == "EMAIL") {
            add_email(line);
        } else if (name == "TEL") {
            add_phone(line.value);
        } else if (name == "ORG") {
            card_.organization = components(line.value).front();
        } else if (name == "TITLE") {
            card_.title = clean(unescape(line.value));
        } else if (name == "NOTE") {
            card_.notes = text::trim(unescape(line.value));
        }
    }

    std::optional<ContactCard> finish() && {
        card_.name = formatted_.empty() ? clean(from_n_) : std::move(formatted_);
        // Preferred addresses were collected in order of appearance; each one went to the front.
        std::vector<std::string> emails(std::make_move_iterator(preferred_.rbegin()),
                                        std::make_move_iterator(preferred_.rend()));
        emails.insert(emails.end(), std::make_move_iterator(others_.begin()),
                      std::make_move_iterator(others_.end()));
        card_.emails = std::move(emails);
        if (card_.name.empty() && card_.emails.empty() && card_.phones.empty()) return std::nullopt;
        return std::move(card_);
    }

private:
    void add_email(const SplitLine& line) {
        const std::string value = unescape(line.value);
        const std::string address(strip_repeated(text::trim(value), "mailto:"));
        if (address.find('@') == std::string::npos) return;
        if (!seen_emails_.insert(text::ascii_lower(address)).second) return;
        if (text::ascii_upper(line.params).find("PREF") != std::string::npos)
            preferred_.push_back(address);
        else
            others_.push_back(address);
    }

    void add_phone(std::string_view raw) {
        const std::string value = unescape(raw);
        std::string number = clean(strip_repeated(value, "tel:"));
        if (number.empty() || !seen_phones_.insert(number).second) return;
        card_.phones.push_back(std::move(number));
    }

    ContactCard card_;
    std::string formatted_;
    std::string from_n_;
    std::vector<std::string> preferred_;
    std::vector<std::string> others_;
    // Sets keep a card with thousands of addresses linear to read.
    std::unordered_set<std::string> seen_emails_;
    std::unordered_set<std::string> seen_phones_;
};

std::string display_name(const ContactCard& card) {
    std::string name = clean(card.name);
    if (name.empty() && !card.emails.empty()) name = card.emails.front();
    return name;
}

// An EMAIL or TEL line of the previous text: what the value is compared by, and the line's group
// prefix ("item1.", labels of other programs hang on it) and parameters (TYPE=work, cell, home...),
// which the record has no field for.
struct ValueLine {
    std::string key;
    std::string group;
    std::string params;
    bool used = false;
};

struct PreviousValues {
    std::vector<ValueLine> emails;
    std::vector<ValueLine> phones;
};

// The comparison forms of a value, as the reader takes it: an address without "mailto:" in any
// letter case, a number without "tel:" and with its blanks collapsed.
std::string email_key(std::string_view address) {
    return text::ascii_lower(strip_repeated(text::trim(address), "mailto:"));
}
std::string phone_key(std::string_view number) {
    return clean(strip_repeated(number, "tel:"));
}

// The group prefix of a raw line, with its dot: the name part up to its last dot.
std::string group_of(std::string_view line) {
    const auto end = line.find_first_of(";:");
    const std::string_view name = line.substr(0, end);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(text::trim(name.substr(0, dot + 1)));
}

// The card's lines of `previous`, for each that passes `take`.
template <class F>
void each_card_line(std::string_view previous, F take) {
    const std::string unfolded = unfold(previous);
    bool in_card = false;
    for (std::string_view line : lines(unfolded)) {
        const auto split = split_line(line);
        if (!split) continue;
        if (split->name == "END" && is_vcard(split->value)) break;
        if (split->name == "BEGIN") {
            if (is_vcard(split->value)) in_card = true;
            continue;
        }
        if (in_card) take(line, *split);
    }
}

PreviousValues previous_values(std::optional<std::string_view> previous) {
    PreviousValues out;
    if (!previous) return out;
    each_card_line(*previous, [&](std::string_view line, const SplitLine& split) {
        if (split.name == "EMAIL")
            out.emails.push_back(
                {email_key(unescape(split.value)), group_of(line), std::string(split.params), false});
        else if (split.name == "TEL")
            out.phones.push_back(
                {phone_key(unescape(split.value)), group_of(line), std::string(split.params), false});
    });
    return out;
}

// The previous line of the value at `index`: the one with the same value, else (an edited value)
// the one at the same position when its own value is gone from the card. Each line serves once.
const ValueLine* carried_for(std::vector<ValueLine>& previous, const std::vector<std::string>& keys,
                             std::size_t index) {
    for (auto& p : previous)
        if (!p.used && p.key == keys[index]) {
            p.used = true;
            return &p;
        }
    if (index < previous.size()) {
        auto& same_place = previous[index];
        const bool kept = std::find(keys.begin(), keys.end(), same_place.key) != keys.end();
        if (!same_place.used && !kept) {
            same_place.used = true;
            return &same_place;
        }
    }
    return nullptr;
}

// The parameters split at semicolons outside double quotes.
std::vector<std::string_view> parameters(std::string_view params) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= params.size(); ++i) {
        if (i < params.size() && params[i] == '"') quoted = !quoted;
        if (i == params.size() || (params[i] == ';' && !quoted)) {
            if (i > start) out.push_back(params.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The parameters without a VALUE one (the record writes plain text, never a "tel:" URI) and, when
// `pref` is false, without any preference mark (a PREF type, a PREF parameter of any value).
std::string carried_params(std::string_view params, bool pref) {
    std::string out;
    for (const auto param : parameters(params)) {
        const auto eq = param.find('=');
        const std::string_view name = text::trim(param.substr(0, eq));
        if (text::iequals(name, "VALUE")) continue;
        if (pref) {
            if (!out.empty()) out.push_back(';');
            out.append(param);
            continue;
        }
        if (text::iequals(name, "PREF")) continue;
        std::string kept(param);
        if (eq != std::string_view::npos && text::iequals(name, "TYPE")) {
            kept = std::string(param.substr(0, eq + 1));
            bool any = false;
            std::string_view rest = param.substr(eq + 1);
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view type = rest.substr(0, comma);
                if (!text::iequals(text::trim(type), "PREF")) {
                    if (any) kept.push_back(',');
                    kept.append(type);
                    any = true;
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (!any) continue;
        }
        if (!out.empty()) out.push_back(';');
        out += kept;
    }
    return out;
}

// The parameters of an e-mail line: the carried ones with the preference set on the first address
// only, since the reader takes any "PREF" as preferred; the record's own without any.
std::string email_params(const ValueLine* carried, bool first) {
    const std::string_view own = first ? "TYPE=INTERNET,PREF" : "TYPE=INTERNET";
    if (carried == nullptr) return std::string(own);
    std::string params = carried_params(carried->params, false);
    if (text::ascii_upper(params).find("PREF") != std::string::npos || params.empty())
        return std::string(own);
    if (!first) return params;
    auto list = parameters(params);
    std::string out;
    bool marked = false;
    for (const auto param : list) {
        if (!out.empty()) out.push_back(';');
        out.append(param);
        const auto eq = param.find('=');
        if (!marked && eq != std::string_view::npos &&
            text::iequals(text::trim(param.substr(0, eq)), "TYPE")) {
            out += ",PREF";
            marked = true;
        }
    }
    if (!marked) out += ";TYPE=PREF";
    return out;
}

void write_carried_lines(std::string_view previous, std::string& out) {
    each_card_line(previous, [&](std::string_view line, const SplitLine& split) {
        if (std::find(MANAGED.begin(), MANAGED.end(), split.name) != MANAGED.end()) return;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fold(line, out);
    });
}

} // namespace

std::vector<std::string> components(std::string_view raw) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == ';') {
            parts.emplace_back();
        } else if (raw[i] == '\\') {
            if (i + 1 == raw.size()) break;
            parts.back().push_back(raw[i]);
            parts.back().push_back(raw[++i]);
        } else {
            parts.back().push_back(raw[i]);
        }
    }
    for (auto& part : parts) part = std::string(text::trim(unescape(part)));
    return parts;
}

std::string clean(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    bool gap = false;
    for (std::size_t i = 0; i < input.size();) {
        const auto d = utf8::decode_at(input, i);
        if (d.valid && text::is_white_space(d.scalar)) {
            gap = true;
        } else {
            if (gap && !out.empty()) out.push_back(' ');
            gap = false;
            out.append(input.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

std::optional<ContactCard> parse(std::string_view text) {
    if (text.size() > MAX_CARD_BYTES) return std::nullopt;
    const std::string unfolded = unfold(text);
    Reader reader;
    bool in_card = false;
    for (const std::string_view line : lines(unfolded)) {
        const auto split = split_line(line);
        if (!split) continue;
        // Only the first card counts: its END ends the reading, even an END met before any BEGIN.
        if (split->name == "END" && is_vcard(split->value)) break;
        if (split->name == "BEGIN" && is_vcard(split->value)) {
            in_card = true;
            continue;
        }
        if (in_card) reader.take(*split);
    }
    return std::move(reader).finish();
}

std::string write(const ContactCard& card, std::optional<std::string_view> previous) {
    std::string out;
    fold("BEGIN:VCARD", out);
    fold("VERSION:3.0", out);
    fold(PRODID_LINE, out);
    fold("UID:" + escape(card.uid), out);

    const std::string display = display_name(card);
    fold("FN:" + escape(display), out);
    std::string_view family;
    std::string_view given = display;
    if (const auto blank = display.rfind(' ');
        blank != std::string::npos && display.find('@') == std::string::npos) {
        family = std::string_view(display).substr(blank + 1);
        given = std::string_view(display).substr(0, blank);
    }
    fold("N:" + escape(family) + ";" + escape(given) + ";;;", out);

    // The labels of every value kept, and of an edited one, stay as the previous text had them.
    auto before = previous_values(previous);
    std::vector<std::string> email_keys;
    for (const auto& email : card.emails) email_keys.push_back(email_key(email));
    bool first_email = true;
    for (std::size_t i = 0; i < card.emails.size(); ++i) {
        const std::string_view address = text::trim(card.emails[i]);
        if (address.find('@') == std::string_view::npos) continue;
        const auto* carried = carried_for(before.emails, email_keys, i);
        const std::string group = carried != nullptr ? carried->group : std::string();
        fold(group + "EMAIL;" + email_params(carried, first_email) + ":" + escape(address), out);
        first_email = false;
    }
    std::vector<std::string> phone_keys;
    for (const auto& phone : card.phones) phone_keys.push_back(phone_key(phone));
    for (std::size_t i = 0; i < card.phones.size(); ++i) {
        const std::string number = clean(card.phones[i]);
        if (number.empty()) continue;
        const auto* carried = carried_for(before.phones, phone_keys, i);
        const std::string group = carried != nullptr ? carried->group : std::string();
        const std::string params = carried != nullptr ? carried_params(carried->params, true) : std::string();
        fold(group + (params.empty() ? "TEL:" : "TEL;" + params + ":") + escape(number), out);
    }
    for (const auto& [name, value] :
         {std::pair<std::string_view, const std::string&>{"ORG", card.organization},
          {"TITLE", card.title},
          {"NOTE", card.notes}}) {
        const std::string_view trimmed = text::trim(value);
        if (!trimmed.empty()) fold(std::string(name) + ":" + escape(trimmed), out);
    }
    if (previous) write_carried_lines(*previous, out);
    fold("END:VCARD", out);
    return out;
}

json::Result<ContactCard> read_json(const json::Value& v, json::Tag<ContactCard>) {
    auto f = json::record(v, "ContactCard", CARD_FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    auto uid = f->required<std::string>(0);
    if (!uid) return std::unexpected(uid.error());
    auto name = f->required<std::string>(1);
    if (!name) return std::unexpected(name.error());
    auto emails = f->required<std::vector<std::string>>(2);
    if (!emails) return std::unexpected(emails.error());
    auto phones = f->required<std::vector<std::string>>(3);
    if (!phones) return std::unexpected(phones.error());
    auto organization = f->required<std::string>(4);
    if (!organization) return std::unexpected(organization.error());
    auto title = f->required<std::string>(5);
    if (!title) return std::unexpected(title.error());
    auto notes = f->required<std::string>(6);
    if (!notes) return std::unexpected(notes.error());
    return ContactCard{std::move(*uid),          std::move(*name),  std::move(*emails), std::move(*phones),
                       std::move(*organization), std::move(*title), std::move(*notes)};
}

json::Value to_json_value(const ContactCard& card) {
    json::Value v = json::Value::object();
    v["uid"] = card.uid;
    v["name"] = card.name;
    v["emails"] = json::value(card.emails);
    v["phones"] = json::value(card.phones);
    v["organization"] = card.organization;
    v["title"] = card.title;
    v["notes"] = card.notes;
    return v;
}

} // namespace mail_core::vcard
