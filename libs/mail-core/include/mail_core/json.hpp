// The one JSON layer of the program, over nlohmann-json. Everything stored or exchanged as JSON goes
// through it, so all records agree on the rules:
//   - `write` emits compact JSON with object keys in insertion order (a record's field order) and
//     replaces ill-formed UTF-8 instead of failing;
//   - `parse` reads strict JSON; a key given twice is kept in place so that record readers can refuse it;
//   - `read<T>` / `value(t)` convert between values and C++ types. Records plug in with two functions
//     found by argument-dependent lookup in the record's namespace:
//         json::Result<T> read_json(const json::Value&, json::Tag<T>);
//         json::Value to_json_value(const T&);
//     and usually build them from `record(...)` (object or array of values, missing/duplicate fields)
//     and `read_enum` / `enum_value` (unit enums, written as their name).
// No exception leaves this layer; error texts name the record ("missing field `address`", "invalid length 3,
// expected struct Mailbox with 2 elements", "unknown variant `x`, expected one of `a`, `b`").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mail_core::json {

using Value = nlohmann::ordered_json;

struct Error {
    std::string text;
    std::string message() const { return text; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

template <class T>
struct Tag {};

// Deeper documents are refused: no record of ours nests anywhere near this.
inline constexpr std::size_t MAX_DEPTH = 128;

Result<Value> parse(std::string_view text);
std::string write(const Value& v);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error custom(std::string text);

// ---- reading -------------------------------------------------------------------------------------

template <class T>
Result<T> read(const Value& v);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

template <class T>
Result<T> read_integer(const Value& v) {
    constexpr auto name = int_name<T>();
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                return std::unexpected(invalid_value(v, name));
        } else {
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(invalid_value(v, name));
        }
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_type(v, name));
}

} // namespace detail

template <class T>
Result<T> read(const Value& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        return v.get_ref<const std::string&>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
        return v.get<T>();
    } else if constexpr (std::is_same_v<T, Value>) {
        return v;
    } else if constexpr (detail::is_optional<T>::value) {
        if (v.is_null()) return T{};
        auto inner = read<typename T::value_type>(v);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (detail::is_vector<T>::value) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        T out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = read<typename T::value_type>(item);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    } else if constexpr (detail::is_string_map<T>::value) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        T out;
        for (const auto& [key, item] : v.items()) {
            auto r = read<typename T::mapped_type>(item);
            if (!r) return std::unexpected(r.error());
            out.insert_or_assign(key, std::move(*r));
        }
        return out;
    } else {
        return read_json(v, Tag<T>{});
    }
}

// The fields of one record, found in an object (by key) or in an array of values (by position).
class Fields {
public:
    Fields(std::string_view record, std::span<const std::string_view> names, std::vector<const Value*> values)
        : record_(record), names_(names), values_(std::move(values)) {}

    // The value of field `i`, or nullptr when the key is missing.
    const Value* get(std::size_t i) const { return values_.at(i); }

    // Missing: "missing field `name`".
    template <class T>
    Result<T> required(std::size_t i) const {
        const Value* v = get(i);
        if (v == nullptr) return std::unexpected(missing(i));
        return read<T>(*v);
    }

    // Missing or null: absent.
    template <class T>
    Result<std::optional<T>> optional(std::size_t i) const {
        const Value* v = get(i);
        if (v == nullptr || v->is_null()) return std::optional<T>{};
        auto r = read<T>(*v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>{std::move(*r)};
    }

    // Missing: the given default (null is read as a value of T and may fail).
    template <class T>
    Result<T> or_default(std::size_t i, T fallback) const {
        const Value* v = get(i);
        if (v == nullptr) return fallback;
        return read<T>(*v);
    }

    Error missing(std::size_t i) const;
    std::string_view record_name() const { return record_; }

private:
    std::string_view record_;
    std::span<const std::string_view> names_;
    std::vector<const Value*> values_;
};

enum class Shape { object_only, object_or_array };

// Opens `v` as the record `name` with the given field names. Unknown keys are ignored; a known key
// given twice is "duplicate field `x`"; with Shape::object_or_array an array must hold exactly one value
// per field ("invalid length 1, expected struct Mailbox with 2 elements").
Result<Fields> record(const Value& v, std::string_view name, std::span<const std::string_view> fields,
                      Shape shape = Shape::object_only);

template <class E>
struct Variant {
    std::string_view name;
    E value;
};

Error unknown_variant(std::string_view got, std::span<const std::string_view> expected);

// A unit enum: its name as a string, or a one-key object whose value is null ({"inbox": null}).
template <class E, std::size_t N>
Result<E> read_enum(const Value& v, std::string_view enum_name, const std::array<Variant<E>, N>& variants) {
    const std::string* got = nullptr;
    if (v.is_string()) {
        got = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1) {
        got = &v.begin().key();
        if (!v.begin().value().is_null())
            return std::unexpected(invalid_type(v.begin().value(), "unit variant"));
    } else {
        return std::unexpected(invalid_type(v, std::string("enum ") + std::string(enum_name)));
    }
    for (const auto& variant : variants)
        if (variant.name == *got) return variant.value;
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = variants[i].name;
    return std::unexpected(unknown_variant(*got, names));
}

template <class E, std::size_t N>
std::string_view enum_name(E e, const std::array<Variant<E>, N>& variants) {
    for (const auto& variant : variants)
        if (variant.value == e) return variant.name;
    return variants[0].name;
}

// ---- writing -------------------------------------------------------------------------------------

template <class T>
Value value(const T& t) {
    if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        return Value(t);
    } else if constexpr (std::is_same_v<T, Value>) {
        return t;
    } else if constexpr (detail::is_optional<T>::value) {
        if (!t) return Value(nullptr);
        return value(*t);
    } else if constexpr (detail::is_vector<T>::value) {
        Value out = Value::array();
        for (const auto& item : t) out.push_back(value(item));
        return out;
    } else if constexpr (detail::is_string_map<T>::value) {
        Value out = Value::object();
        for (const auto& [key, item] : t) out[key] = value(item);
        return out;
    } else {
        return to_json_value(t);
    }
}

inline Value value(std::string_view s) {
    return Value(std::string(s));
}
inline Value value(const char* s) {
    return Value(std::string(s));
}

// ---- whole texts ----------------------------------------------------------------------------------

template <class T>
Result<T> from_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    return read<T>(*v);
}

template <class T>
std::string to_text(const T& t) {
    return write(value(t));
}

} // namespace mail_core::json
