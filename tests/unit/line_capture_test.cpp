// LineCapture on a real pipe: test_child copies the given bytes from its
// standard input to its standard output, which the capture reads; or it
// writes them and keeps its output open, leaving the last line unfinished.
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixture/line_capture.h"
#include "support.h"

namespace {

struct CaptureRow {
    const char* name;
    std::string written;
    std::string captured;
};

// Names the row in test listings instead of a dump of its bytes.
void PrintTo(const CaptureRow& row, std::ostream* out) { *out << row.name; }

class LineCaptureTest : public testing::TestWithParam<CaptureRow> {};

TEST_P(LineCaptureTest, CapturesLinesUntilEndOrInvalidText) {
    auto command = unit::child_command({"cat"});
    command.err = process::Stdio::Inherit;
    auto child = process::Child::spawn(command);
    fixture::LineCapture capture(child.take_stdout());
    auto output = child.communicate(GetParam().written, unit::hang_deadline());
    ASSERT_FALSE(output.timed_out);
    ASSERT_TRUE(capture.wait_for_end(unit::hang_limit)) << "the reader did not end with its pipe";
    // Not EXPECT_EQ: gtest's diff of megabytes would take too long.
    auto captured = capture.snapshot();
    EXPECT_TRUE(captured == GetParam().captured)
        << "captured " << captured.size() << " bytes, expected " << GetParam().captured.size() << ": "
        << testing::PrintToString(captured.substr(0, 200));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineCaptureTest,
    testing::Values(CaptureRow{"Nothing", "", ""}, CaptureRow{"LineFeeds", "one\ntwo\n", "one\ntwo\n"},
                    CaptureRow{"CarriageReturnLineFeeds", "one\r\ntwo\r\n", "one\ntwo\n"},
                    CaptureRow{"OnlyOneCarriageReturnRemoved", "x\r\r\n", "x\r\n"},
                    CaptureRow{"CarriageReturnInsideKept", "a\rb\n", "a\rb\n"},
                    CaptureRow{"EmptyLinesKept", "\n\r\n\n", "\n\n\n"},
                    CaptureRow{"LastLineWithoutLineFeed", "one\nlast", "one\nlast\n"},
                    CaptureRow{"LastLineWithCarriageReturnOnly", "one\nlast\r", "one\nlast\n"},
                    CaptureRow{"MultibyteKept", "\xC3\xA9t\xC3\xA9\n\xF0\x9F\x98\x80\n",
                               "\xC3\xA9t\xC3\xA9\n\xF0\x9F\x98\x80\n"},
                    CaptureRow{"LineLongerThanOneRead", std::string(50000, 'L') + "\nend\n",
                               std::string(50000, 'L') + "\nend\n"},
                    CaptureRow{"InvalidLineEndsTheCapture", "one\nt\xFFwo\nthree\n", "one\n"},
                    CaptureRow{"InvalidFirstLine",
                               "\xC3\n"
                               "after\n",
                               ""},
                    CaptureRow{"InvalidLastLineWithoutLineFeed", "one\nbad\xE2\x82", "one\n"},
                    // Reads are 8 KiB: the character falls across two of them.
                    CaptureRow{"CharacterAcrossTwoReads", std::string(8191, 'a') + "\xE2\x82\xAC\n",
                               std::string(8191, 'a') + "\xE2\x82\xAC\n"},
                    CaptureRow{"LineLongerThanABlock", "one\n" + std::string(3 << 20, 'L') + "\r\n",
                               "one\n" + std::string(3 << 20, 'L') + "\n"},
                    CaptureRow{"InvalidByteDeepInALongLine", "one\n" + std::string(3 << 20, 'L') + "\xFF" + "\nnext\n",
                               "one\n"}),
    [](const auto& row) { return std::string(row.param.name); });

std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// What the capture shows while the child, its output still open, has
// written `written`.
class LineBeingRead : public testing::TestWithParam<CaptureRow> {};

TEST_P(LineBeingRead, IsShownAsFarAsItIsSure) {
    const std::string& written = GetParam().written;
    auto child = process::Child::spawn(unit::child_command({"hold", hex(written), unit::sleep_forever}));
    fixture::LineCapture capture(child.take_stdout());
    auto deadline = unit::hang_deadline();
    while (capture.bytes_read() < written.size() && process::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(capture.bytes_read(), written.size()) << "the reader did not get what the child wrote";
    EXPECT_EQ(capture.snapshot(), GetParam().captured);
    EXPECT_EQ(capture.excerpt(), GetParam().captured);
    child.terminate();
    EXPECT_TRUE(capture.wait_for_end(unit::hang_limit)) << "the reader did not end with its pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineBeingRead,
    testing::Values(CaptureRow{"Unfinished", "one\npart", "one\npart"},
                    CaptureRow{"UnfinishedFirstLine", "DEFERRED_NOTICE", "DEFERRED_NOTICE"},
                    CaptureRow{"FinishedLinesOnly", "one\r\ntwo\n", "one\ntwo\n"},
                    // It may begin the line end.
                    CaptureRow{"CarriageReturnAtTheEndHeldBack", "one\npart\r", "one\npart"},
                    CaptureRow{"CarriageReturnInsideShown", "a\rb", "a\rb"},
                    // Its last byte may be yet to come.
                    CaptureRow{"CutCharacterHeldBack", "one\npart\xE2\x82", "one\npart"},
                    CaptureRow{"WholeCharacterShown", "part\xE2\x82\xAC", "part\xE2\x82\xAC"},
                    CaptureRow{"InvalidLastByteHeldBack", "one\npart\xFF", "one\npart"},
                    // It will be dropped when it ends.
                    CaptureRow{"InvalidLineLeftOut", "one\nt\xFFwo", "one\n"},
                    // Reads are 8 KiB; the bytes go on a command line, which
                    // Windows keeps under 32 Ki characters.
                    CaptureRow{"LongerThanOneRead", "one\n" + std::string(12000, 'L'),
                               "one\n" + std::string(12000, 'L')}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
