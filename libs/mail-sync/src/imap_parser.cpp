// The IMAP response parser: one framed response into one record of imap_protocol.hpp. A cursor walks
// the frame once; literals are taken by their announced length, so their bytes are never scanned.
// Pure; calls only mail_core's ASCII helpers and the literal marker reader of mail_sync::wire.
#include <array>
#include <limits>

#include "mail_core/text.hpp"
#include "mail_sync/imap_protocol.hpp"
#include "mail_sync/wire.hpp"

namespace mail_sync::imap::protocol {
namespace {

using mail_core::text::ascii_upper;
using mail_core::text::iequals;

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the cast
    // keeps them out of the control range.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Bytes of atoms, flags and bare names. 8-bit bytes pass: a few servers send them in keywords.
constexpr bool atom_char(char c) {
    // Callers adjust this class where the grammar differs: astring and skip_value also let "]"
    // through, flag_list takes a leading backslash itself, and a tag may not hold "+". "[" and "*"
    // are accepted here.
    switch (c) {
    case ' ':
    case '(':
    case ')':
    case '{':
    case '"':
    case '\\':
    case ']':
        return false;
    default:
        return !is_control(c);
    }
}

// The name of a FETCH attribute before its section: letters, digits, "." and "-".
constexpr bool attribute_char(char c) {
    // Brackets are left out on purpose of the syntax: attribute_name reads the section behind the
    // name by its own rules.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-';
}

// The classes above as tables: every byte of a response goes through one of them.
template <bool (*Class)(char)>
constexpr std::array<bool, 256> CLASS_TABLE = [] {
    std::array<bool, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = Class(static_cast<char>(i));
    return table;
}();

bool is_atom_char(char c) {
    // The index must be unsigned, since a negative char would reach in front of the table.
    return CLASS_TABLE<atom_char>[static_cast<unsigned char>(c)];
}

bool is_attribute_char(char c) {
    return CLASS_TABLE<attribute_char>[static_cast<unsigned char>(c)];
}

// The same as predicates the cursor's loops inline.
constexpr auto digit_char = [](char c) { return is_digit(c); };
constexpr auto atom_byte = [](char c) { return is_atom_char(c); };
constexpr auto attribute_byte = [](char c) { return is_attribute_char(c); };

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day is its last day. January and February
    // therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Integer division rounds towards zero, so 399 is taken
    // off a negative year to round down: January of year 0 becomes y = -1, which gives era -1 and
    // year 399 of that era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned mp = m > 2 ? m - 3 : m + 9;
    // The days before month mp, counted from March at 0, plus the day. For 17 July mp is 4, (153 *
    // 4 + 2) / 5 is 122 (March to June), and 122 + 17 - 1 is 138.
    const unsigned doy = (153 * mp + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01. For 17 July 1996: era 4
    // gives 584388, doe is 144774, and the result is 9694.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    // `m` must be 1 to 12, as it indexes the table. A century is a leap year only when 400 divides
    // it: 2000 is one, 1900 is not.
    static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The value of `count` decimal digits at `at`; none when one is not a digit.
std::optional<unsigned> digits_at(std::string_view s, std::size_t at, std::size_t count) {
    // The caller must make sure that at + count lies within `s`, since no bound is tested here.
    // parse_internal_date does so with its length check before the first call.
    unsigned v = 0;
    for (std::size_t k = at; k < at + count; ++k) {
        if (!is_digit(s[k])) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[k] - '0');
    }
    return v;
}

// "17-Jul-1996 02:44:25 -0700" (the day may be one digit or space-padded) into Unix seconds. After
// the day every field has its fixed place.
std::optional<std::int64_t> parse_internal_date(std::string_view s) {
    if (s.starts_with(' ')) s.remove_prefix(1);
    // The second character decides the width of the day: "17-Jul" has a digit there and gives 2,
    // while "7-Jul", also after its pad is removed, has "-" and gives 1.
    const std::size_t d = s.size() > 1 && is_digit(s[1]) ? 2 : 1;
    // "-Mon-yyyy hh:mm:ss +zzzz" follows the day.
    if (s.size() != d + 24) return std::nullopt;
    const std::string_view rest = s.substr(d);
    // With the length known to be 24, these fixed positions can be read without further bounds
    // checks. Only the separators are tested here; the digits follow below.
    if (rest[0] != '-' || rest[4] != '-' || rest[9] != ' ' || rest[12] != ':' || rest[15] != ':' ||
        rest[18] != ' ' || (rest[19] != '+' && rest[19] != '-'))
        return std::nullopt;
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::array<char, 3> name{mail_core::text::ascii_lower(rest[1]),
                                   mail_core::text::ascii_lower(rest[2]),
                                   mail_core::text::ascii_lower(rest[3])};
    // 0 stands for a month name that was not found. It has to be refused before days_in_month,
    // which would otherwise index in front of its table.
    unsigned month = 0;
    for (unsigned m = 0; m < months.size() && month == 0; ++m)
        if (std::string_view(name.data(), name.size()) == months[m]) month = m + 1;
    const auto day = digits_at(s, 0, d);
    const auto year = digits_at(rest, 5, 4);
    const auto hour = digits_at(rest, 10, 2);
    const auto minute = digits_at(rest, 13, 2);
    const auto second = digits_at(rest, 16, 2);
    const auto zone_hours = digits_at(rest, 20, 2);
    const auto zone_minutes = digits_at(rest, 22, 2);
    if (month == 0 || !day || !year || !hour || !minute || !second || !zone_hours || !zone_minutes)
        return std::nullopt;
    // A second of 60 is let through for leap seconds and then counts as the first second of the
    // next minute.
    if (*day < 1 || *day > days_in_month(*year, month) || *hour > 23 || *minute > 59 || *second > 60 ||
        *zone_minutes > 59)
        return std::nullopt;
    const std::int64_t offset = (*zone_hours * 60 + *zone_minutes) * 60;
    const std::int64_t local =
        days_from_civil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    // A zone east of UTC is ahead of it, so its offset is subtracted. For "17-Jul-1996 02:44:25
    // -0700" local is 9694 * 86400 + 9865 = 837571465, and adding 25200 gives 837596665, which is
    // 09:44:25 UTC.
    return rest[19] == '+' ? local - offset : local + offset;
}

// Whether `name` is `upper` (in upper case) with its letters in either case. Servers write attribute
// names in upper case, so most bytes match at the first comparison.
bool is_name(std::string_view name, std::string_view upper) {
    if (name.size() != upper.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] != upper[i] && mail_core::text::ascii_upper(name[i]) != upper[i]) return false;
    return true;
}

// The FETCH attributes this client reads; the others are checked for syntax and dropped.
enum class Attribute { uid, size, flags, internal_date, header, body, other };

Attribute attribute_of(std::string_view name) {
    // The length picks the candidates, so a name is compared with two texts at the most. The name
    // includes its section and partial origin: "BODY[]<0>" has nine characters and ends up as
    // `other`, so a partial body is never taken for a whole one.
    switch (name.size()) {
    case 3:
        if (is_name(name, "UID")) return Attribute::uid;
        break;
    case 5:
        if (is_name(name, "FLAGS")) return Attribute::flags;
        break;
    case 6:
        if (is_name(name, "BODY[]") || is_name(name, "RFC822")) return Attribute::body;
        break;
    case 11:
        if (is_name(name, "RFC822.SIZE")) return Attribute::size;
        break;
    case 12:
        if (is_name(name, "BODY[HEADER]")) return Attribute::header;
        if (is_name(name, "INTERNALDATE")) return Attribute::internal_date;
        break;
    case 13:
        if (is_name(name, "RFC822.HEADER")) return Attribute::header;
        break;
    default:
        break;
    }
    return Attribute::other;
}

class Parser {
public:
    // Keeps only a view, so the frame must outlive the parser. The cursor is never reset, which
    // makes a parser good for one run().
    explicit Parser(std::string_view frame) : in_(frame) {}

    std::expected<Response, ParseError> run() {
        auto response = response_();
        // error_ is tested before the response, because rest_of_line can record a failure and
        // still return text.
        if (error_) return std::unexpected(ParseError{std::move(*error_)});
        if (!response) return std::unexpected(ParseError{"the server sent an unreadable response"});
        return std::move(*response);
    }

private:
    using R = std::optional<Response>;

    std::string_view in_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;

    // The first failure wins; later ones only unwind.
    bool fail(std::string_view what) {
        // The result is always false, so a bool method can write `return fail(...)`; methods that
        // return an optional call it and then return nullopt.
        if (!error_) error_ = "the server sent an unreadable response (" + std::string(what) + ")";
        return false;
    }

    bool more() const { return pos_ < in_.size(); }
    // The end of the frame reads as NUL. No caller of take() asks for NUL, so take() can't step
    // past the end.
    char peek() const { return more() ? in_[pos_] : '\0'; }

    bool at_line_end() const {
        // A CR without an LF behind it is not a line end and stays part of the text.
        return pos_ < in_.size() &&
               (in_[pos_] == '\n' || (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n'));
    }

    // Past the CR LF (or LF) at the cursor.
    void skip_line_end() { pos_ += in_[pos_] == '\r' ? std::size_t{2} : std::size_t{1}; }

    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // One blank between tokens; a few servers send two.
    bool space(std::string_view what) {
        if (!take(' ')) return fail(what);
        while (take(' ')) {}
        return true;
    }

    // The line end that closes the response: trailing blanks, CR LF (or LF), and nothing after it.
    bool finish(std::string_view what) {
        while (take(' ')) {}
        if (!at_line_end()) return fail(what);
        skip_line_end();
        if (more()) return fail("data after the end of a response");
        return true;
    }

    // The rest of the line, without its line end, which is consumed. A line cut short is an error.
    std::string_view rest_of_line() {
        // On a missing line end the text is still returned with the failure recorded, so callers
        // must look at error_ afterwards. status_end does that for status lines and continuations.
        const auto start = pos_;
        while (more() && !at_line_end()) ++pos_;
        const auto text = in_.substr(start, pos_ - start);
        if (more())
            skip_line_end();
        else
            fail("a line without its end");
        return text;
    }

    // Data this client never reads: only its lines and literals are followed to the frame's end.
    bool skip_rest() {
        for (;;) {
            // Each turn follows one line. If it ends in a marker such as "{5}", the next five
            // bytes are jumped over unread, so a line feed inside them does not end a line, and
            // the search resumes behind them. A line without a marker must be the last of the
            // frame.
            const auto lf = in_.find('\n', pos_);
            if (lf == std::string_view::npos) return fail("a line without its end");
            const auto marker = wire::literal_marker(wire::strip_line_end(in_.substr(pos_, lf + 1 - pos_)));
            pos_ = lf + 1;
            if (!marker) return more() ? fail("data after the end of a response") : true;
            // Compared with what is left instead of adding to pos_, since a huge announced length
            // could make the sum wrap.
            if (*marker > in_.size() - pos_) return fail("literal cut short");
            pos_ += static_cast<std::size_t>(*marker);
        }
    }

    template <class Accept>
    std::string_view run_of(Accept accept) {
        // The run may be empty. Callers that need at least one byte test for that themselves.
        const auto start = pos_;
        while (more() && accept(in_[pos_])) ++pos_;
        return in_.substr(start, pos_ - start);
    }

    std::optional<std::uint32_t> number(std::string_view what) {
        const auto digits = run_of(digit_char);
        if (digits.empty()) {
            fail(what);
            return std::nullopt;
        }
        std::uint64_t v = 0;
        for (const char c : digits) {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so the 64-bit value never gets near its own limit, however
            // many digits come. 4294967295 is accepted and 4294967296 refused.
            if (v > std::numeric_limits<std::uint32_t>::max()) {
                fail(what);
                return std::nullopt;
            }
        }
        return static_cast<std::uint32_t>(v);
    }

    // "{n}" or "{n+}" at a line's end, then n bytes. `binary` also accepts the "~{n}" form.
    std::optional<std::string> literal_(bool binary) {
        if (binary) take('~');
        if (!take('{')) {
            fail("expected a literal");
            return std::nullopt;
        }
        const auto digits = run_of(digit_char);
        take('+');
        // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum below can't wrap.
        // The marker must also close its line: "{5}x" is refused.
        if (digits.empty() || digits.size() > 19 || !take('}') || !at_line_end()) {
            fail("bad literal marker");
            return std::nullopt;
        }
        skip_line_end();
        std::uint64_t n = 0;
        for (const char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked before the copy, so an announced length larger than the frame allocates nothing.
        if (n > in_.size() - pos_) {
            fail("literal cut short");
            return std::nullopt;
        }
        std::string bytes(in_.substr(pos_, static_cast<std::size_t>(n)));
        pos_ += static_cast<std::size_t>(n);
        return bytes;
    }

    std::optional<std::string> quoted() {
        // The cursor must be on the opening quote; every caller has looked at it with peek() or
        // in_[pos_].
        ++pos_; // the opening quote
        std::string out;
        for (;;) {
            const auto start = pos_;
            while (more() && in_[pos_] != '"' && in_[pos_] != '\\' && in_[pos_] != '\r' && in_[pos_] != '\n')
                ++pos_;
            out.append(in_.substr(start, pos_ - start));
            if (!more() || in_[pos_] == '\r' || in_[pos_] == '\n') {
                fail("unterminated quoted string");
                return std::nullopt;
            }
            // The loop above stopped at a quote or a backslash, and this step consumes it. A quote
            // ends the string. After a backslash the next byte is added as it stands, so "a\"b"
            // yields a"b.
            if (in_[pos_++] == '"') return out;
            // A backslash can't escape a line end: the string has to close on its own line.
            if (!more() || in_[pos_] == '\r' || in_[pos_] == '\n') {
                fail("unterminated quoted string");
                return std::nullopt;
            }
            out += in_[pos_++];
        }
    }

    // A quoted string without escapes, as a view of the frame; none, with the cursor unmoved, for
    // anything else.
    std::optional<std::string_view> plain_quoted() {
        if (peek() != '"') return std::nullopt;
        std::size_t close = pos_ + 1;
        while (close < in_.size() && in_[close] != '"' && in_[close] != '\\' && in_[close] != '\r' &&
               in_[close] != '\n')
            ++close;
        // An escape or a missing closing quote gives none with pos_ untouched, so the caller can
        // read the same bytes again with nstring(), which handles escapes and reports the error.
        if (close == in_.size() || in_[close] != '"') return std::nullopt;
        const auto text = in_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return text;
    }

    std::optional<std::string> string_() {
        if (peek() == '"') return quoted();
        return literal_(false);
    }

    bool is_nil() const {
        // The byte after NIL must not continue an atom, otherwise a word such as "NILS" would be
        // cut in two.
        return in_.size() - pos_ >= 3 && iequals(in_.substr(pos_, 3), "NIL") &&
               (pos_ + 3 == in_.size() || !is_atom_char(in_[pos_ + 3]));
    }

    // A string, or NIL (the outer optional is the parse result, the inner one NIL).
    std::optional<std::optional<std::string>> nstring() {
        if (is_nil()) {
            pos_ += 3;
            return std::optional<std::string>{};
        }
        auto s = string_();
        if (!s) return std::nullopt;
        return std::optional<std::string>{std::move(*s)};
    }

    // An atom-like name (also "]", which mailbox names may hold), a quoted string or a literal.
    std::optional<std::string> astring() {
        // NIL has no special meaning here: a mailbox with that name comes back as ordinary text.
        if (peek() == '"' || peek() == '{') return string_();
        const auto start = pos_;
        while (more() && (is_atom_char(in_[pos_]) || in_[pos_] == ']')) ++pos_;
        if (pos_ == start) {
            fail("expected a name");
            return std::nullopt;
        }
        return std::string(in_.substr(start, pos_ - start));
    }

    // "(" names ")" where a name is an atom with an optional leading backslash, or "\*".
    std::optional<std::vector<std::string>> flag_list(std::string_view what) {
        if (!take('(')) {
            fail(what);
            return std::nullopt;
        }
        std::vector<std::string> names;
        while (take(' ')) {}
        while (!take(')')) {
            // Names need a blank between them, but none is required before the first. A second
            // name that touches the first, as in "(\Seen\Answered)", is refused.
            if (!names.empty() && !space(what)) return std::nullopt;
            if (take(')')) break; // a blank before the closing parenthesis
            const auto start = pos_;
            take('\\');
            if (!take('*')) run_of(atom_byte);
            // Refuses an empty name and a lone backslash. It also guarantees that each turn moves
            // the cursor, so the loop ends on any input.
            if (pos_ == start || (pos_ == start + 1 && in_[start] == '\\')) {
                fail(what);
                return std::nullopt;
            }
            // Tested before the name is added, so a list of exactly MAX_NAMES names passes and one
            // more fails.
            if (names.size() == MAX_NAMES) {
                fail("too many names in a list");
                return std::nullopt;
            }
            names.emplace_back(in_.substr(start, pos_ - start));
        }
        return names;
    }

    // Any one value: atom, number, NIL, string, literal (also "~{n}") or list, nested at most
    // MAX_DEPTH deep. Walked without recursion.
    bool skip_value() {
        // Counts the open lists in place of a call stack, so deep nesting costs a counter and not
        // stack space.
        std::size_t depth = 0;
        for (;;) {
            if (peek() == '(') {
                if (++depth > MAX_DEPTH) return fail("lists nested too deep");
                ++pos_;
                while (take(' ')) {}
                // A list with content goes back to read its first value. An empty one is already
                // complete, so its depth is undone and it falls through as a finished value.
                if (!take(')')) continue;
                --depth;
            } else if (peek() == '"') {
                if (!quoted()) return false;
            } else if (peek() == '{' || (peek() == '~' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '{')) {
                if (!literal_(true)) return false;
            } else {
                const auto start = pos_;
                while (more() && (is_atom_char(in_[pos_]) || in_[pos_] == '\\' || in_[pos_] == ']')) ++pos_;
                if (pos_ == start) return fail("expected a value");
            }
            // After a value: more values of the open list, or its end.
            for (;;) {
                // Closes as many lists as end here. In "(a (b c))" the first ")" after c takes the
                // depth from 2 to 1 and the second to 0, which completes the value. Blanks after a
                // value at depth 0 are left for the caller.
                if (depth == 0) return true;
                const bool blank = take(' ');
                while (take(' ')) {}
                if (take(')')) {
                    --depth;
                    continue;
                }
                // A further value needs a blank before it, so "(a(b))" is refused.
                if (!blank) return fail("expected a blank or the end of a list");
                break;
            }
        }
    }

    StatusText status_text(Status status) {
        StatusText out{status, std::nullopt, {}};
        // Without a blank after the status word, what remains of the line becomes the text and no
        // code is looked for.
        if (!take(' ')) {
            out.text = std::string(rest_of_line());
            return out;
        }
        out.text = std::string(rest_of_line());
        const std::string_view text = out.text;
        if (text.starts_with('[')) {
            // The first "]" ends the code. "[UIDVALIDITY 3857529045] UIDs valid" gives the name
            // UIDVALIDITY and the arguments 3857529045, while the text keeps the bracketed part.
            // The name is put in upper case because users such as ImapConnection::select compare
            // it exactly. Without a "]" there is just text.
            const auto close = text.find(']');
            if (close != std::string_view::npos) {
                const auto inside = text.substr(1, close - 1);
                const auto blank = inside.find(' ');
                out.code = Code{ascii_upper(inside.substr(0, blank)),
                                blank == std::string_view::npos ? std::string()
                                                                : std::string(inside.substr(blank + 1))};
            }
        }
        return out;
    }

    std::optional<Status> status_word(std::string_view word) const {
        static constexpr std::array<std::pair<std::string_view, Status>, 5> words{
            {{"OK", Status::ok},
             {"NO", Status::no},
             {"BAD", Status::bad},
             {"PREAUTH", Status::preauth},
             {"BYE", Status::bye}}};
        for (const auto& [name, status] : words)
            if (iequals(word, name)) return status;
        return std::nullopt;
    }

    // A status text ends its frame: a text ending in a literal marker swallowed more than the line.
    R status_end(Response r) {
        if (error_) return std::nullopt;
        if (more()) {
            fail("data after a status response");
            return std::nullopt;
        }
        return r;
    }

    R response_() {
        // The first byte decides the kind of response: "+" a continuation request, "*" untagged
        // data, anything else a tag. This is why "+" is kept out of the tag below.
        if (take('+')) {
            take(' ');
            Continuation c{std::string(rest_of_line())};
            return status_end(std::move(c));
        }
        if (take('*')) {
            if (!space("expected a blank after *")) return std::nullopt;
            return untagged();
        }
        const auto tag = run_of([](char c) { return is_atom_char(c) && c != '+'; });
        if (tag.empty()) {
            fail("expected a tag");
            return std::nullopt;
        }
        if (!space("expected a blank after the tag")) return std::nullopt;
        const auto word = run_of(atom_byte);
        const auto status = status_word(word);
        // PREAUTH and BYE are valid only in untagged responses, so behind a tag they are an error.
        if (!status || *status == Status::preauth || *status == Status::bye) {
            fail("expected OK, NO or BAD after the tag");
            return std::nullopt;
        }
        Tagged t{std::string(tag), status_text(*status)};
        return status_end(std::move(t));
    }

    R untagged() {
        // A leading number belongs to message data: a sequence number for FETCH and EXPUNGE, a
        // total for EXISTS and RECENT.
        if (is_digit(peek())) {
            const auto n = number("bad message number");
            if (!n || !space("expected a blank after a number")) return std::nullopt;
            const auto word = run_of(atom_byte);
            if (iequals(word, "FETCH")) return fetch(*n);
            static constexpr std::array<std::pair<std::string_view, Count::Kind>, 3> counts{
                {{"EXISTS", Count::Kind::exists},
                 {"RECENT", Count::Kind::recent},
                 {"EXPUNGE", Count::Kind::expunge}}};
            for (const auto& [name, kind] : counts)
                if (iequals(word, name)) {
                    if (!finish("data after a message count")) return std::nullopt;
                    return Count{kind, *n};
                }
            if (word.empty()) {
                fail("expected a name after a number");
                return std::nullopt;
            }
            // An unknown name after a number is no error. The data is followed to its end and only
            // the name is kept; the number is dropped.
            if (!skip_rest()) return std::nullopt;
            return OtherData{ascii_upper(word)};
        }
        const auto word = run_of(atom_byte);
        if (word.empty()) {
            fail("expected a response name");
            return std::nullopt;
        }
        // Status words are tried before the data names, and here all five are valid.
        if (const auto status = status_word(word)) return status_end(Untagged{status_text(*status)});
        const auto name = ascii_upper(word);
        if (name == "CAPABILITY") return capability();
        if (name == "LIST") return list();
        if (name == "FLAGS") {
            if (!space("expected a blank after FLAGS")) return std::nullopt;
            auto flags = flag_list("bad FLAGS list");
            if (!flags || !finish("data after FLAGS")) return std::nullopt;
            return MailboxFlags{std::move(*flags)};
        }
        if (name == "SEARCH") return search();
        // Data the client has no record for is passed over, literals included, so a server
        // extension does not break the connection's parsing.
        if (!skip_rest()) return std::nullopt;
        return OtherData{name};
    }

    R capability() {
        Capabilities out;
        for (;;) {
            while (take(' ')) {}
            if (at_line_end()) break;
            // Wider than an atom: everything except blanks and control characters passes. At a
            // frame that ends without a line end the run is empty, which turns into an error and
            // ends the loop.
            const auto atom = run_of([](char c) { return c != ' ' && !is_control(c); });
            if (atom.empty()) {
                fail("bad capability");
                return std::nullopt;
            }
            if (out.names.size() == MAX_NAMES) {
                fail("too many names in a list");
                return std::nullopt;
            }
            out.names.emplace_back(atom);
        }
        if (!finish("data after CAPABILITY")) return std::nullopt;
        return out;
    }

    R list() {
        ListEntry entry;
        if (!space("expected a blank after LIST")) return std::nullopt;
        auto attributes = flag_list("bad LIST attributes");
        if (!attributes || !space("expected a blank after the LIST attributes")) return std::nullopt;
        entry.attributes = std::move(*attributes);
        // NIL is a valid delimiter and means the folder has no hierarchy, so the inner optional is
        // stored as it is.
        auto delimiter = nstring();
        if (!delimiter || !space("expected a blank after the LIST delimiter")) return std::nullopt;
        entry.delimiter = std::move(*delimiter);
        auto name = astring();
        if (!name) return std::nullopt;
        entry.name = std::move(*name);
        // Extended LIST data ("(CHILDINFO ...)") may follow; this client does not ask for it.
        while (peek() == ' ') {
            while (take(' ')) {}
            if (at_line_end()) break;
            if (!skip_value()) return std::nullopt;
        }
        if (!finish("data after a LIST entry")) return std::nullopt;
        return entry;
    }

    R search() {
        // A search without hits is a bare "* SEARCH" and gives an empty list, not an error.
        SearchResult out;
        for (;;) {
            while (take(' ')) {}
            if (at_line_end()) break;
            if (peek() == '(') { // "(MODSEQ n)" of CONDSTORE
                if (!skip_value()) return std::nullopt;
                continue;
            }
            const auto n = number("bad number in SEARCH");
            if (!n) return std::nullopt;
            out.numbers.push_back(*n);
            // A number must be followed by a blank or the line end, so "12x" is refused instead of
            // being read as 12.
            if (!at_line_end() && peek() != ' ') {
                fail("bad number in SEARCH");
                return std::nullopt;
            }
        }
        if (!finish("data after SEARCH")) return std::nullopt;
        return out;
    }

    // "BODY[HEADER]<0>": the name, its section in brackets and the partial origin, as one text.
    std::optional<std::string_view> attribute_name() {
        const auto start = pos_;
        run_of(attribute_byte);
        if (pos_ == start) {
            fail("expected a FETCH attribute");
            return std::nullopt;
        }
        if (take('[')) {
            // A section may hold blanks, parentheses and quoted header names, so it is read up to
            // its "]" as a whole. Quoted strings are stepped over, because a "]" inside one does
            // not close the section.
            while (more() && in_[pos_] != ']' && !at_line_end()) {
                if (in_[pos_] == '"') {
                    if (!quoted()) return std::nullopt;
                } else {
                    ++pos_;
                }
            }
            if (!take(']')) {
                fail("unterminated section");
                return std::nullopt;
            }
            // The origin of a partial fetch, as in "<0>", becomes part of the name. Its digits are
            // not evaluated.
            if (take('<')) {
                run_of(digit_char);
                if (!take('>')) {
                    fail("bad partial origin");
                    return std::nullopt;
                }
            }
        }
        return in_.substr(start, pos_ - start);
    }

    // Reads one name and its value and must leave the cursor right behind the value, where fetch()
    // expects a blank or ")". An attribute that comes twice overwrites its earlier value.
    bool fetch_attribute(FetchItem& item) {
        const auto attribute = attribute_name();
        if (!attribute || !space("expected a blank after a FETCH attribute")) return false;
        const auto kind = attribute_of(*attribute);
        switch (kind) {
        case Attribute::uid:
            item.uid = number("bad UID");
            return item.uid.has_value();
        case Attribute::size:
            item.size = number("bad RFC822.SIZE");
            return item.size.has_value();
        case Attribute::flags:
            item.flags = flag_list("bad FLAGS");
            return item.flags.has_value();
        case Attribute::internal_date: {
            // The usual date is a plain quoted string, read here without a copy. A date that can't
            // be understood leaves internal_date empty but keeps the rest of the message's data;
            // only broken syntax fails the response.
            if (const auto plain = plain_quoted()) {
                item.internal_date = parse_internal_date(*plain);
                return true;
            }
            auto date = nstring();
            if (!date) return false;
            item.internal_date = *date ? parse_internal_date(**date) : std::nullopt;
            return true;
        }
        case Attribute::header:
        case Attribute::body: {
            // NIL is accepted and leaves the field empty, which differs from a string of length
            // zero.
            auto bytes = nstring();
            if (!bytes) return false;
            (kind == Attribute::header ? item.header : item.body) = std::move(*bytes);
            return true;
        }
        case Attribute::other:
            break;
        }
        // The value of an attribute that is not read must still be walked, or the next name could
        // not be found.
        return skip_value();
    }

    R fetch(std::uint32_t sequence) {
        FetchItem item;
        item.sequence = sequence;
        // fail() keeps the first message, so when the blank is missing that is what gets reported,
        // and the call below changes nothing.
        if (!space("expected a blank after FETCH") || !take('(')) {
            fail("expected ( after FETCH");
            return std::nullopt;
        }
        while (take(' ')) {}
        bool first = true;
        // Attributes may come in any order, and "()" is accepted with just the sequence number
        // set. The second take(')') allows blanks before the closing parenthesis.
        while (!take(')')) {
            if (!first && !space("expected a blank between FETCH attributes")) return std::nullopt;
            if (take(')')) break;
            if (!fetch_attribute(item)) return std::nullopt;
            first = false;
        }
        if (!finish("data after FETCH")) return std::nullopt;
        return item;
    }
};

} // namespace

std::expected<Response, ParseError> parse_response(std::string_view frame) {
    return Parser(frame).run();
}

std::string_view status_name(Status s) {
    switch (s) {
    case Status::ok:
        return "OK";
    case Status::no:
        return "NO";
    case Status::bad:
        return "BAD";
    case Status::preauth:
        return "PREAUTH";
    case Status::bye:
        return "BYE";
    }
    // Reached only by a value that is none of the enumerators; it keeps the function from running
    // off its end without a result.
    return "OK";
}

} // namespace mail_sync::imap::protocol
