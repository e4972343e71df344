// The tests' JSON reader: it takes what RFC 8259 allows and nothing else, so
// that a stream it reads is one any JSON reader reads.
#include <string>

#include <gtest/gtest.h>

#include "json/json_value.h"

namespace {

using test_json::Value;

// One accepted input: name labels the case in listings and in the generated test name, and text is
// handed whole to parse.
struct Accepted {
    const char* name;
    std::string text;
};

// gtest calls this PrintTo to describe a parameter, so a failing row is shown by its name rather
// than by its raw text.
void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class JsonAcceptedTest : public testing::TestWithParam<Accepted> {};

// The reader's error string is streamed into the failure message, so an input that should pass
// shows why it was refused.
TEST_P(JsonAcceptedTest, Parses) {
    std::string error;
    EXPECT_TRUE(test_json::parse(GetParam().text, &error)) << error;
}

// The name generator turns each row's name into the case name, so every name must be unique and
// contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonAcceptedTest,
    testing::Values(Accepted{"Object", R"({ "a": 1, "b": [true, false, null], "c": {"d": "e"} })"},
                    Accepted{"Numbers", "[0, -0, 12, -3.25, 1e9, 2E-3, 0.5e+1]"},
                    Accepted{"Escapes", R"("\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \ud83d\ude00")"},
                    Accepted{"RawUtf8", "\"\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
                    Accepted{"Blanks", " \t\r\n[ ]\n"},
                    Accepted{"Scalar", "42"}),
    [](const auto& row) { return std::string(row.param.name); });

// One refused input; it has the same shape as Accepted but is a separate type, so each suite gets
// its own PrintTo and parameter type.
struct Rejected {
    const char* name;
    std::string text;
};

void PrintTo(const Rejected& row, std::ostream* out) { *out << row.name; }

class JsonRejectedTest : public testing::TestWithParam<Rejected> {};

// Both checks are needed: a reader that returns nothing but leaves error empty still fails here.
TEST_P(JsonRejectedTest, GivesNothingAndAReason) {
    std::string error;
    EXPECT_FALSE(test_json::parse(GetParam().text, &error));
    EXPECT_FALSE(error.empty());
}

// TooDeep nests 300 arrays and closes them all properly, so its only fault is depth, and the
// reader must refuse it for nesting alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonRejectedTest,
    testing::Values(Rejected{"Empty", ""}, Rejected{"TrailingComma", R"({ "a": 1, })"},
                    Rejected{"TrailingText", R"({ "a": 1 } x)"}, Rejected{"TwoValues", "1 2"},
                    Rejected{"UnquotedName", "{ a: 1 }"}, Rejected{"SingleQuotes", "'a'"},
                    Rejected{"MissingColon", R"({ "a" 1 })"}, Rejected{"Unterminated", R"("abc)"},
                    Rejected{"UnclosedObject", R"({ "a": 1)"}, Rejected{"UnclosedArray", "[1, 2"},
                    Rejected{"RawNewline", "\"a\nb\""}, Rejected{"RawTab", "\"a\tb\""},
                    Rejected{"RawEscapeCharacter", "\"a\x1b[31m\""}, Rejected{"BadEscape", R"("\x41")"},
                    Rejected{"ShortUnicodeEscape", R"("\u00e")"}, Rejected{"LoneHighSurrogate", R"("\ud83d")"},
                    Rejected{"LoneLowSurrogate", R"("\ude00")"}, Rejected{"InvalidUtf8", "\"\xff\""},
                    Rejected{"TruncatedUtf8", "\"\xE2\x82\""}, Rejected{"OverlongUtf8", "\"\xC0\xAF\""},
                    Rejected{"EncodedSurrogate", "\"\xED\xA0\x80\""}, Rejected{"LeadingZero", "01"},
                    Rejected{"LeadingPlus", "+1"}, Rejected{"BarePoint", "1."}, Rejected{"NoIntegerPart", ".5"},
                    Rejected{"EmptyExponent", "1e"}, Rejected{"NaN", "NaN"}, Rejected{"Capitalised", "True"},
                    Rejected{"DuplicateName", R"({ "a": 1, "a": 2 })"},
                    Rejected{"TooDeep", std::string(300, '[') + std::string(300, ']')}),
    [](const auto& row) { return std::string(row.param.name); });

// Numbers keep their source text, so "-2.5e3" stays "-2.5e3" rather than 2500. names() follows
// document order ("z", "a", "m"), not sorted order. A missing name gives false from has(), while
// at() throws.
TEST(JsonValueTest, KeepsMembersInOrderAndDecodesStrings) {
    auto value = test_json::parse(R"({ "z": "a\"\u00e9\ud83d\ude00", "a": [1, -2.5e3], "m": true })");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->names(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(value->at("z").text, "a\"\xC3\xA9\xF0\x9F\x98\x80");
    ASSERT_EQ(value->at("a").items.size(), 2u);
    EXPECT_EQ(value->at("a").items[1].kind, Value::Kind::Number);
    EXPECT_EQ(value->at("a").items[1].text, "-2.5e3");
    EXPECT_TRUE(value->at("m").boolean);
    EXPECT_FALSE(value->has("q"));
    EXPECT_THROW(value->at("q"), std::out_of_range);
}

}  // namespace
