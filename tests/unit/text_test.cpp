// Text of captured output: lossy UTF-8 decoding, the quoted form, the
// placeholders of check messages, and captured bytes read a block at a time.
#include <algorithm>
#include <ostream>
#include <random>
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
    [](const auto& row) { return std::string(row.param.name); });

// ---- captured bytes, kept in blocks and decoded a block at a time ----

constexpr std::size_t block = process::Bytes::block_size;

TEST(BytesTest, KeepsEveryByteInOrderAcrossBlocks) {
    std::string written;
    process::Bytes bytes;
    std::mt19937 random(7);
    // Pieces of odd sizes, so that block ends fall inside them.
    while (written.size() < 3 * block + 12345) {
        std::string piece(random() % 200000, '\0');
        for (char& c : piece) c = static_cast<char>(random());
        bytes.append(piece);
        written += piece;
    }
    ASSERT_EQ(bytes.size(), written.size());
    EXPECT_TRUE(bytes == written);
    EXPECT_EQ(bytes.blocks().size(), written.size() / block + 1);
    EXPECT_EQ(bytes.copy(block - 5, 10), written.substr(block - 5, 10));
    EXPECT_EQ(bytes.at(2 * block), written[2 * block]);
    EXPECT_EQ(bytes.copy(written.size() - 3, 100), written.substr(written.size() - 3));

    bytes.truncate(block + 1);
    bytes.append("tail");
    EXPECT_TRUE(bytes == written.substr(0, block + 1) + "tail");
    bytes.truncate(block);
    EXPECT_EQ(bytes.blocks().size(), 1u);
    EXPECT_TRUE(bytes == written.substr(0, block));
}

// Where two long texts first differ: gtest's own diff of megabytes would
// take too long.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    auto at = static_cast<std::size_t>(differ.first - actual.begin());
    return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

std::string decoded_in_blocks(const process::Bytes& bytes, std::size_t size = std::string::npos) {
    std::string text;
    fixture::Text(bytes, size).decode([&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

// Decoding a block at a time must give what decoding the whole gives, for
// any bytes: sequences cut at a block's end, invalid ones, truncated ones.
TEST(TextTest, DecodingInBlocksEqualsDecodingTheWhole) {
    std::mt19937 random(11);
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                                  "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF", "\n"};
    for (int round = 0; round < 4; ++round) {
        std::string written;
        while (written.size() < 2 * block + 100) written += pieces[random() % std::size(pieces)];
        process::Bytes bytes(written);
        EXPECT_TRUE(same_text(decoded_in_blocks(bytes), fixture::decode_lossy(written))) << "round " << round;
        std::size_t cut = block + random() % 1000;
        EXPECT_TRUE(same_text(decoded_in_blocks(bytes, cut), fixture::decode_lossy(written.substr(0, cut))))
            << "round " << round;
    }
    // Every way to cut a four-byte sequence, and an unfinished one, at a block's end.
    for (std::size_t before = 1; before <= 4; ++before) {
        std::string written = std::string(block - before, 'x') + "\xF0\x9F\x98\x80" "y\xF0\x9F";
        EXPECT_TRUE(same_text(decoded_in_blocks(process::Bytes(written)), fixture::decode_lossy(written))) << before;
    }
}

struct SearchRow {
    const char* name;
    std::size_t at;  // where the needle starts in a text of three blocks
    bool found;
};

void PrintTo(const SearchRow& row, std::ostream* out) { *out << row.name; }

class TextSearchTest : public testing::TestWithParam<SearchRow> {};

TEST_P(TextSearchTest, SeesTheWholeText) {
    const std::string needle = "No vesks.\xC3\xA9";
    std::string written(3 * block, 'x');
    if (GetParam().found) written.replace(GetParam().at, needle.size(), needle);
    process::Bytes bytes(written);
    EXPECT_EQ(fixture::Text(bytes).contains(needle), GetParam().found);
    EXPECT_TRUE(fixture::Text(bytes).contains("xxx"));
}

INSTANTIATE_TEST_SUITE_P(Rows, TextSearchTest,
                         testing::Values(SearchRow{"AtTheStart", 0, true}, SearchRow{"AcrossABlockEnd", block - 4, true},
                                         SearchRow{"CharacterCutByABlockEnd", block - 10, true},
                                         SearchRow{"AtTheVeryEnd", 3 * block - 11, true},
                                         SearchRow{"Absent", 0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TextTest, ShortTextIsShownWhole) {
    std::string written = std::string(2 * fixture::Text::excerpt_side - 1, 'a') + "\xFF";
    process::Bytes bytes(written);
    EXPECT_TRUE(same_text(fixture::Text(bytes).excerpt(), fixture::decode_lossy(written)));
    EXPECT_TRUE(same_text(fixture::with_text("got: {stderr}", fixture::Text(bytes)), "got: " + fixture::decode_lossy(written)));
}

TEST(TextTest, LongTextIsShownByItsEndsWithTheCountLeftOut) {
    constexpr std::size_t side = fixture::Text::excerpt_side;
    // A two-byte character across each cut: neither side splits it.
    std::string written = std::string(side - 1, 'h') + "\xC3\xA9" + std::string(5 * block, 'm') +
                          std::string(side - 2, 'm') + "\xC3\xA9" + std::string(side - 1, 't');
    process::Bytes bytes(written);
    std::string head = std::string(side - 1, 'h');
    std::size_t tail_start = written.size() - side + 1;  // after the character the cut would split
    std::string tail = written.substr(tail_start);
    std::string expected = head + fixture::left_out_line(tail_start - head.size()) + tail;
    EXPECT_TRUE(same_text(fixture::Text(bytes).excerpt(), expected));
    EXPECT_TRUE(same_text(fixture::with_text("got: {stdout} (end)", fixture::Text(bytes)), "got: " + expected + " (end)"));
    EXPECT_EQ(fixture::left_out_line(7), "\n[... 7 bytes left out ...]\n");
}

}  // namespace
