// The draft record's JSON reader and writers.
#include "outbox/draft.hpp"

#include <array>
#include <string_view>

namespace tovik_mail_desktop_lib::outbox {

namespace json = mail_core::json;

namespace {

// The order is part of the format: a name's position is the index `read_json` passes to `take` and
// the value's place in the array form. Moving a name means changing both.
constexpr std::array<std::string_view, 11> FIELDS{
    "accountId",      "to",        "cc",         "bcc",         "subject",
    "bodyText",       "inReplyTo", "references", "attachments", "replyToMessageId",
    "draftMessageId",
};

// Reads field `i` into `out`; false with the error kept otherwise.
template <class T>
bool take(const json::Fields& f, std::size_t i, T& out, json::Error& error) {
    auto r = f.required<T>(i);
    if (!r) {
        error = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

// Overload resolution prefers this more specialised form for optional members, so a missing value
// reads as none there, while the form above reports it as an error.
template <class T>
bool take(const json::Fields& f, std::size_t i, std::optional<T>& out, json::Error& error) {
    auto r = f.optional<T>(i);
    if (!r) {
        error = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

} // namespace

json::Result<Draft> read_json(const json::Value& v, json::Tag<Draft>) {
    // The array form may leave the last field off; it reads as none.
    const json::Value* source = &v;
    // Declared outside the branch because `source` may point at it for the rest of the function.
    json::Value padded;
    // Ten values get a null added and count as eleven. Nine are not padded and go to
    // `json::record` as they came.
    if (v.is_array() && v.size() == FIELDS.size() - 1) {
        padded = v;
        padded.push_back(nullptr);
        source = &padded;
    }
    auto f = json::record(*source, "Draft", FIELDS, json::Shape::object_or_array);
    if (!f) return std::unexpected(f.error());
    Draft d;
    json::Error error;
    // The chain stops at the first field that fails, so `error` holds the first failure in field
    // order and the partly filled draft is dropped.
    const bool read = take(*f, 0, d.account_id, error) && take(*f, 1, d.to, error) &&
                      take(*f, 2, d.cc, error) && take(*f, 3, d.bcc, error) &&
                      take(*f, 4, d.subject, error) && take(*f, 5, d.body_text, error) &&
                      take(*f, 6, d.in_reply_to, error) && take(*f, 7, d.references, error) &&
                      take(*f, 8, d.attachments, error) && take(*f, 9, d.reply_to_message_id, error) &&
                      take(*f, 10, d.draft_message_id, error);
    if (!read) return std::unexpected(std::move(error));
    return d;
}

// The keys are spelled out a second time here and must match `FIELDS`. A required key renamed only
// here would fail to read back; an optional one would silently come back as none, since unknown
// keys are ignored.
json::Value to_json_value(const Draft& d) {
    json::Value v = json::Value::object();
    v["accountId"] = d.account_id;
    v["to"] = d.to;
    v["cc"] = d.cc;
    v["bcc"] = d.bcc;
    v["subject"] = d.subject;
    v["bodyText"] = d.body_text;
    v["inReplyTo"] = json::value(d.in_reply_to);
    v["references"] = json::value(d.references);
    v["attachments"] = json::value(d.attachments);
    v["replyToMessageId"] = json::value(d.reply_to_message_id);
    v["draftMessageId"] = json::value(d.draft_message_id);
    return v;
}

json::Value to_json_value(const DraftCheck& c) {
    json::Value v = json::Value::object();
    v["estimatedBytes"] = c.estimated_bytes;
    v["limitBytes"] = c.limit_bytes;
    return v;
}

json::Value to_json_value(const DraftSaved& s) {
    json::Value v = json::Value::object();
    v["draftMessageId"] = s.draft_message_id;
    return v;
}

} // namespace tovik_mail_desktop_lib::outbox
