// The suite's reports for CI: the JUnit XML file stays valid whatever a vesk
// prints, a failed case's report shows the vesk runs it made, and a flood of
// output is shown by its two ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "runs.h"

using namespace suite_test;

#ifndef _WIN32  // xmllint is a program of the host

namespace {

// Every kind of text that can break an XML file, in a failure message.
constexpr const char* hostile_list = R"(
rule list
  err <tag> & "quotes" ]]> \x01\x1b control, invalid \xff\xfe utf-8 \xe2\x82 end\n
)";


// xmllint from libxml2: a real parser, not a pattern match.
bool xmllint_accepts(const std::string& path, std::string& complaint) {
    auto result = run(Invocation("/usr/bin/xmllint", {"--noout", path}));
    complaint = result.err;
    return result.status.code == 0;
}

}  // namespace

TEST(JunitReport, StaysValidXmlForAnyMessage) {
    if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    Scratch scratch;
    auto script = scratch.write("script", hostile_list);
    auto log = (scratch.path() / "report.xml").string();
    auto result = run(Invocation(suite_on_fake, {"native_list_empty", "native_setup", "--exact", "--format", "junit",
                                                 "--logfile", log},
                                 {{"FAKE_VESK_SCRIPT", script}}));
    ASSERT_EQ(result.status.code, 101) << result.out;

    auto on_stdout = scratch.write("stdout.xml", result.out);
    std::string complaint;
    EXPECT_TRUE(xmllint_accepts(on_stdout, complaint)) << complaint << "\n" << result.out;
    EXPECT_TRUE(xmllint_accepts(log, complaint)) << complaint;
    EXPECT_EQ(read_file(log), result.out);

    // The counts, one failure with its message escaped, one passed case.
    EXPECT_NE(result.out.find(R"(tests="2" failures="1" errors="0" skipped="0")"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(R"(name="native_setup" time=")"), std::string::npos);
    EXPECT_NE(result.out.find("&lt;tag&gt; &amp; &quot;quotes&quot; ]]&gt; \\u{1}\\u{1b} control, invalid "
                              "\xEF\xBF\xBD\xEF\xBF\xBD utf-8 \xEF\xBF\xBD end"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("test result:"), std::string::npos) << "the console report went to the XML";
}

TEST(JunitReport, LogfileComesBesideTheConsoleReport) {
    if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    Scratch scratch;
    auto log = (scratch.path() / "report.xml").string();
    auto result = run(Invocation(suite_on_bundled, {"native_setup", "--exact", "--logfile", log}));
    ASSERT_EQ(result.status.code, 0) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 1 passed;"), std::string::npos) << result.out;
    std::string complaint;
    EXPECT_TRUE(xmllint_accepts(log, complaint)) << complaint;
    EXPECT_NE(read_file(log).find(R"(<testcase classname="native_vesk" name="native_setup")"), std::string::npos);
}
#endif

TEST(JunitReport, UnwritableLogfileIsAnError) {
    Scratch scratch;
    auto log = (scratch.path() / "no-such-dir" / "report.xml").string();
    auto result = run(Invocation(suite_on_bundled, {"native_setup", "--exact", "--logfile", log}));
    EXPECT_EQ(result.status.code, 101);
    EXPECT_NE(result.err.find("cannot write the report"), std::string::npos) << result.err;
}

TEST(FailedCaseReport, ShowsTheRunsTheCaseMadeInOrder) {
    Scratch scratch;
    auto script = scratch.write("script", "rule deliver recvr senderid\n  call\n  exit 1\n");
    auto result = run_case_on_fake("native_deliver", script);
    ASSERT_EQ(result.status.code, 101) << result.out;
    auto section = failure_section(result.out);
    auto setup = section.find("`vesk setup recvr`: exit code 0, stdout 0 bytes, stderr ");
    auto deliver = section.find("`vesk deliver recvr senderid`: exit code 1, stdout 0 bytes, stderr ");
    EXPECT_NE(section.find("what the case did:"), std::string::npos) << section;
    ASSERT_NE(setup, std::string::npos) << section;
    ASSERT_NE(deliver, std::string::npos) << section;
    EXPECT_LT(setup, deliver);
    // The cleanup run comes after the failed check, so it never ran.
    EXPECT_EQ(section.find("`vesk stop recvr`"), std::string::npos) << section;
}

TEST(FailedCaseReport, NamesTheRemovedVariable) {
    Scratch scratch;
    auto script = scratch.write("script", "rule reboot\n  exit 0\n");
    auto result = run_case_on_fake("native_reboot_without_id_resolution_error", script);
    ASSERT_EQ(result.status.code, 101) << result.out;
    EXPECT_NE(failure_section(result.out).find("`vesk reboot` without VESK_SESSION_ID: exit code 0"), std::string::npos)
        << result.out;
}

TEST(PassedCaseReport, ShowsNoRuns) {
    auto result = run(Invocation(suite_on_bundled, {"native_deliver", "--exact"}));
    ASSERT_EQ(result.status.code, 0) << result.out;
    EXPECT_EQ(result.out.find("what the case did:"), std::string::npos) << result.out;
}

// ---- what the runs printed, and the options that show it ----

namespace {

// Two cases: native_list_empty fails on a `vesk list` that prints on both
// streams, native_setup passes.
constexpr const char* printing_list = R"(
rule list
  out half a line
  err boom: list is broken\n
  exit 3
)";

struct OutputRow {
    const char* name;
    std::string script;
    std::vector<std::string> options;
    std::vector<std::string> in_report;      // each in the console report, in this order
    std::vector<std::string> not_in_report;  // none of these
    std::vector<std::string> in_junit;       // each in the JUnit report
    std::vector<std::string> not_in_junit;
};

void PrintTo(const OutputRow& row, std::ostream* out) { *out << row.name; }

class RunOutput : public testing::TestWithParam<OutputRow> {};

const std::string failed_runs =
    "  what the case did:\n"
    "    `vesk list`: exit code 3, stdout 11 bytes, stderr 21 bytes\n"
    "      stdout:\n"
    "        half a line\n"
    "      stderr:\n"
    "        boom: list is broken\n";
const std::string setup_runs =
    "  what the case did:\n"
    "    `vesk setup testid`: exit code 0, stdout 0 bytes, stderr 13 bytes\n"
    "      stderr:\n"
    "        READY:testid\n";
const std::string failed_junit =
    "<system-out>`vesk list`:&#10;half a line&#10;</system-out>\n"
    "      <system-err>`vesk list`:&#10;boom: list is broken&#10;</system-err>";
const std::string setup_junit = "<system-err>`vesk setup testid`:&#10;READY:testid&#10;</system-err>";

}  // namespace

TEST_P(RunOutput, IsShownAsAsked) {
    const OutputRow& row = GetParam();
    Scratch scratch;
    auto log = (scratch.path() / "report.xml").string();
    std::vector<std::string> args = {"native_list_empty", "native_setup", "--exact", "--logfile", log};
    args.insert(args.end(), row.options.begin(), row.options.end());
    auto result = run(Invocation(suite_on_fake, args, {{"FAKE_VESK_SCRIPT", scratch.write("script", row.script)}}));
    ASSERT_EQ(result.status.code, 101) << result.out;
    std::size_t from = 0;
    for (const auto& text : row.in_report) {
        auto at = result.out.find(text, from);
        EXPECT_NE(at, std::string::npos) << "expected, after what came before:\n" << text << "\nreport:\n" << result.out;
        if (at != std::string::npos) from = at + text.size();
    }
    for (const auto& text : row.not_in_report)
        EXPECT_EQ(result.out.find(text), std::string::npos) << "not expected:\n" << text << "\nreport:\n" << result.out;
    std::string junit = read_file(log);
    for (const auto& text : row.in_junit)
        EXPECT_NE(junit.find(text), std::string::npos) << "expected in the JUnit report:\n" << text << "\n" << junit;
    for (const auto& text : row.not_in_junit)
        EXPECT_EQ(junit.find(text), std::string::npos) << "not expected in the JUnit report:\n" << text << "\n" << junit;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunOutput,
    testing::Values(
        // A failed case shows what each of its runs printed, under the run.
        OutputRow{"FailedCaseShowsItsRunsOutput", printing_list, {},
                  {"---- native_list_empty ----\n", failed_runs + "\nfailures:\n"},
                  {"successes:", "READY:testid"}, {failed_junit}, {setup_junit}},
        // Text that could break the report or the XML is shown escaped.
        OutputRow{"HostileTextIsEscaped",
                  "rule list\n  err a]]>b\\x1b[31m\\xff\\tz\\r\\n\\x00end\n  exit 3\n",
                  {},
                  {"      stderr:\n        a]]>b\\u{1b}[31m\xEF\xBF\xBD\\tz\\r\n        \\u{0}end\n"},
                  {"\x1b"},
                  {"<system-err>`vesk list`:&#10;a]]&gt;b\\u{1b}[31m\xEF\xBF\xBD\\tz\\r&#10;\\u{0}end&#10;</system-err>"},
                  {}},
        // --show-output: passed cases too, in a successes: section before the failures.
        OutputRow{"ShowOutputAddsTheSuccesses", printing_list, {"--show-output"},
                  {"\nsuccesses:\n\n---- native_setup ----\n" + setup_runs + "\n\nsuccesses:\n    native_setup\n",
                   "\nfailures:\n\n---- native_list_empty ----\n", failed_runs},
                  {}, {failed_junit, setup_junit}, {}},
        // In libtest's JSON events, a passed case's "stdout" with --show-output only.
        OutputRow{"ShowOutputInJsonEvents", printing_list, {"--format", "json", "--show-output"},
                  {R"({ "type": "test", "name": "native_setup", "event": "ok", "stdout": "  what the case did:\n    )"
                   R"(`vesk setup testid`: exit code 0, stdout 0 bytes, stderr 13 bytes\n      stderr:\n        )"
                   R"(READY:testid\n" })" "\n"},
                  {"successes:"}, {failed_junit, setup_junit}, {}},
        OutputRow{"JsonEventsWithoutShowOutput", printing_list, {"--format", "json"},
                  {R"({ "type": "test", "name": "native_setup", "event": "ok" })" "\n"},
                  {"READY:testid"}, {failed_junit}, {setup_junit}},
        // --nocapture: each run's lines as soon as it ends, after the case's name.
        OutputRow{"NocapturePrintsAtOnce", printing_list, {"--nocapture"},
                  {"native_list_empty: `vesk list` stdout: half a line\n"
                   "native_list_empty: `vesk list` stderr: boom: list is broken\n",
                   "test native_list_empty ... FAILED\n"},
                  {}, {failed_junit}, {}},
        OutputRow{"NoCaptureIsTheSame", printing_list, {"--no-capture"},
                  {"native_setup: `vesk setup testid` stderr: READY:testid\n", "test native_setup ... ok\n"},
                  {"successes:"}, {failed_junit}, {setup_junit}}),
    [](const auto& row) { return std::string(row.param.name); });

// --keep-homes keeps the failed case's home, and only that one, and says where.
TEST(KeepHomes, KeepsOnlyTheFailedCasesHome) {
    Scratch scratch;
    auto tmp = scratch.path() / "tmp";
    std::filesystem::create_directory(tmp);
    auto script = scratch.write("script", "rule list\n  touch $QBX_HOME/left-by-list\n  exit 3\n");
    auto result = run(Invocation(suite_on_fake, {"native_list_empty", "native_setup", "--exact", "--keep-homes"},
                                 {{"FAKE_VESK_SCRIPT", script}, {"TMPDIR", tmp.string()}, {"TMP", tmp.string()},
                                  {"TEMP", tmp.string()}}));
    ASSERT_EQ(result.status.code, 101) << result.out;
    std::vector<std::filesystem::path> homes;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) homes.push_back(entry.path());
    ASSERT_EQ(homes.size(), 1u) << result.out;
    EXPECT_TRUE(std::filesystem::exists(homes[0] / ".qbx" / "left-by-list")) << homes[0];
    EXPECT_NE(failure_section(result.out).find("    the home was kept: " + homes[0].string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("warnings:"), std::string::npos) << result.out;
}

#ifndef _WIN32  // the peak memory of a child is read with getrusage

namespace {

// Sanitizers keep shadow memory and freed blocks aside: the peak says
// nothing of the suite's own use there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool peak_is_the_suites = false;
#else
constexpr bool peak_is_the_suites = true;
#endif

constexpr std::size_t flood_bytes = 200u << 20;
// The fake floods with lines of 63 'x' and a line feed: 32 KiB is 512 of them.
const std::string flood_end(std::string(63, 'x') + "\n");

std::string lines_of_flood(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += flood_end;
    return text;
}

struct FloodRow {
    const char* name;
    std::string after;     // what the vesk writes after the flood
    int exit_code;         // the suite's
    std::string message;   // the case's failure message; empty when it passes
};

void PrintTo(const FloodRow& row, std::ostream* out) { *out << row.name; }

class Flood : public testing::TestWithParam<FloodRow> {};

// The largest resident size of any child this process has waited for, in
// bytes (each test runs in a process of its own under CTest).
std::size_t peak_of_children() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

TEST_P(Flood, IsSearchedWholeShownByItsEndsAndHeldOnce) {
    const FloodRow& row = GetParam();
    Scratch scratch;
    auto script = scratch.write("script", "rule list\n  flood err " + std::to_string(flood_bytes) + "\n" + row.after);
    auto log = (scratch.path() / "report.xml").string();
    auto result = run(Invocation(suite_on_fake, {"native_list_empty", "--exact", "--logfile", log},
                                 {{"FAKE_VESK_SCRIPT", script}}));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status.code, row.exit_code) << result.out.substr(0, 2000);
    if (!row.message.empty()) {
        EXPECT_NE(failure_section(result.out).find("---- native_list_empty ----\n" + row.message + "\n  at "),
                  std::string::npos)
            << "expected the message with the flood's two ends; the report begins:\n" << result.out.substr(0, 2000);
        EXPECT_NE(read_file(log).find("[... " + std::to_string(flood_bytes - 64 * 1024) + " bytes left out ...]"),
                  std::string::npos);
    }
    // The message and the run's output each show the two ends.
    EXPECT_LT(result.out.size(), 512u * 1024) << "the report is not bounded";
    EXPECT_LT(read_file(log).size(), 512u * 1024) << "the JUnit report is not bounded";
    if (peak_is_the_suites) {
        EXPECT_LE(peak_of_children(), flood_bytes + flood_bytes / 2)
            << "the suite held the flood more than once at a time";
    }
    std::cout << "peak resident size of the suite: " << peak_of_children() / 1024 << " KiB for a flood of "
              << flood_bytes / 1024 << " KiB\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Flood,
    testing::Values(FloodRow{"WithoutTheMarkerFailsWithItsEnds", "", 101,
                             "list_empty stderr should contain 'No vesks.', got: " + lines_of_flood(512) +
                                 "\n[... " + std::to_string(flood_bytes - 64 * 1024) + " bytes left out ...]\n" +
                                 lines_of_flood(512)},
                    FloodRow{"WithTheMarkerAtTheVeryEndPasses", "  err No vesks.\\n\n", 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

#endif
