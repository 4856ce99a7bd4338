// Display, debug and cause texts of StoreError.
#include "mail_store/error.hpp"

#include <fmt/format.h>

#include <ostream>

namespace mail_store::error {

namespace {

// Turns the alternative held in a StoreError's value_ into text by visiting it with one lambda per
// alternative. message() gives a sentence, debug() gives a constructor-like form that the stream
// operator prints, and source() gives only the text of an underlying cause. Neither visit has a
// catch-all lambda, so an alternative added to the variant needs an entry in both lists.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base types from the braced lambdas, whose closure types have no name to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::string StoreError::message() const {
    return std::visit(
        Overloaded{
            [](const Sqlite& e) { return fmt::format("database error: {}", e.text); },
            [](const Json& e) { return fmt::format("stored JSON is invalid: {}", e.error.text); },
            [](const NotFound& e) { return fmt::format("{} not found", e.noun.view()); },
            [](const Invalid& e) { return fmt::format("invalid input: {}", e.what.view()); },
            [](const Corrupt& e) { return fmt::format("stored value is invalid: {}", e.what.view()); },
            [](const SchemaTooNew& e) {
                return fmt::format("database schema version {} is newer than supported version {}", e.found,
                                   e.supported);
            },
            [](const Random& e) { return fmt::format("could not generate a random id: {}", e.text); },
        },
        value_);
}

// The {:?} format quotes and escapes a text, so a line break inside a database message stays on
// one line.
std::string StoreError::debug() const {
    return std::visit(
        Overloaded{
            [](const Sqlite& e) { return fmt::format("Sqlite(code {}: {:?})", e.code, e.text); },
            [](const Json& e) { return fmt::format("Json({:?})", e.error.text); },
            [](const NotFound& e) { return fmt::format("NotFound({:?})", e.noun.view()); },
            [](const Invalid& e) { return fmt::format("Invalid({:?})", e.what.view()); },
            [](const Corrupt& e) { return fmt::format("Corrupt({:?})", e.what.view()); },
            [](const SchemaTooNew& e) {
                return fmt::format("SchemaTooNew(found: {}, supported: {})", e.found, e.supported);
            },
            [](const Random& e) { return fmt::format("Random({:?})", e.text); },
        },
        value_);
}

// Only Sqlite and Json name a cause; Random yields nullopt although it carries a text too.
std::optional<std::string> StoreError::source() const {
    if (const auto* e = get<Sqlite>()) return e->text;
    if (const auto* e = get<Json>()) return e->error.text;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const StoreError& e) {
    return out << e.debug();
}

} // namespace mail_store::error
