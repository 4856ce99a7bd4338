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

void write_carried_lines(std::string_view previous, std::string& out) {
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
        if (!in_card) continue;
        if (std::find(MANAGED.begin(), MANAGED.end(), split->name) != MANAGED.end()) continue;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fold(line, out);
    }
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

    bool first_email = true;
    for (const auto& email : card.emails) {
        const std::string_view address = text::trim(email);
        if (address.find('@') == std::string_view::npos) continue;
        fold(std::string(first_email ? "EMAIL;TYPE=INTERNET,PREF:" : "EMAIL;TYPE=INTERNET:") +
                 escape(address),
             out);
        first_email = false;
    }
    for (const auto& phone : card.phones) {
        const std::string number = clean(phone);
        if (!number.empty()) fold("TEL:" + escape(number), out);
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
