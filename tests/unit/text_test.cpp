// Text of captured output: lossy UTF-8 decoding, the quoted form, and the
// placeholders of check messages.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fixture/text.h"

namespace {

// U+FFFD as UTF-8. Literals are split after every \x escape that a hex
// digit would follow.
#define FFFD "\xEF\xBF\xBD"

struct TextRow {
    const char* name;
    std::string input;
    std::string expected;
};

// Names the row in test listings instead of a dump of its bytes.
void PrintTo(const TextRow& row, std::ostream* out) { *out << row.name; }

std::string row_name(const testing::TestParamInfo<TextRow>& info) { return info.param.name; }

class DecodeTest : public testing::TestWithParam<TextRow> {};

// Each maximal subpart of an ill-formed sequence (the longest start of a
// valid sequence, or else one byte) becomes one U+FFFD, as the Unicode
// Standard recommends (chapter 3, "U+FFFD Substitution of Maximal Subparts").
TEST_P(DecodeTest, ReplacesMaximalSubparts) {
    EXPECT_EQ(fixture::decode_lossy(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeTest,
    testing::Values(
        TextRow{"Empty", "", ""}, TextRow{"Ascii", "plain text\n", "plain text\n"},
        TextRow{"Nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        TextRow{"Multibyte", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // U+0080 U+07FF U+0800 U+D7FF U+E000 U+FFFD U+FFFF U+10000 U+10FFFF
        TextRow{"ValidBoundaries",
                "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF\xF0\x90\x80\x80"
                "\xF4\x8F\xBF\xBF",
                "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF\xF0\x90\x80\x80"
                "\xF4\x8F\xBF\xBF"},
        TextRow{"LoneContinuation", "\x80", FFFD}, TextRow{"TwoContinuations", "\x80\xBF", FFFD FFFD},
        TextRow{"ContinuationBetweenLetters",
                "a\x80"
                "b",
                "a" FFFD "b"},
        TextRow{"TruncatedTwoAtEnd", "a\xC3", "a" FFFD}, TextRow{"TruncatedThreeAtEnd", "\xE2\x82", FFFD},
        TextRow{"TruncatedFourAtEnd", "\xF0\x9F\x98", FFFD},
        TextRow{"TruncatedThreeBeforeLetter",
                "\xE2\x82"
                "A",
                FFFD "A"},
        TextRow{"TruncatedFourBeforeLetter",
                "\xF0\x9F"
                "A",
                FFFD "A"},
        TextRow{"TruncatedBeforeValid", "\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
        TextRow{"LeadBeforeLead", "\xC3\xC3\xA9", FFFD "\xC3\xA9"},
        TextRow{"OverlongTwo", "\xC0\x80\xC1\xBF", FFFD FFFD FFFD FFFD},
        TextRow{"OverlongThree", "\xE0\x80\x80\xE0\x9F\xBF", FFFD FFFD FFFD FFFD FFFD FFFD},
        TextRow{"OverlongFour", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD FFFD FFFD FFFD FFFD},
        TextRow{"Surrogates", "\xED\xA0\x80\xED\xBF\xBF", FFFD FFFD FFFD FFFD FFFD FFFD},
        TextRow{"AboveLastCodePoint", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        TextRow{"LeadsNeverValid", "\xF5\x80\xF8\xFE\xFF", FFFD FFFD FFFD FFFD FFFD},
        TextRow{"InvalidThenValid", "\xFF\xC3\xA9", FFFD "\xC3\xA9"},
        // The example table of the Unicode Standard (Table 3-8).
        TextRow{"StandardExample",
                "a\xF1\x80\x80\xE1\x80\xC2"
                "b\x80"
                "c\x80\xBF"
                "d",
                "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"}),
    row_name);

class QuoteTest : public testing::TestWithParam<TextRow> {};

TEST_P(QuoteTest, EscapesAsADebuggerShowsIt) {
    EXPECT_EQ(fixture::quote_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QuoteTest,
    testing::Values(TextRow{"Empty", "", R"("")"},
                    TextRow{"Plain", "plain text", R"("plain text")"},
                    TextRow{"LineBreaks", "a\r\nb\tc", R"("a\r\nb\tc")"},
                    TextRow{"QuotesAndBackslashes", R"(say "C:\dir")", R"("say \"C:\\dir\"")"},
                    TextRow{"OtherControls", "\x01\x1b[0m\x7f", R"("\u{1}\u{1b}[0m\u{7f}")"},
                    TextRow{"Nul", std::string("a\0b", 3), R"("a\u{0}b")"},
                    TextRow{"NonAsciiUnchanged", "\xC3\xA9t\xC3\xA9 " FFFD, "\"\xC3\xA9t\xC3\xA9 " FFFD "\""}),
    row_name);

struct PlaceholderRow {
    const char* name;
    std::string message;
    std::string text;
    std::string expected;
};

void PrintTo(const PlaceholderRow& row, std::ostream* out) { *out << row.name; }

class WithTextTest : public testing::TestWithParam<PlaceholderRow> {};

TEST_P(WithTextTest, PutsTheTextInPlaceOfThePlaceholder) {
    EXPECT_EQ(fixture::with_text(GetParam().message, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WithTextTest,
    testing::Values(
        PlaceholderRow{"Stdout", "should print hello, got: {stdout}", "bye\n",
                       "should print hello, got: bye\n"},
        PlaceholderRow{"Stderr", "should fail, got: {stderr}", "Usage: x", "should fail, got: Usage: x"},
        PlaceholderRow{"CapturedInTheMiddle", "saw [{captured}] here", "a\nb", "saw [a\nb] here"},
        PlaceholderRow{"EmptyText", "got: {stdout}", "", "got: "},
        PlaceholderRow{"NoPlaceholder", "exit code should be 0", "ignored", "exit code should be 0"},
        PlaceholderRow{"UnknownPlaceholder", "got: {output}", "x", "got: {output}"},
        PlaceholderRow{"TextIsNotExpandedAgain", "got: {stdout}", "{stderr} {stdout}",
                       "got: {stderr} {stdout}"},
        PlaceholderRow{"TextKeptPlain", "got: {stderr}", "\"quoted\"\t\\", "got: \"quoted\"\t\\"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
