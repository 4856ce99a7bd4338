// The JSON parser (a SAX builder that keeps duplicate keys so readers can refuse them and caps
// nesting), the compact writer, and the shared error texts.
#include "mail_core/json.hpp"

#include <fmt/format.h>

namespace mail_core::json {
namespace {

// Builds the value tree from the parser's events. Scalars go through put(), containers through
// open() and close(), and all of them land in place(). Returning false from an event stops the
// parse.
class Builder : public nlohmann::json_sax<Value> {
public:
    explicit Builder(Value& root) : root_(root) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(number_integer_t n) override { return put(Value(n)); }
    bool number_unsigned(number_unsigned_t n) override { return put(Value(n)); }
    bool number_float(number_float_t n, const string_t&) override { return put(Value(n)); }
    bool string(string_t& s) override { return put(Value(std::move(s))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    // Held until the member's value arrives. place() uses it up as soon as a nested container
    // opens, so the inner keys can overwrite it.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool start_object(std::size_t) override { return open(Value::object()); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Reports only the byte position and leaves out the library's own wording.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        return fail(fmt::format("invalid JSON at byte {}", position));
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // Keeps the first error, so a later failure cannot hide the cause.
    bool fail(std::string text) {
        if (!error_) error_ = std::move(text);
        return false;
    }

    // Places a value in the current container and returns where it now lives.
    Value* place(Value v) {
        // An empty stack means this is the document's top-level value.
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        // Appending to the ordered map's vector directly keeps a repeated key as a second entry.
        auto& entries = static_cast<Value::object_t::Container&>(*top->get_ptr<Value::object_t*>());
        // The key is moved out here, which relies on the parser sending key() before every object
        // member.
        entries.emplace_back(std::move(key_), std::move(v));
        return &entries.back().second;
    }

    bool put(Value v) {
        place(std::move(v));
        return true;
    }

    bool open(Value v) {
        // Tested before the push, so exactly MAX_DEPTH open containers are accepted and the next
        // one fails. An empty container counts as a level too.
        if (stack_.size() >= MAX_DEPTH)
            return fail(fmt::format("JSON nested deeper than {} levels", MAX_DEPTH));
        // The container is placed in its parent while still empty and is then filled through the
        // stored pointer.
        stack_.push_back(place(std::move(v)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Value& root_;
    // The open containers, outermost first. The pointers stay valid because only the innermost
    // container grows: a parent's vector, whose reallocation would move its children, gets no new
    // element until the child is closed.
    std::vector<Value*> stack_;
    std::string key_;
    std::optional<std::string> error_;
};

} // namespace

// Failures come back as an Error, whether the builder refused an event or the library threw; a
// partly built root is discarded.
Result<Value> parse(std::string_view text) {
    Value root;
    Builder builder(root);
    bool ok = false;
    try {
        // The final true makes the parser refuse anything but whitespace after the top-level
        // value.
        ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                              true);
    } catch (const std::exception& e) {
        return std::unexpected(Error{fmt::format("invalid JSON: {}", e.what())});
    }
    if (!ok) return std::unexpected(Error{builder.error().value_or("invalid JSON")});
    return root;
}

std::string write(const Value& v) {
    try {
        // Indent -1 gives one line without extra spaces, false leaves non-ASCII characters
        // unescaped, and the replace handler puts U+FFFD in place of invalid UTF-8 where the
        // default would throw.
        return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only reachable for values nested deeper than the writer's stack allows; never for our records.
        return "null";
    }
}

// Scalars show their value, containers only their kind, so an error text does not carry a whole
// array or object.
std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
        return fmt::format("floating point `{}`", v.get<double>());
    case Value::value_t::string:
        // Goes through write(), so the text appears in double quotes with its special characters
        // escaped.
        return fmt::format("string {}", write(v));
    case Value::value_t::array:
        return "sequence";
    case Value::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// For the number 5 and "a string" the text is: invalid type: integer `5`, expected a string.
Error invalid_type(const Value& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

Error invalid_value(const Value& v, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe(v), expected)};
}

Error custom(std::string text) {
    return Error{std::move(text)};
}

// The index must be within the field names; it is not checked here.
Error Fields::missing(std::size_t i) const {
    return Error{fmt::format("missing field `{}`", names_[i])};
}

// With a and b expected and x given: unknown variant `x`, expected one of `a`, `b`. A single
// choice drops "one of", and an empty list gets its own sentence.
Error unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
    std::string list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) list += ", ";
        list += fmt::format("`{}`", expected[i]);
    }
    if (expected.empty()) return Error{fmt::format("unknown variant `{}`, there are no variants", got)};
    return Error{
        fmt::format("unknown variant `{}`, expected {}{}", got, expected.size() == 1 ? "" : "one of ", list)};
}

// Matches a value to the field list without copying: the result points into v, so v must outlive
// it and stay unchanged. Keys that are not in the list are ignored.
Result<Fields> record(const Value& v, std::string_view name, std::span<const std::string_view> fields,
                      Shape shape) {
    // A slot left null means the field was absent; an explicit JSON null fills its slot with a
    // pointer to a null value.
    std::vector<const Value*> values(fields.size(), nullptr);
    if (v.is_object()) {
        // Iterate the stored entries, duplicates included (see the parser).
        for (const auto& [key, item] : *v.get_ptr<const Value::object_t*>()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i]) continue;
                // A filled slot means the key came before, so {"a":1,"a":2} is refused when a is a
                // listed field.
                if (values[i] != nullptr)
                    return std::unexpected(Error{fmt::format("duplicate field `{}`", key)});
                values[i] = &item;
                break;
            }
        }
        return Fields(name, fields, std::move(values));
    }
    // The array form is positional: element i belongs to field i, so the length must match exactly
    // and no field can be left out.
    if (v.is_array() && shape == Shape::object_or_array) {
        if (v.size() != fields.size())
            return std::unexpected(Error{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                     v.size(), name, fields.size())});
        for (std::size_t i = 0; i < fields.size(); ++i) values[i] = &v[i];
        return Fields(name, fields, std::move(values));
    }
    return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
}

} // namespace mail_core::json
