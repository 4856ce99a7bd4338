// The JSON layer: compact ordered writing, strict parsing, and the record reader's rules and texts.
#include "mail_core/json.hpp"

#include <gtest/gtest.h>

#include "mail_core/message.hpp"

namespace json_test {

namespace {

namespace json = mail_core::json;
using mail_core::message::Mailbox;

enum class Colour { red, light_blue };
// The table serves both directions, reading and enum_name, and its order is the order in which the
// error text lists the names.
constexpr std::array<json::Variant<Colour>, 2> COLOURS{
    {{"red", Colour::red}, {"light_blue", Colour::light_blue}}};

TEST(Json, WriterIsCompactOrderedAndReplacesBadUtf8) {
    json::Value v = json::Value::object();
    // Added out of alphabetical order on purpose: the output must keep the order of insertion.
    v["zeta"] = 1;
    v["alpha"] = json::Value::array({true, nullptr, "x"});
    // The literal is split because a hex escape takes all the hex digits that follow, and b is one
    // of them.
    v["bad"] = std::string("a\xFF"
                           "b");
    // The single bad byte comes out as EF BF BD, which is U+FFFD in UTF-8, and the letters around
    // it stay.
    EXPECT_EQ(json::write(v), "{\"zeta\":1,\"alpha\":[true,null,\"x\"],\"bad\":\"a\xEF\xBF\xBD"
                              "b\"}");
}

TEST(Json, ParserRefusesMalformedAndTooDeepInput) {
    for (const char* bad :
         {"", "{", "[1,]", "{\"a\":1,}", "tru", "{\"a\" 1}", "1 2", "\"\\x\"", "NaN", "01"}) {
        EXPECT_FALSE(json::parse(bad).has_value()) << bad;
    }
    // The limit itself is still accepted. One more pair of brackets around the same text must be
    // refused.
    std::string deep(json::MAX_DEPTH, '[');
    deep += std::string(json::MAX_DEPTH, ']');
    EXPECT_TRUE(json::parse(deep).has_value());
    EXPECT_FALSE(json::parse("[" + deep + "]").has_value());
}

TEST(Json, IntegersAreRangeCheckedAndFloatsRefused) {
    EXPECT_EQ(json::from_text<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(json::from_text<std::uint16_t>("65536").error().text,
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(json::from_text<std::uint64_t>("-1").error().text, "invalid value: integer `-1`, expected u64");
    // A float is refused for an integer even when it is whole, and the text shows it as `1`. The
    // other way round is allowed: 5 reads as a double below.
    EXPECT_EQ(json::from_text<std::uint64_t>("1.0").error().text,
              "invalid type: floating point `1`, expected u64");
    // The extremes of both 64-bit types must come through exactly, which they would not by way of
    // a double.
    EXPECT_EQ(json::from_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(json::from_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(json::from_text<std::int64_t>("9223372036854775808").has_value());
    EXPECT_EQ(json::from_text<std::string>("5").error().text, "invalid type: integer `5`, expected a string");
    EXPECT_EQ(json::from_text<double>("5"), 5.0);
}

TEST(Json, RecordsNameTheirFieldsInErrors) {
    struct Case {
        const char* in;
        const char* error;
    };
    // A record may be an object or an array with its fields in order. The array must have exactly
    // as many elements as there are fields, while an object may leave out the optional name but
    // not the address.
    const Case cases[] = {
        {R"({"name":"A"})", "missing field `address`"},
        {R"({"address":"a@x","address":"b@x"})", "duplicate field `address`"},
        {R"(["A"])", "invalid length 1, expected struct Mailbox with 2 elements"},
        {R"(["A","a@x","z"])", "invalid length 3, expected struct Mailbox with 2 elements"},
        {R"("a@x")", "invalid type: string \"a@x\", expected struct Mailbox"},
        {R"({"name":5,"address":"a@x"})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Mailbox>(c.in);
        ASSERT_FALSE(r.has_value()) << c.in;
        EXPECT_EQ(r.error().text, c.error) << c.in;
    }
    // Unknown keys are ignored, also when repeated; order does not matter.
    auto ok = json::from_text<Mailbox>(R"({"x":1,"x":2,"address":"a@x","name":null})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (Mailbox{std::nullopt, "a@x"}));
    // Both forms may be mixed within one list.
    EXPECT_EQ(json::from_text<std::vector<Mailbox>>(R"([["N","n@x"],{"address":"a@x"}])"),
              (std::vector<Mailbox>{{"N", "n@x"}, {std::nullopt, "a@x"}}));
}

TEST(Json, UnitEnumsAsNamesOrNullValuedObjects) {
    // Passes a parse error on unchanged, so that failures of both steps arrive as the same kind of
    // result.
    auto read = [](const char* text) -> json::Result<Colour> {
        auto v = json::parse(text);
        if (!v) return std::unexpected(v.error());
        return json::read_enum(*v, "Colour", COLOURS);
    };
    EXPECT_EQ(read(R"("light_blue")"), Colour::light_blue);
    EXPECT_EQ(read(R"({"red":null})"), Colour::red);
    EXPECT_EQ(read(R"("green")").error().text,
              "unknown variant `green`, expected one of `red`, `light_blue`");
    // The object form needs exactly one key, and its value must be null.
    EXPECT_FALSE(read(R"({"red":1})").has_value());
    EXPECT_FALSE(read(R"({"red":null,"light_blue":null})").has_value());
    EXPECT_FALSE(read("3").has_value());
    EXPECT_EQ(json::enum_name(Colour::light_blue, COLOURS), "light_blue");
}

TEST(Json, NoExceptionEscapesOnHostileText) {
    for (const char* text :
         {"\"\xFF\"", "[\"\\ud800\"]", "{\"a\":[{\"b\":{}}]}", "1e999", "-0", "[1e-999]"}) {
        // Either outcome is fine, a value or an error. Whatever was parsed is also written, since
        // bad text could throw there as well, and an escaping exception fails the test.
        auto v = json::parse(text);
        if (v) (void)json::write(*v);
    }
    SUCCEED();
}

} // namespace

} // namespace json_test
