// The runner, on small registries of its own: selection, listing, ignored
// cases, stops and their report, the command line, threads and start order,
// colour, times and the JSON stream.
// harness::run prints to the process's standard output and error, which the
// tests capture.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <source_location>
#include <span>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/checks.h"
#include "harness/harness.h"
#include "harness/json_events.h"
#include "harness/report.h"
#include "harness/terminal.h"
#include "json/json_value.h"

namespace {

using harness::CaseEntry;
using namespace std::chrono_literals;

// ---- cases that record that they started ----

std::mutex log_mutex;
// Names of cases in the order they began, appended by each case under log_mutex because cases may
// run on several threads at once; run_harness clears it before each run and copies it afterwards.
std::vector<std::string> started_log;

// A structural class type, so that a string literal can be a template argument; N counts the
// terminating null, so "zeta" gives N = 5 and a view of 4 characters.
template <std::size_t N>
struct Name {
    // Kept public and non-mutable because a class used as a non-type template parameter must have
    // only public, non-mutable data members.
    char text[N];
    // Taking a reference to the array lets class template argument deduction pick N from the
    // literal; copy_n copies all N bytes, the null included.
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
    // Drops the last byte, the null copied from the literal, so the view holds exactly the name.
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// Default body, so a case made without one only records that it started and then passes.
void nothing_more() {}

// One function is instantiated per name and body pair, which gives every case its own plain
// function pointer carrying no state. The name is recorded before the body runs, so a case whose
// body fails or throws still counts as started.
template <Name name, void (*body)()>
void recording_case() {
    {
        // The lock's scope closes before body() runs, so a body that blocks (waits_for_company)
        // never holds log_mutex and cannot stop other cases from recording their start.
        std::lock_guard lock(log_mutex);
        started_log.emplace_back(name.view());
    }
    body();
}

// Builds one registry entry. The name view points into the template parameter object, which has
// static storage duration, so the string_view stays valid for the whole program.
template <Name name, void (*body)() = nothing_more>
CaseEntry entry(bool ignored = false, std::optional<std::string_view> reason = std::nullopt) {
    CaseEntry made;
    made.name = name.view();
    made.entry = &recording_case<name, body>;
    made.ignored = ignored;
    // Left as nullopt when an ignored case gives no reason; the report then shows a bare "ignored"
    // with no ", reason" suffix.
    made.ignore_reason = reason;
    return made;
}

// Owns the entries and hands harness::run the span of entry pointers it takes. Copying is deleted
// because pointers_ points into entries_, and a copy would point into the original; declaring the
// copy deleted also removes the implicit move.
class Registry {
public:
    // entries_ is complete before any address is taken and never grows afterwards, so the stored
    // pointers stay valid; an empty list gives an empty span.
    Registry(std::initializer_list<CaseEntry> entries) : entries_(entries) {
        for (const auto& made : entries_) pointers_.push_back(&made);
    }
    Registry(const Registry&) = delete;
    std::span<const CaseEntry* const> cases() const { return pointers_; }

private:
    std::vector<CaseEntry> entries_;
    std::vector<const CaseEntry*> pointers_;
};

// Everything one harness::run left behind: its exit code, both captured streams and the cases that
// started.
struct Ran {
    int code = 0;
    std::string out;
    std::string err;
    std::vector<std::string> started;  // in start order
    // Sorted by byte order for runs on several threads, where start order varies; the rows list
    // their expected names already sorted so the two compare directly.
    std::vector<std::string> started_sorted() const {
        auto sorted = started;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// Runs the harness once over a registry with the given arguments as if from the command line,
// capturing both output streams and the start log.
Ran run_harness(const Registry& registry, const std::vector<std::string>& args) {
    {
        std::lock_guard lock(log_mutex);
        started_log.clear();
    }
    // The program name comes first; the usage line in BadCommandLineTest expects it by this exact
    // name.
    std::vector<const char*> argv{"native_vesk"};
    // The c_str pointers stay valid because args outlives the call to harness::run.
    for (const auto& arg : args) argv.push_back(arg.c_str());
    Ran ran;
    // Both captures start before the run and are read right after it, so only the harness's own
    // output lands in out and err.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ran.code = harness::run(static_cast<int>(argv.size()), argv.data(), registry.cases());
    ran.out = testing::internal::GetCapturedStdout();
    ran.err = testing::internal::GetCapturedStderr();
    // The log is copied under the same lock the cases write under.
    std::lock_guard lock(log_mutex);
    ran.started = started_log;
    return ran;
}

// Substring test used for most output checks, so the relative order of separate parts is not
// checked.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- selection ----

// Given out of order; four names contain "native_deliver", one equals it.
const Registry selection_registry{
    entry<"native_setup">(),
    entry<"native_deliver_without_from_arg_resolution_error">(),
    entry<"native_deliver">(),
    entry<"deferred_send_does_not_wake_idle_poll">(),
    entry<"native_deliver_with_both_args_backward_compat">(),
    entry<"native_list_empty">(),
    entry<"native_deliver_no_target">(),
};

// The four names that contain "native_deliver", listed in sorted order so rows can use them with
// started_sorted.
const std::vector<std::string> four_deliver = {
    "native_deliver", "native_deliver_no_target", "native_deliver_with_both_args_backward_compat",
    "native_deliver_without_from_arg_resolution_error"};

// One selection scenario: the arguments, the cases that should run, and filtered_out, the number
// of the seven cases not run; "Contained" runs 4 of 7, so 3 are filtered out.
struct SelectRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> runs;  // sorted
    std::size_t filtered_out;
};

// Names the row in test listings instead of a dump of its bytes.
void PrintTo(const SelectRow& row, std::ostream* out) { *out << row.name; }

// Each row runs selection_registry; the lambda at the end of the instantiation names each test
// after its row.
class SelectionTest : public testing::TestWithParam<SelectRow> {};

// A selection must start exactly the chosen cases, report an ok line for each, and give counts
// whose passed and filtered-out numbers add up to seven.
TEST_P(SelectionTest, RunsExactlyTheSelectedCases) {
    const SelectRow& row = GetParam();
    auto ran = run_harness(selection_registry, row.args);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.started_sorted(), row.runs);
    for (const auto& name : row.runs) EXPECT_TRUE(has(ran.out, "test " + name + " ... ok\n")) << name;
    // passed is the number of selected cases and filtered out the rest; no case here is ignored or
    // fails.
    EXPECT_TRUE(has(ran.out, "test result: ok. " + std::to_string(row.runs.size()) +
                                 " passed; 0 failed; 0 ignored; 0 measured; " +
                                 std::to_string(row.filtered_out) + " filtered out;"))
        << ran.out;
}

// A bare name selects every case containing it, and several names select the union: "native_setup"
// and "deferred" start 2 and filter 5. --exact needs an equal name wherever it appears and also
// applies to --skip, so it skips only native_deliver and filters 1. Each --skip, separate or with
// "=", removes the cases containing it. After "--", "--exact" is only a name and matches nothing,
// filtering all 7.
INSTANTIATE_TEST_SUITE_P(
    Rows, SelectionTest,
    testing::Values(SelectRow{"Everything",
                              {},
                              {"deferred_send_does_not_wake_idle_poll", four_deliver[0], four_deliver[1],
                               four_deliver[2], four_deliver[3], "native_list_empty", "native_setup"},
                              0},
                    SelectRow{"Contained", {"native_deliver"}, four_deliver, 3},
                    SelectRow{"Exact", {"--exact", "native_deliver"}, {"native_deliver"}, 6},
                    SelectRow{"ExactAfterName", {"native_deliver", "--exact"}, {"native_deliver"}, 6},
                    SelectRow{"ExactPartOfANameSelectsNone", {"--exact", "native_del"}, {}, 7},
                    SelectRow{"AnyOfTwo",
                              {"native_setup", "deferred"},
                              {"deferred_send_does_not_wake_idle_poll", "native_setup"},
                              5},
                    SelectRow{"Skip",
                              {"--skip", "native_deliver"},
                              {"deferred_send_does_not_wake_idle_poll", "native_list_empty", "native_setup"},
                              4},
                    SelectRow{"SkipInline", {"--skip=native_"}, {"deferred_send_does_not_wake_idle_poll"}, 6},
                    SelectRow{"SkipTwice", {"--skip", "native_", "--skip", "deferred"}, {}, 7},
                    SelectRow{"FilterAndSkip",
                              {"native_deliver", "--skip", "no_target"},
                              {four_deliver[0], four_deliver[2], four_deliver[3]},
                              4},
                    SelectRow{"ExactSkip",
                              {"--exact", "--skip", "native_deliver"},
                              {"deferred_send_does_not_wake_idle_poll", four_deliver[1], four_deliver[2],
                               four_deliver[3], "native_list_empty", "native_setup"},
                              1},
                    SelectRow{"OptionAfterDoubleDashIsAName", {"--", "--exact"}, {}, 7}),
    [](const auto& row) { return std::string(row.param.name); });

// Expected output for --list is compared whole, so out holds the complete stdout text.
struct ListRow {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

class ListTest : public testing::TestWithParam<ListRow> {};

// Listing must print the selected names, start no case and exit 0.
TEST_P(ListTest, PrintsTheSelectedNamesAndRunsNothing) {
    auto ran = run_harness(selection_registry, GetParam().args);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(ran.started.empty());
    EXPECT_EQ(ran.out, GetParam().out);
}

// Listing sorts names even though the registry is given out of order, and ends with a blank line
// and a count that turns singular for one test. Terse format, or -q, leaves out that summary, so
// terse listing of no cases prints nothing at all. An explicit --format wins over -q whichever
// comes first. JSON gives a discovery event, one discovered event per case with zero source
// positions, then a completed event with the counts.
INSTANTIATE_TEST_SUITE_P(Rows, ListTest,
                         testing::Values(ListRow{"All",
                                                 {"--list"},
                                                 "deferred_send_does_not_wake_idle_poll: test\n"
                                                 "native_deliver: test\n"
                                                 "native_deliver_no_target: test\n"
                                                 "native_deliver_with_both_args_backward_compat: test\n"
                                                 "native_deliver_without_from_arg_resolution_error: test\n"
                                                 "native_list_empty: test\n"
                                                 "native_setup: test\n"
                                                 "\n7 tests, 0 benchmarks\n"},
                                         ListRow{"Exact",
                                                 {"--list", "--exact", "native_deliver"},
                                                 "native_deliver: test\n\n1 test, 0 benchmarks\n"},
                                         ListRow{"TerseFormat",
                                                 {"--list", "--format", "terse", "native_deliver_"},
                                                 "native_deliver_no_target: test\n"
                                                 "native_deliver_with_both_args_backward_compat: test\n"
                                                 "native_deliver_without_from_arg_resolution_error: test\n"},
                                         ListRow{"Quiet", {"-q", "--list", "--exact", "native_setup"},
                                                 "native_setup: test\n"},
                                         ListRow{"TerseSelectingNone", {"--list", "-q", "--exact", "native"}, ""},
                                         ListRow{"FormatWinsOverQuiet",
                                                 {"--format", "pretty", "-q", "--list", "--exact", "native_setup"},
                                                 "native_setup: test\n\n1 test, 0 benchmarks\n"},
                                         ListRow{"Json",
                                                 {"--list", "--format", "json", "--exact", "native_setup"},
                                                 "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
                                                 "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
                                                 "\"native_setup\", \"ignore\": false, \"ignore_message\": \"\", "
                                                 "\"source_path\": \"\", \"start_line\": 0, \"start_col\": 0, "
                                                 "\"end_line\": 0, \"end_col\": 0 }\n"
                                                 "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, "
                                                 "\"benchmarks\": 0, \"total\": 1, \"ignored\": 0 }\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- ignored cases ----

const Registry ignoring_registry{
    entry<"plain_case">(),
    entry<"slow_case">(true, "needs a network"),
    entry<"other_ignored">(true),
};

// lines are substrings the report must contain; counts is the summary text that follows "test
// result: ok. ".
struct IgnoredRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> runs;  // sorted
    std::vector<std::string> lines;
    std::string counts;
};

void PrintTo(const IgnoredRow& row, std::ostream* out) { *out << row.name; }

class IgnoredTest : public testing::TestWithParam<IgnoredRow> {};

// Ignored cases are reported but not started unless an option asks for them; exit stays 0 either
// way.
TEST_P(IgnoredTest, RunsIgnoredCasesOnlyWhenAsked) {
    const IgnoredRow& row = GetParam();
    auto ran = run_harness(ignoring_registry, row.args);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.started_sorted(), row.runs);
    for (const auto& line : row.lines)
        EXPECT_TRUE(has(ran.out, line)) << "missing: " << line << "\nin:\n" << ran.out;
    EXPECT_TRUE(has(ran.out, "test result: ok. " + row.counts)) << ran.out;
}

// By default the two ignored cases are reported as ignored, with the reason after a comma when one
// was given. --ignored runs only those two and counts plain_case as filtered out.
// --include-ignored runs all three and reports none as ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, IgnoredTest,
    testing::Values(
        IgnoredRow{"Default",
                   {},
                   {"plain_case"},
                   {"test plain_case ... ok\n", "test slow_case ... ignored, needs a network\n",
                    "test other_ignored ... ignored\n"},
                   "1 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out;"},
        IgnoredRow{"OnlyIgnored",
                   {"--ignored"},
                   {"other_ignored", "slow_case"},
                   {"test other_ignored ... ok\n", "test slow_case ... ok\n"},
                   "2 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out;"},
        IgnoredRow{"IncludeIgnored",
                   {"--include-ignored"},
                   {"other_ignored", "plain_case", "slow_case"},
                   {"test plain_case ... ok\n", "test other_ignored ... ok\n", "test slow_case ... ok\n"},
                   "3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out;"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- cases that stop ----

std::source_location failure_site;
// The line of the check_exit call, which the report must show.
unsigned check_line = 0;

void stops_by_check() {
    // The +1 ties this to the next line: anything put between the two lines makes StopTest expect
    // the wrong line.
    check_line = __LINE__ + 1;
    // 3 differs from 0, so the check stops the case, and the report shows "left: 3" and "right:
    // 0".
    fixture::check_exit(3, 0, "exit code of the step");
}
// Records the exact location handed to harness::fail, so StopTest can expect both its line and its
// column.
void stops_by_failure() {
    failure_site = std::source_location::current();
    harness::fail("plain failure", failure_site);
}
// An exception derived from std::exception; its what() text appears after "stopped by an
// exception: ".
void stops_by_exception() { throw std::runtime_error("disk on fire"); }
// Throws an int, a type with no message, which the report calls an exception of unknown type.
void stops_by_unknown() { throw 42; }

// Names start a_ to e_ so that on one thread, which starts cases in name order, all four stopping
// cases run before e_passes.
const Registry stopping_registry{
    entry<"e_passes">(),
    entry<"d_stops_by_unknown", stops_by_unknown>(),
    entry<"c_stops_by_exception", stops_by_exception>(),
    entry<"b_stops_by_failure", stops_by_failure>(),
    entry<"a_stops_by_check", stops_by_check>(),
};

// The parameter is the value passed to --test-threads.
class StopTest : public testing::TestWithParam<const char*> {};

// With one thread the stopping cases come first: the passing one after them
// must still run.
TEST_P(StopTest, OtherCasesGoOnAndTheRunFails) {
    // Exit code 101 stands for a run in which at least one case failed.
    auto ran = run_harness(stopping_registry, {"--test-threads", GetParam()});
    EXPECT_EQ(ran.code, 101);
    EXPECT_EQ(ran.started_sorted(),
              (std::vector<std::string>{"a_stops_by_check", "b_stops_by_failure", "c_stops_by_exception",
                                        "d_stops_by_unknown", "e_passes"}));
    // The expected path is relative to the project, so the harness must strip its source root from
    // case locations.
    const std::string file = "tests/unit/harness_test.cpp:";
    // The check's location is pinned only up to its line and the colon after it, leaving the
    // column free; harness::fail's location is pinned to line and column. Each exception message
    // is followed by a blank line.
    const std::vector<std::string> expected = {
        "test e_passes ... ok\n",
        "test a_stops_by_check ... FAILED\n",
        "test d_stops_by_unknown ... FAILED\n",
        "---- a_stops_by_check ----\nassertion `left == right` failed: exit code of the step\n  left: 3\n "
        "right: 0\n  at " +
            file + std::to_string(check_line) + ":",
        "---- b_stops_by_failure ----\nplain failure\n  at " + file + std::to_string(failure_site.line()) +
            ":" + std::to_string(failure_site.column()) + "\n",
        "---- c_stops_by_exception ----\nstopped by an exception: disk on fire\n\n",
        "---- d_stops_by_unknown ----\nstopped by an exception of unknown type\n\n",
        "failures:\n    a_stops_by_check\n    b_stops_by_failure\n    c_stops_by_exception\n    "
        "d_stops_by_unknown\n",
        "test result: FAILED. 1 passed; 4 failed; 0 ignored; 0 measured; 0 filtered out;",
    };
    // Each part is searched on its own, so the order between parts is not checked, only the text
    // within each.
    for (const auto& part : expected)
        EXPECT_TRUE(has(ran.out, part)) << "missing:\n" << part << "\nin:\n" << ran.out;
}

// Runs every expectation with one thread and with four, naming the tests Threads1 and Threads4.
INSTANTIATE_TEST_SUITE_P(Threads, StopTest, testing::Values("1", "4"),
                         [](const auto& row) { return std::string("Threads") + row.param; });

// ---- an unusable command line ----

struct BadRow {
    const char* name;
    std::vector<std::string> args;
    // The text that must follow "error: " at the start of standard error.
    std::string message;
};

void PrintTo(const BadRow& row, std::ostream* out) { *out << row.name; }

class BadCommandLineTest : public testing::TestWithParam<BadRow> {};

// A bad command line must exit 101, start nothing and print nothing on stdout. Standard error must
// begin with the error, a blank line and the usage line; rfind at position 0 serves as a
// starts-with test.
TEST_P(BadCommandLineTest, ExitsWithMessageAndUsageRunningNothing) {
    auto ran = run_harness(selection_registry, GetParam().args);
    EXPECT_EQ(ran.code, 101);
    EXPECT_TRUE(ran.started.empty());
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(
        ran.err.rfind("error: " + GetParam().message + "\n\nUsage: native_vesk [OPTIONS] [NAME...]\n", 0), 0u)
        << ran.err;
    // The usage text that follows must list the thread option.
    EXPECT_TRUE(has(ran.err, "--test-threads N")) << ran.err;
}

// Option values are checked in both the separate and the "=" form: thread counts must be whole
// numbers above zero, and timeouts non-negative seconds, so "nan" and "1.5s" are refused. -Z
// accepts its value joined or separate, flags refuse "=value", an empty --logfile is refused, and
// --ignored cannot be combined with --include-ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadCommandLineTest,
    testing::Values(BadRow{"UnknownOption", {"--bogus"}, "unrecognized option: '--bogus'"},
                    BadRow{"UnknownShortOption", {"-x"}, "unrecognized option: '-x'"},
                    BadRow{"ThreadsZero",
                           {"--test-threads", "0"},
                           "argument for --test-threads must be a number > 0 (got '0')"},
                    BadRow{"ThreadsWord",
                           {"--test-threads", "two"},
                           "argument for --test-threads must be a number > 0 (got 'two')"},
                    BadRow{"ThreadsNegative",
                           {"--test-threads=-1"},
                           "argument for --test-threads must be a number > 0 (got '-1')"},
                    BadRow{"ThreadsTrailing",
                           {"--test-threads", "2x"},
                           "argument for --test-threads must be a number > 0 (got '2x')"},
                    BadRow{
                        "ThreadsMissing", {"--test-threads"}, "option '--test-threads' requires an argument"},
                    BadRow{"TimeoutNegative",
                           {"--timeout", "-1"},
                           "argument for --timeout must be a number of seconds >= 0 (got '-1')"},
                    BadRow{"TimeoutWord",
                           {"--timeout", "soon"},
                           "argument for --timeout must be a number of seconds >= 0 (got 'soon')"},
                    BadRow{"TimeoutTrailing",
                           {"--timeout=1.5s"},
                           "argument for --timeout must be a number of seconds >= 0 (got '1.5s')"},
                    BadRow{"TimeoutNotANumber",
                           {"--timeout", "nan"},
                           "argument for --timeout must be a number of seconds >= 0 (got 'nan')"},
                    BadRow{"UnknownFormat",
                           {"--format", "xml"},
                           "argument for --format must be pretty, terse, json or junit (got 'xml')"},
                    BadRow{"UnknownColor",
                           {"--color", "sometimes"},
                           "argument for --color must be auto, always or never (got 'sometimes')"},
                    BadRow{"ColorMissing", {"--color"}, "option '--color' requires an argument"},
                    BadRow{"UnknownUnstableFlag",
                           {"-Z", "bogus"},
                           "argument for -Z must be unstable-options (got 'bogus')"},
                    BadRow{"UnknownUnstableFlagJoined",
                           {"-Zbogus"},
                           "argument for -Z must be unstable-options (got 'bogus')"},
                    BadRow{"UnstableFlagMissing", {"-Z"}, "option '-Z' requires an argument"},
                    BadRow{"ReportTimeWithValue", {"--report-time=yes"}, "option '--report-time' takes no argument"},
                    BadRow{"EmptyLogfile", {"--logfile="}, "argument for --logfile must be a path"},
                    BadRow{"FlagWithValue", {"--list=yes"}, "option '--list' takes no argument"},
                    BadRow{"BothIgnoredOptions",
                           {"--ignored", "--include-ignored"},
                           "--ignored and --include-ignored cannot be used together"}),
    [](const auto& row) { return std::string(row.param.name); });

// The --timeout value reaches the cases through harness::settings().
TEST(TimeoutOptionTest, SetsTheChildLimitCasesSee) {
    // No cases, so each run only parses options and exits 0.
    const Registry none{};
    struct Row {
        std::vector<std::string> args;
        // nullopt means the cases get no limit at all.
        std::optional<std::chrono::milliseconds> limit;
    };
    // "2.5" gives 2500 ms, "0" turns the limit off, "0.001" gives 1 ms and no option gives 60000
    // ms. The default row comes last, after a run that set 1 ms, so it also shows that each run
    // resets the setting.
    for (const Row& row : {Row{{"--timeout", "2.5"}, 2500ms}, Row{{"--timeout=0"}, std::nullopt},
                           Row{{"--timeout", "0.001"}, 1ms}, Row{{}, 60000ms}}) {
        auto ran = run_harness(none, row.args);
        EXPECT_EQ(ran.code, 0) << ran.err;
        // Read after run has returned, so the setting must persist past the end of the run.
        EXPECT_EQ(harness::settings().child_timeout, row.limit) << testing::PrintToString(row.args);
    }
}

// ---- threads and order ----

std::mutex company_mutex;
// Woken each time a case joins, so cases already waiting can check their condition again.
std::condition_variable company_signal;
// Cases inside waits_for_company right now; it and the variables below are guarded by
// company_mutex.
int running = 0;
// The highest value running has reached during the current run.
int most_running = 0;
int company_needed = 2;
// How long each case waits before giving up on company; ThreadsTest sets it per row.
std::chrono::milliseconds company_wait{0};

// Waits a while for company: as many cases running at the same time as
// company_needed.
void waits_for_company() {
    // Counts this case in and raises the high-water mark before notifying, so every waiter sees
    // the new count when it checks the predicate.
    std::unique_lock lock(company_mutex);
    most_running = std::max(most_running, ++running);
    company_signal.notify_all();
    // The predicate tests the high-water mark rather than the current count, so once enough cases
    // have met at any moment, later cases return at once. With no company a case returns after
    // company_wait.
    company_signal.wait_for(lock, company_wait, [] { return most_running >= company_needed; });
    // Decremented under the lock, which wait_for holds again on return.
    --running;
}

// Three cases that all wait for company, so how many meet depends on how many the harness lets run
// at once.
const Registry meeting_registry{
    entry<"meet_1", waits_for_company>(),
    entry<"meet_2", waits_for_company>(),
    entry<"meet_3", waits_for_company>(),
};

struct ThreadsRow {
    const char* threads;             // empty: no --test-threads
    std::chrono::milliseconds wait;  // how long each case waits for company
    int fewest;                      // bounds of the most cases seen running at once
    int most;
    int needed = 2;                  // the company each case waits for
};

// Names a row by its thread option, which is empty for the default row.
void PrintTo(const ThreadsRow& row, std::ostream* out) { *out << row.threads; }

class ThreadsTest : public testing::TestWithParam<ThreadsRow> {};

// One thread: no case ever finds another running, though each waits for
// one. Three threads, as the control: the cases do meet. No option: every
// case runs at once, whatever the number of processors (cases wait on
// children, not on the processor), so all three meet.
TEST_P(ThreadsTest, CasesRunningAtOnce) {
    {
        // The company state is global and outlives each row, so it is reset under its lock before
        // every run.
        std::lock_guard lock(company_mutex);
        running = most_running = 0;
        company_wait = GetParam().wait;
        company_needed = GetParam().needed;
    }
    std::vector<std::string> args;
    // A non-empty threads string adds the option; the empty one leaves the harness to its default.
    if (*GetParam().threads) args = {"--test-threads", GetParam().threads};
    auto ran = run_harness(meeting_registry, args);
    EXPECT_EQ(ran.code, 0) << ran.out;
    EXPECT_EQ(ran.started.size(), 3u);
    // Taken because most_running is written under this lock by the case threads.
    std::lock_guard lock(company_mutex);
    EXPECT_GE(most_running, GetParam().fewest);
    EXPECT_LE(most_running, GetParam().most);
}

// One thread: each case waits only 300 ms and always alone, so the run takes about three waits and
// the mark stays at 1. Three threads: the long wait only bounds a hang, since cases return once
// two have met, so 2 or 3 may be seen. Default: needed is 3, so every case waits until all three
// run together.
INSTANTIATE_TEST_SUITE_P(Rows, ThreadsTest,
                         testing::Values(ThreadsRow{"1", 300ms, 1, 1}, ThreadsRow{"3", 60000ms, 2, 3},
                                         ThreadsRow{"", 60000ms, 3, 3, 3}),
                         [](const auto& row) {
                             // Gives test names such as Threads1 and Threads3, or Default for the
                             // empty string.
                             return *row.param.threads ? std::string("Threads") + row.param.threads
                                                        : std::string("Default");
                         });

// On one thread cases start in byte order of their names: uppercase "Beta" comes before lowercase
// "alpha", and "alpha" before "alpha_2", of which it is a prefix.
TEST(OrderTest, OneThreadStartsCasesInNameOrder) {
    const Registry registry{entry<"zeta">(), entry<"alpha">(), entry<"mid">(), entry<"Beta">(),
                            entry<"alpha_2">()};
    const std::vector<std::string> order = {"Beta", "alpha", "alpha_2", "mid", "zeta"};  // byte order
    auto ran = run_harness(registry, {"--test-threads", "1"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.started, order);
    // Each result line must be found at or after the previous one, so report order matches start
    // order.
    std::size_t previous = 0;
    for (const auto& name : order) {
        auto at = ran.out.find("test " + name + " ... ok\n");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GE(at, previous) << name << " reported out of order:\n" << ran.out;
        previous = at;
    }
}

// ---- libtest's options: colour, times, the JSON stream ----

const std::string green_ok = "\x1b[32mok\x1b(B\x1b[m";
// The failure word painted, with the same closing sequence as green_ok.
const std::string red_failed = "\x1b[31mFAILED\x1b(B\x1b[m";

// Wraps any text in yellow with the same closing sequence as the words above; used for ignored
// results and the terse "i".
std::string painted_yellow(const std::string& text) { return "\x1b[33m" + text + "\x1b(B\x1b[m"; }

// Every kind of text that a JSON string must escape or replace.
const std::string hostile_message =
    "quote \" backslash \\ tab \t bell \x07 escape \x1b del \x7f invalid \xff\xfe end";
// Set by stops_with_hostile_text, so the expected reports can name its line and column.
std::source_location hostile_site;

// Fails with text holding every sort of byte a JSON string must escape or replace, recording the
// exact location passed.
void stops_with_hostile_text() {
    hostile_site = std::source_location::current();
    harness::fail(hostile_message, hostile_site);
}

// One of each outcome; run on one thread they end in name order.
const Registry mixed_registry{
    entry<"a_passes">(),
    entry<"b_fails", stops_with_hostile_text>(),
    entry<"c_ignored">(true),
    entry<"d_ignored_with_reason">(true, "needs a \"network\""),
};

// Splits on newlines, dropping them; a trailing newline yields no empty last line, and empty text
// gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The report with its closing time taken out, which differs from run to run.
std::string without_finish_time(const std::string& report) {
    // Replaces the elapsed-time number, so two runs of the same cases compare equal.
    return std::regex_replace(report, std::regex("finished in [0-9.]+s"), "finished in Ts");
}

struct ColorRow {
    const char* name;
    std::vector<std::string> args;
    // Substrings that must appear in stdout.
    std::vector<std::string> present;
    // Substrings that must not appear in stdout.
    std::vector<std::string> absent;
    // b_fails makes a full run exit 101; only a row that selects a_passes alone expects 0.
    int code = 101;
};

void PrintTo(const ColorRow& row, std::ostream* out) { *out << row.name; }

class ColorTest : public testing::TestWithParam<ColorRow> {};

// Captured standard output is a file, not a terminal: auto means no colour.
TEST_P(ColorTest, PaintsTheResultWordsAsLibtest) {
    const ColorRow& row = GetParam();
    auto args = row.args;
    // Appended after the row's own options so that cases report in name order.
    args.insert(args.end(), {"--test-threads", "1"});
    auto ran = run_harness(mixed_registry, args);
    EXPECT_EQ(ran.code, row.code) << ran.err;
    for (const auto& part : row.present)
        EXPECT_TRUE(has(ran.out, part)) << "missing: " << testing::PrintToString(part) << "\nin:\n" << ran.out;
    for (const auto& part : row.absent)
        EXPECT_FALSE(has(ran.out, part)) << "unexpected: " << testing::PrintToString(part) << "\nin:\n" << ran.out;
}

// Opening fragments of the colour sequences used above; output containing neither carries none of
// these codes.
const std::vector<std::string> no_color = {"\x1b[3", "\x1b(B"};

// Always paints ok, FAILED, the whole "ignored, reason" text and the result word, but prints the
// failure body as raw text. Terse paints each one-character outcome. A passing run gets a green
// result word. Auto off a terminal, never, and JSON even with always, print no colour codes.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorTest,
    testing::Values(
        ColorRow{"AlwaysPretty",
                 {"--color", "always"},
                 {"test a_passes ... " + green_ok + "\n", "test b_fails ... " + red_failed + "\n",
                  "test c_ignored ... " + painted_yellow("ignored") + "\n",
                  "test d_ignored_with_reason ... " + painted_yellow("ignored, needs a \"network\"") + "\n",
                  "\ntest result: " + red_failed + ". 1 passed; 1 failed; 2 ignored; 0 measured;",
                  "---- b_fails ----\n" + hostile_message},
                 {}},
        ColorRow{"AlwaysTerse",
                 {"--color=always", "-q"},
                 {"\x1b[32m.\x1b(B\x1b[m\x1b[31mF\x1b(B\x1b[m" + painted_yellow("i") + painted_yellow("i") + "\n",
                  "\ntest result: " + red_failed + ". 1 passed;"},
                 {}},
        ColorRow{"AlwaysPassingRun",
                 {"--color", "always", "a_passes"},
                 {"\ntest result: " + green_ok + ". 1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
                 {},
                 0},
        ColorRow{"AutoOffATerminal",
                 {},
                 {"test a_passes ... ok\n", "test b_fails ... FAILED\n", "\ntest result: FAILED. 1 passed;"},
                 no_color},
        ColorRow{"Never", {"--color", "never"}, {"test a_passes ... ok\n"}, no_color},
        ColorRow{"AlwaysNotInJson", {"--color", "always", "--format", "json"}, {"\"event\": \"ok\""}, no_color}),
    [](const auto& row) { return std::string(row.param.name); });

// Without --color and off a terminal the report is what it always was.
TEST(AutoColorTest, OffATerminalIsByteForByteNever) {
    // Runs the same cases without --color and with never; once the finish time is stripped the two
    // stdouts must be identical.
    auto automatic = run_harness(mixed_registry, {"--test-threads", "1"});
    auto never = run_harness(mixed_registry, {"--test-threads", "1", "--color", "never"});
    EXPECT_EQ(without_finish_time(automatic.out), without_finish_time(never.out));
}

// Inputs to harness::color_wanted and the expected answer on each platform; rows use nullptr for
// an unset no_color or term.
struct ColorChoiceRow {
    const char* name;
    harness::Color choice;
    bool terminal;
    const char* no_color;
    const char* term;
    bool posix;    // colour wanted on POSIX
    bool windows;  // on Windows, which has no TERM
};

void PrintTo(const ColorChoiceRow& row, std::ostream* out) { *out << row.name; }

class ColorChoiceTest : public testing::TestWithParam<ColorChoiceRow> {};

// The platform picks which expected column applies; the other inputs are the same on both.
TEST_P(ColorChoiceTest, SettlesTheChoice) {
    const ColorChoiceRow& row = GetParam();
#ifdef _WIN32
    bool expected = row.windows;
#else
    bool expected = row.posix;
#endif
    EXPECT_EQ(harness::color_wanted(row.choice, row.terminal, row.no_color, row.term), expected);
}

using harness::Color;
// Under Auto, a non-terminal gets no colour, and any non-empty no_color turns colour off, even
// "false", while an empty one does not. A term that is unset, empty or "dumb" turns it off on
// POSIX but not on Windows. Always wins over everything and Never loses to everything.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorChoiceTest,
    testing::Values(ColorChoiceRow{"AutoOnATerminal", Color::Auto, true, nullptr, "xterm-256color", true, true},
                    ColorChoiceRow{"AutoOnAPipe", Color::Auto, false, nullptr, "xterm", false, false},
                    ColorChoiceRow{"AutoNoColorSet", Color::Auto, true, "1", "xterm", false, false},
                    ColorChoiceRow{"AutoNoColorAnyWord", Color::Auto, true, "false", "xterm", false, false},
                    ColorChoiceRow{"AutoNoColorEmpty", Color::Auto, true, "", "xterm", true, true},
                    ColorChoiceRow{"AutoTermUnset", Color::Auto, true, nullptr, nullptr, false, true},
                    ColorChoiceRow{"AutoTermEmpty", Color::Auto, true, nullptr, "", false, true},
                    ColorChoiceRow{"AutoTermDumb", Color::Auto, true, nullptr, "dumb", false, true},
                    ColorChoiceRow{"AlwaysOverridesAll", Color::Always, false, "1", "dumb", true, true},
                    ColorChoiceRow{"NeverOnATerminal", Color::Never, true, nullptr, "xterm", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// paint is nullopt for a time quick enough to stay uncoloured.
struct TimePaintRow {
    const char* name;
    harness::Kind kind;
    std::chrono::milliseconds duration;
    std::optional<harness::Paint> paint;
};

void PrintTo(const TimePaintRow& row, std::ostream* out) { *out << row.name; }

class TimePaintTest : public testing::TestWithParam<TimePaintRow> {};

// harness::time_paint must return exactly the row's paint for the kind and duration.
TEST_P(TimePaintTest, FollowsLibtestsLimitsForTheKind) {
    EXPECT_EQ(harness::time_paint(GetParam().kind, GetParam().duration), GetParam().paint);
}

using harness::Kind;
using harness::Paint;
// Limits are inclusive: integration turns yellow at 500 ms and red at 1000 ms, unit cases at 50 ms
// and 100 ms, so 499 ms and 49 ms stay plain.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimePaintTest,
    testing::Values(TimePaintRow{"IntegrationQuick", Kind::Integration, 499ms, std::nullopt},
                    TimePaintRow{"IntegrationSlow", Kind::Integration, 500ms, Paint::Yellow},
                    TimePaintRow{"IntegrationTooSlow", Kind::Integration, 1000ms, Paint::Red},
                    TimePaintRow{"UnitQuick", Kind::Unit, 49ms, std::nullopt},
                    TimePaintRow{"UnitSlow", Kind::Unit, 50ms, Paint::Yellow},
                    TimePaintRow{"UnitTooSlow", Kind::Unit, 100ms, Paint::Red}),
    [](const auto& row) { return std::string(row.param.name); });

// --report-time adds the duration, in whole seconds with three decimals inside angle brackets, to
// cases that ran, whether they passed or failed, but not to ignored ones.
TEST(ReportTimeTest, FollowsTheResultOfCasesThatRan) {
    auto ran = run_harness(mixed_registry, {"--report-time", "--test-threads", "1"});
    EXPECT_EQ(ran.code, 101) << ran.err;
    // Regular expressions, so the dots in " ... " are escaped to match only dots.
    for (const char* line : {"test a_passes \\.\\.\\. ok <[0-9]+\\.[0-9]{3}s>\n",
                             "test b_fails \\.\\.\\. FAILED <[0-9]+\\.[0-9]{3}s>\n",
                             "test c_ignored \\.\\.\\. ignored\n",
                             "test d_ignored_with_reason \\.\\.\\. ignored, needs a \"network\"\n"})
        EXPECT_TRUE(std::regex_search(ran.out, std::regex(line))) << line << "\nin:\n" << ran.out;
}

struct JsonStringRow {
    const char* name;
    std::string text;
    std::string json;
};

void PrintTo(const JsonStringRow& row, std::ostream* out) { *out << row.name; }

class JsonStringTest : public testing::TestWithParam<JsonStringRow> {};

// The escaped output must equal the row byte for byte and also parse back as a JSON string value.
TEST_P(JsonStringTest, EscapesAsLibtestAndParses) {
    std::string json = harness::json_string(GetParam().text);
    EXPECT_EQ(json, GetParam().json);
    std::string error;
    auto value = test_json::parse(json, &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(value->kind, test_json::Value::Kind::String);
}

std::string ascii() {
    std::string all;
    for (int c = 0; c < 128; ++c) all += static_cast<char>(c);
    return all;
}

// What libtest writes for the same text, byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStringTest,
    testing::Values(
        JsonStringRow{"EveryAsciiCharacter", ascii(),
                      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e"
                      "\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a"
                      "\\u001b\\u001c\\u001d\\u001e\\u001f !\\\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOP"
                      "QRSTUVWXYZ[\\\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\\u007f\""},
        JsonStringRow{"OtherCharactersAsTheyAre", "\xC2\x80\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xF0\x9F\x98\x80",
                      "\"\xC2\x80\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xF0\x9F\x98\x80\""},
        JsonStringRow{"InvalidUtf8Replaced", "a\xff" "b\xE2\x82",
                      "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        JsonStringRow{"Empty", "", "\"\""}),
    [](const auto& row) { return std::string(row.param.name); });

// Seconds are written as the shortest plain decimal with no exponent: 1247596730 ns gives
// "1.24759673" with its trailing zero dropped, 1 ns gives "0.000000001", 2 s gives "2" and zero
// gives "0".
TEST(JsonSecondsTest, ShortestDecimalWithoutExponent) {
    using std::chrono::nanoseconds;
    const std::pair<nanoseconds, const char*> rows[] = {
        {nanoseconds(1683), "0.000001683"}, {nanoseconds(1247596730), "1.24759673"},
        {nanoseconds(150138054), "0.150138054"}, {nanoseconds(1), "0.000000001"},
        {std::chrono::seconds(2), "2"},      {nanoseconds(0), "0"}};
    // The nanosecond count is printed if a row does not match.
    for (const auto& [duration, text] : rows) EXPECT_EQ(harness::json_seconds(duration), text) << duration.count();
}

struct JsonRunRow {
    const char* name;
    std::vector<std::string> args;
    // Whether test result events must carry exec_time.
    bool report_time;
};

void PrintTo(const JsonRunRow& row, std::ostream* out) { *out << row.name; }

class JsonRunTest : public testing::TestWithParam<JsonRunRow> {};

// The stdout field expected for b_fails: the message with each of its two invalid bytes turned
// into a replacement character, then the "  at" location line and a newline.
std::string failure_of_hostile_case() {
    return "quote \" backslash \\ tab \t bell \x07 escape \x1b del \x7f invalid \xEF\xBF\xBD\xEF\xBF\xBD end\n  at "
           "tests/unit/harness_test.cpp:" +
           std::to_string(hostile_site.line()) + ":" + std::to_string(hostile_site.column()) + "\n";
}

// Each line one JSON object, in libtest's order of events and of fields.
TEST_P(JsonRunTest, WritesLibtestsEvents) {
    const JsonRunRow& row = GetParam();
    auto args = row.args;
    // Appended after the row's options so the events come in name order.
    args.insert(args.end(), {"--test-threads", "1"});
    auto ran = run_harness(mixed_registry, args);
    EXPECT_EQ(ran.code, 101) << ran.err;
    auto lines = lines_of(ran.out);
    std::vector<test_json::Value> events;
    for (const auto& line : lines) {
        std::string error;
        auto value = test_json::parse(line, &error);
        ASSERT_TRUE(value) << error << "\n" << line;
        events.push_back(*value);
    }
    // Ten events: the suite's start, then a start and a result for each of the four cases, ignored
    // ones included, then the suite's result.
    ASSERT_EQ(events.size(), 10u) << ran.out;
    using Names = std::vector<std::string>;
    // Field names in the order the harness must write them; result events put name before event,
    // unlike start events.
    const Names started = {"type", "event", "name"};
    const Names ended = row.report_time ? Names{"type", "name", "event", "exec_time"} : Names{"type", "name", "event"};
    // Copies a field list with one more field added at the end.
    auto with = [](Names names, const char* more) {
        names.push_back(more);
        return names;
    };

    EXPECT_EQ(lines[0], R"({ "type": "suite", "event": "started", "test_count": 4 })");
    EXPECT_EQ(lines[1], R"({ "type": "test", "event": "started", "name": "a_passes" })");
    // exec_time is present on a test result only with --report-time.
    EXPECT_EQ(events[2].names(), ended);
    EXPECT_EQ(events[2].at("event").text, "ok");
    EXPECT_EQ(lines[3], R"({ "type": "test", "event": "started", "name": "b_fails" })");
    EXPECT_EQ(events[4].names(), with(ended, "stdout"));
    EXPECT_EQ(events[4].at("event").text, "failed");
    // Compared after parsing, so this checks the decoded text.
    EXPECT_EQ(events[4].at("stdout").text, failure_of_hostile_case());
    EXPECT_TRUE(has(lines[4], R"("stdout": "quote \" backslash \\ tab \t bell \u0007 escape \u001b del \u007f )"))
        << lines[4];
    // Ignored cases also get a start event before their ignored event.
    EXPECT_EQ(events[5].names(), started);
    // An ignored case with no reason has no message field.
    EXPECT_EQ(lines[6], R"({ "type": "test", "name": "c_ignored", "event": "ignored" })");
    // The reason goes into "message", with its quotes escaped.
    EXPECT_EQ(lines[8],
              R"({ "type": "test", "name": "d_ignored_with_reason", "event": "ignored", "message": "needs a \"network\"" })");
    // The suite's result always carries exec_time, even without --report-time.
    EXPECT_EQ(events[9].names(), (Names{"type", "event", "passed", "failed", "ignored", "measured", "filtered_out",
                                        "exec_time"}));
    // Checked only as a prefix because the time that follows varies from run to run.
    EXPECT_EQ(lines[9].rfind(R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 2, )"
                             R"("measured": 0, "filtered_out": 0, "exec_time": )",
                             0),
              0u)
        << lines[9];
    // Wherever exec_time appears it must be a JSON number written as a plain decimal, with no
    // exponent and no minus sign.
    for (const auto* event : {&events[2], &events[4], &events[9]}) {
        if (!event->has("exec_time")) continue;
        EXPECT_EQ(event->at("exec_time").kind, test_json::Value::Kind::Number);
        EXPECT_EQ(event->at("exec_time").text.find_first_of("eE-"), std::string::npos) << event->at("exec_time").text;
    }
    // A JSON run writes nothing to standard error.
    EXPECT_EQ(ran.err, "");
}

// -Z unstable-options is accepted joined or separate, --format json wins over -q in any order, and
// --report-time adds exec_time to test results.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonRunTest,
    testing::Values(JsonRunRow{"Format", {"--format", "json"}, false},
                    JsonRunRow{"WithUnstableOptions", {"-Z", "unstable-options", "--format=json"}, false},
                    JsonRunRow{"FormatWinsOverQuietAnywhere", {"--format", "json", "-Zunstable-options", "-q"}, false},
                    JsonRunRow{"ReportTime", {"--report-time", "--format", "json"}, true}),
    [](const auto& row) { return std::string(row.param.name); });

// In a JSON listing, "ignore" says whether the case would be ignored in this run, while its reason
// is listed either way; the completed event's ignored count follows the same rule.
TEST(JsonListTest, SaysWhichCasesAreIgnoredInThisRun) {
    struct Row {
        std::vector<std::string> args;
        const char* slow_case;
        const char* completed;
    };
    for (const Row& row :
         {Row{{}, R"("ignore": true, "ignore_message": "needs a network",)", R"("total": 3, "ignored": 2 })"},
          Row{{"--include-ignored"}, R"("ignore": false, "ignore_message": "needs a network",)",
              R"("total": 3, "ignored": 0 })"}}) {
        auto args = row.args;
        // The list options come after the row's own, so --include-ignored takes effect before
        // listing.
        args.insert(args.end(), {"--list", "--format", "json"});
        auto ran = run_harness(ignoring_registry, args);
        EXPECT_EQ(ran.code, 0) << ran.err;
        auto lines = lines_of(ran.out);
        // The discovery event, one discovered event for each of the three cases, and the completed
        // event.
        ASSERT_EQ(lines.size(), 5u) << ran.out;
        for (const auto& line : lines) EXPECT_TRUE(test_json::parse(line)) << line;
        EXPECT_TRUE(has(lines[3], R"("name": "slow_case", )" + std::string(row.slow_case))) << lines[3];
        EXPECT_TRUE(has(lines[4], row.completed)) << lines[4];
    }
}

}  // namespace

struct SourceRootRow {
    const char* name;
    const char* file;
    const char* root;
    // The path the harness should show, which is file unchanged whenever file is not under root.
    const char* shown;
};

void PrintTo(const SourceRootRow& row, std::ostream* out) { *out << row.name; }

class SourceRootTest : public testing::TestWithParam<SourceRootRow> {};

// Case locations print relative to the project, whichever separators the
// compiler reported; a directory that merely starts with the root's name is
// not under it.
TEST_P(SourceRootTest, ShowsPathsUnderTheRootRelativeToIt) {
    const SourceRootRow& row = GetParam();
    // Converted to std::string so the comparison and any failure message show the text itself.
    EXPECT_EQ(std::string(harness::strip_source_root(row.file, row.root)), row.shown);
}

// A trailing slash on the root makes no difference, and either separator in the file matches
// either in the root. What remains keeps the file's own separators. The root must end at a
// separator, so native_vesk2 is not under native_vesk. A file equal to the root, or an empty root,
// leaves the path as it is. Letter case is ignored only on Windows.
const SourceRootRow source_root_rows[] = {
    {"ForwardSlashes", "/src/native_vesk/cases/live.cpp", "/src/native_vesk", "cases/live.cpp"},
    {"RootWithTrailingSlash", "/src/native_vesk/cases/live.cpp", "/src/native_vesk/", "cases/live.cpp"},
    {"BackslashesUnderAForwardSlashRoot", R"(C:\src\native_vesk\cases\live.cpp)", "C:/src/native_vesk",
     R"(cases\live.cpp)"},
    {"MixedSeparators", R"(C:/src\native_vesk/cases\live.cpp)", "C:/src/native_vesk", R"(cases\live.cpp)"},
    {"ADirectoryThatOnlyStartsWithTheRootsName", "/src/native_vesk2/cases/live.cpp", "/src/native_vesk",
     "/src/native_vesk2/cases/live.cpp"},
    {"OutsideTheRoot", "/usr/include/c++/12/bits/stl_vector.h", "/src/native_vesk",
     "/usr/include/c++/12/bits/stl_vector.h"},
    {"TheRootItself", "/src/native_vesk", "/src/native_vesk", "/src/native_vesk"},
    {"NoRoot", "/src/native_vesk/cases/live.cpp", "", "/src/native_vesk/cases/live.cpp"},
#ifdef _WIN32
    // One file, whichever case its drive and folders are written in.
    {"OtherCaseOnWindows", R"(c:\SRC\native_vesk\cases\live.cpp)", "C:/src/native_vesk", R"(cases\live.cpp)"},
#else
    {"OtherCaseIsAnotherPlace", "/SRC/native_vesk/cases/live.cpp", "/src/native_vesk",
     "/SRC/native_vesk/cases/live.cpp"},
#endif
};

// Each test takes its row's name; the rows differ between Windows and other platforms in their
// final entry.
INSTANTIATE_TEST_SUITE_P(Rows, SourceRootTest, testing::ValuesIn(source_root_rows),
                         [](const testing::TestParamInfo<SourceRootRow>& row) { return std::string(row.param.name); });
