// The one error type of the store: every store operation fails with a StoreError. Its texts go to
// standard error only; the command layer shows the user a fixed sentence (or the noun of NotFound).
// Calls nothing of ours but the JSON layer's error record.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "mail_core/json.hpp"

namespace mail_store::error {

// A text fixed when the program is built. NotFound, Invalid and Corrupt carry only such texts, so no
// outside value can ever end up in them.
class StaticText {
public:
    consteval StaticText(const char* text) : text_(text) {}
    constexpr std::string_view view() const { return text_; }
    bool operator==(const StaticText& other) const { return view() == other.view(); }

private:
    const char* text_;
};

// A failure of SQLite (its extended result code and message) or of the access layer over it (code 0:
// a missing row, a column of the wrong type, a parameter-count mismatch).
struct Sqlite {
    int code = 0;
    std::string text;
    bool operator==(const Sqlite&) const = default;
};

struct Json {
    mail_core::json::Error error;
    bool operator==(const Json&) const = default;
};

struct NotFound {
    StaticText noun;
    bool operator==(const NotFound&) const = default;
};

struct Invalid {
    StaticText what;
    bool operator==(const Invalid&) const = default;
};

struct Corrupt {
    StaticText what;
    bool operator==(const Corrupt&) const = default;
};

struct SchemaTooNew {
    std::int64_t found = 0;
    std::int64_t supported = 0;
    bool operator==(const SchemaTooNew&) const = default;
};

// The operating system's random source failed; `text` is its description of the failure.
struct Random {
    std::string text;
    bool operator==(const Random&) const = default;
};

class StoreError {
public:
    using Value = std::variant<Sqlite, Json, NotFound, Invalid, Corrupt, SchemaTooNew, Random>;

    template <class V>
    requires(std::same_as<std::remove_cvref_t<V>, Sqlite> || std::same_as<std::remove_cvref_t<V>, Json> ||
             std::same_as<std::remove_cvref_t<V>, NotFound> ||
             std::same_as<std::remove_cvref_t<V>, Invalid> || std::same_as<std::remove_cvref_t<V>, Corrupt> ||
             std::same_as<std::remove_cvref_t<V>, SchemaTooNew> ||
             std::same_as<std::remove_cvref_t<V>, Random>) StoreError(V&& v)
        : value_(std::forward<V>(v)) {}

    const Value& value() const { return value_; }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <class V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }

    // "database error: …", "stored JSON is invalid: …", "account not found", "invalid input: size limit",
    // "stored value is invalid: user_version", "database schema version 7 is newer than supported
    // version 6", "could not generate a random id: …".
    std::string message() const;
    // The variant's name and its payload: NotFound("account"), SchemaTooNew(found: 7, supported: 6).
    std::string debug() const;
    // The text of the underlying SQLite or JSON failure; none for the other variants.
    std::optional<std::string> source() const;

    bool operator==(const StoreError&) const = default;

private:
    Value value_;
};

std::ostream& operator<<(std::ostream& out, const StoreError& e);

} // namespace mail_store::error

namespace mail_store {

using error::StoreError;

template <class T>
using Result = std::expected<T, StoreError>;

} // namespace mail_store
