// The suite as a whole: all 22 cases against the bundled vesk, listing and
// selection, the removal of VESK_SESSION_ID, and cleanup runs whose program
// cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "runs.h"

using namespace suite_test;

namespace {

constexpr auto npos = std::string::npos;

// The names of the "test NAME ... RESULT" lines of a report.
std::set<std::string> reported_cases(const std::string& report) {
    std::set<std::string> names;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        auto dots = line.find(" ... ");
        if (line.rfind("test ", 0) == 0 && dots != npos) names.insert(line.substr(5, dots - 5));
    }
    return names;
}

void expect_all_passed(const Finished& result) {
    ASSERT_FALSE(result.timed_out) << result.out;
    EXPECT_EQ(result.status.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("running 22 tests\n"), npos) << result.out;
    for (const auto& name : case_names())
        EXPECT_NE(result.out.find("test " + name + " ... ok\n"), npos) << name << " did not pass:\n" << result.out;
    EXPECT_NE(result.out.find("test result: ok. 22 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"), npos)
        << result.out;
}

TEST(WholeSuite, PassesAgainstTheBundledVesk) { expect_all_passed(run({suite_on_bundled, {}})); }

// Without FAKE_VESK_SCRIPT the fake hands every call to the bundled vesk.
TEST(WholeSuite, PassesAgainstTheFakeWithoutAScript) { expect_all_passed(run({suite_on_fake, {}})); }

// ---- reading a report written in text mode (Windows) ----

struct TextModeRow {
    const char* label;
    std::string written;
    std::string meant;
};

const TextModeRow text_mode_rows[] = {
    {"line_ends", "running 1 test\r\ntest a ... ok\r\n", "running 1 test\ntest a ... ok\n"},
    {"carriage_return_before_a_line_end", "got: x\r\r\n", "got: x\r\n"},
    {"carriage_returns_without_a_line_end", "\ra\rb\r", "\ra\rb\r"},
    {"line_feed_alone", "a\nb\n\r", "a\nb\n\r"},
    {"empty", "", ""},
};

class TextMode : public testing::TestWithParam<TextModeRow> {};

TEST_P(TextMode, DropsTheCarriageReturnBeforeEachLineFeed) {
    EXPECT_EQ(from_text_mode(GetParam().written), GetParam().meant);
}

INSTANTIATE_TEST_SUITE_P(Table, TextMode, testing::ValuesIn(text_mode_rows),
                         [](const testing::TestParamInfo<TextModeRow>& row) { return row.param.label; });

// ---- listing and selection ----

TEST(CaseSelection, ListPrintsTheTwentyTwoNamesInOrder) {
    auto result = run({suite_on_bundled, {"--list"}});
    std::string expected;
    for (const auto& name : case_names()) expected += name + ": test\n";
    expected += "\n22 tests, 0 benchmarks\n";
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out, expected);
}

TEST(CaseSelection, ListRunsNoCase) {
    Scratch scratch;
    auto calls = scratch.path() / "calls";
    auto script = scratch.write("script", "log " + script_word(calls) + "\n");

    auto listed = run({suite_on_fake, {"--list"}, {{"FAKE_VESK_SCRIPT", script}}});
    EXPECT_EQ(listed.status.code, 0);
    EXPECT_EQ(listed.out.find("running"), npos) << listed.out;
    EXPECT_FALSE(std::filesystem::exists(calls)) << "vesk was started:\n" << read_file(calls);

    // The same log records a call as soon as a case runs.
    auto ran = run_case_on_fake("native_list_empty", script);
    EXPECT_EQ(ran.status.code, 0) << ran.out;
    EXPECT_EQ(read_file(calls), "list\n");
}

TEST(CaseSelection, PartOfANameSelectsTheFourDeliverCases) {
    auto result = run({suite_on_bundled, {"native_deliver"}});
    EXPECT_EQ(result.status.code, 0) << result.out;
    std::set<std::string> expected = {"native_deliver", "native_deliver_no_target",
                                      "native_deliver_with_both_args_backward_compat",
                                      "native_deliver_without_from_arg_resolution_error"};
    EXPECT_EQ(reported_cases(result.out), expected) << result.out;
    EXPECT_NE(result.out.find("running 4 tests\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 18 filtered out"), npos)
        << result.out;
}

TEST(CaseSelection, ExactNameSelectsOneCase) {
    auto result = run({suite_on_bundled, {"native_deliver", "--exact"}});
    EXPECT_EQ(result.status.code, 0) << result.out;
    EXPECT_EQ(reported_cases(result.out), std::set<std::string>{"native_deliver"}) << result.out;
    EXPECT_NE(result.out.find("running 1 test\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 21 filtered out"), npos)
        << result.out;
}

// A case that fails does not keep the others from running.
TEST(CaseSelection, OneFailingCaseLeavesTheOthersRunning) {
    Scratch scratch;
    auto script = scratch.write("script", "rule stop --all\n  exit 1\n");
    auto result = run({suite_on_fake, {"native_stop", "native_list"}, {{"FAKE_VESK_SCRIPT", script}}});
    EXPECT_EQ(result.status.code, 101) << result.out;
    EXPECT_NE(result.out.find("test native_stop_all ... FAILED\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test native_stop_nonexistent ... ok\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test native_list_empty ... ok\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test result: FAILED. 2 passed; 1 failed;"), npos) << result.out;
}

// A command given no input bytes reads an empty input at once, even when the
// suite's own input holds data; the data here would fail both cases.
TEST(CommandInput, WithoutBytesIsEmptyWhateverTheSuiteReads) {
    Scratch scratch;
    auto script = scratch.write("script",
                                "rule list\n  stdin-to out\n  err No vesks.\n"
                                "rule live psyche-download\n  stdin-to err\n  err Could not determine your perch\n"
                                "  exit 1\n");
    Invocation suite(suite_on_fake, {"native_list_empty", "native_live_psyche_download"},
                     {{"FAKE_VESK_SCRIPT", script}}, "Usage: the suite's own input\n");
    auto result = run(suite);
    EXPECT_EQ(result.status.code, 0) << result.out;
    EXPECT_NE(result.out.find("test result: ok. 2 passed; 0 failed;"), npos) << result.out;

    // The same rule shows the input a command is given.
    auto given = run_case_on_fake("native_deliver", scratch.write("given", "rule deliver recvr senderid\n  stdin-to err\n"));
    EXPECT_NE(failure_section(given.out).find("got: hello world\n"), npos) << given.out;
}

// ---- the isolated home ----

// The fake records the environment of one passing and one failing case.
TEST(IsolatedHome, IsPreparedForVeskAndRemovedAfterPassAndFailure) {
    Scratch scratch;
    const std::string record = "  append $SCRATCH/homes $HOME|$USERPROFILE|$QBX_HOME\\n\n";
    auto script = scratch.write("script",
                                "rule list\n  if-missing $HOME/.claude/settings.json\n  err no settings\\n\n  exit 9\n"
                                "rule list\n  if-missing $HOME/.claude/LIVE_AGENT_IDS.json\n  err no ids\\n\n  exit 9\n"
                                "rule list\n  if-exists $QBX_HOME\n  err made too early\\n\n  exit 9\n"
                                "rule list\n" + record + "  delegate\n"
                                "rule stop --all\n" + record + "  exit 1\n");
    auto result = run({suite_on_fake, {"native_list_empty", "native_stop_all"},
                       {{"FAKE_VESK_SCRIPT", script}, {"SCRATCH", scratch.path().string()}}});
    EXPECT_EQ(result.status.code, 101) << result.out;
    EXPECT_NE(result.out.find("test native_list_empty ... ok\n"), npos) << result.out;
    EXPECT_NE(result.out.find("test native_stop_all ... FAILED\n"), npos) << result.out;

    std::istringstream lines(read_file(scratch.path() / "homes"));
    std::set<std::string> homes;
    for (std::string line; std::getline(lines, line);) {
        auto first = line.find('|');
        auto second = line.find('|', first + 1);
        ASSERT_NE(second, npos) << line;
        std::string home = line.substr(0, first);
        EXPECT_EQ(line.substr(first + 1, second - first - 1), home);
        EXPECT_EQ(line.substr(second + 1), (std::filesystem::path(home) / ".qbx").string());
        EXPECT_FALSE(std::filesystem::exists(home)) << home << " is left behind";
        homes.insert(home);
    }
    EXPECT_EQ(homes.size(), 2u) << "each case has a home of its own";
}

// ---- VESK_SESSION_ID in the suite's own environment ----

// The eight cases that remove the variable for their vesk runs.
const std::vector<std::string> session_free_filters = {"resolution_error", "native_live"};
constexpr const char* session_free_summary = "8 passed; 0 failed; 0 ignored; 0 measured; 14 filtered out";

TEST(SuiteSessionId, IdentityAndLiveCasesStillPassAgainstTheBundledVesk) {
    auto result = run({suite_on_bundled, session_free_filters, {{"VESK_SESSION_ID", "suite-session"}}});
    EXPECT_EQ(result.status.code, 0) << result.out;
    EXPECT_NE(result.out.find(session_free_summary), npos) << result.out;
}

// Why the run above proves something: the bundled vesk, once it sees the
// session id under which the perch was set up, resolves the caller, and the
// deliver of native_deliver_without_from_arg_resolution_error succeeds.
TEST(SuiteSessionId, BundledVeskResolvesTheCallerWhenTheIdReachesIt) {
    Scratch home;
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()},
                                                            {"USERPROFILE", home.path().string()},
                                                            {"QBX_HOME", (home.path() / ".qbx").string()},
                                                            {"VESK_SESSION_ID", "suite-session"}};
    auto setup = run({bundled_vesk, {"setup", "targetid"}, env});
    ASSERT_EQ(setup.status.code, 0) << setup.err;
    auto deliver = run({bundled_vesk, {"deliver", "targetid"}, env, "test message\n"});
    EXPECT_EQ(deliver.status.code, 0) << deliver.err;
    EXPECT_EQ(deliver.err.find("Could not determine your perch"), npos) << deliver.err;
}

// Each command answers as the cases require only without VESK_SESSION_ID.
constexpr const char* session_sensitive_script = R"(
rule deliver targetid
  if-unset VESK_SESSION_ID
  err Could not determine your perch. Name the sender: vesk send targetid <from>\n
  exit 1
rule deliver targetid
  err SENT:targetid\n
rule send sometarget
  if-unset VESK_SESSION_ID
  err Could not determine your perch\n
  exit 1
rule send sometarget
  err SENT:sometarget\n
rule reply sometarget
  if-unset VESK_SESSION_ID
  err Could not determine your perch\n
  exit 1
rule reply sometarget
  err REPLIED:sometarget\n
rule reboot
  if-unset VESK_SESSION_ID
  err Could not determine your perch\n
  exit 1
rule reboot
  err REBOOTED\n
rule live psyche-download
  if-unset VESK_SESSION_ID
  err Could not determine your perch\n
  exit 1
rule live psyche-download
  out vesk_id=somebody\n
rule live signoff true
  if-unset VESK_SESSION_ID
  err Could not determine your perch\n
  exit 1
rule live signoff true
  err SIGNED_OFF\n
rule live commune *
  if-set VESK_SESSION_ID
  err Usage: vesk live commune <to> [<from>]\n
  exit 2
)";

TEST(SuiteSessionId, IdentityAndLiveCasesPassAgainstAFakeThatHeedsTheId) {
    Scratch scratch;
    auto script = scratch.write("script", session_sensitive_script);
    auto result = run({suite_on_fake, session_free_filters,
                       {{"FAKE_VESK_SCRIPT", script}, {"VESK_SESSION_ID", "suite-session"}}});
    EXPECT_EQ(result.status.code, 0) << result.out;
    EXPECT_NE(result.out.find(session_free_summary), npos) << result.out;
}

// The same script fails each command when the id does reach it.
TEST(SuiteSessionId, TheFakeThatHeedsTheIdMisbehavesWhenItSeesIt) {
    Scratch scratch;
    auto script = scratch.write("script", session_sensitive_script);
    const std::vector<std::vector<std::string>> command_lines = {
        {"deliver", "targetid"}, {"send", "sometarget"},      {"reply", "sometarget"},
        {"reboot"},              {"live", "psyche-download"}, {"live", "signoff", "true"},
        {"live", "commune", "communer"}, {"live", "commune", "hello"}};
    for (const auto& args : command_lines) {
        auto result = run({fake_vesk, args, {{"FAKE_VESK_SCRIPT", script}, {"VESK_SESSION_ID", "suite-session"}}});
        bool conforming = result.status.code == 1 && result.err.find("Could not determine your perch") != npos &&
                          result.err.find("Usage:") == npos;
        EXPECT_FALSE(conforming) << args.front() << " " << args.back() << ": " << result.err;
    }
    auto without = run({fake_vesk, {"reboot"}, {{"FAKE_VESK_SCRIPT", script}}});
    EXPECT_EQ(without.status.code, 1);
    EXPECT_NE(without.err.find("Could not determine your perch"), npos) << without.err;
}

// ---- runs that cannot be carried out ----

// Whether `error` is how a report gives a program file that is not there in
// a directory that is. POSIX says it in the same words everywhere. Windows
// says it in the system's language (and Wine in words of its own), so there
// the code alone is compared: ERROR_FILE_NOT_FOUND.
bool is_file_not_found_error(const std::string& error) {
#ifdef _WIN32
    const std::string code = " (os error 2)";
    return error.size() > code.size() && error.ends_with(code);
#else
    return error == "No such file or directory (os error 2)";
#endif
}

// The rest of the line that `start` begins in `text`; nothing when `start`
// is not there.
std::optional<std::string> rest_of_line(const std::string& text, const std::string& start) {
    auto at = text.find(start);
    if (at == npos) return std::nullopt;
    at += start.size();
    return text.substr(at, text.find('\n', at) - at);
}

// How each case stops when its first run of vesk cannot start: the step's
// run-failure message and the error, or the error alone for a plain run.
struct FirstRun {
    const char* case_name;
    const char* failure;  // what stands before the error
};

const FirstRun first_runs[] = {
    {"deferred_send_does_not_wake_idle_poll", "failed to spawn poll parent: "},
    {"native_cleanup_session_empty", "failed to run vesk cleanup-session: "},
    {"native_deliver", "setup recvr failed: "},
    {"native_deliver_no_target", "deliver_no_target failed: "},
    {"native_deliver_with_both_args_backward_compat", "setup failed: "},
    {"native_deliver_without_from_arg_resolution_error", "setup failed: "},
    {"native_list_empty", "failed to run vesk list: "},
    {"native_live_commune_with_explicit_id", "setup failed: "},
    {"native_live_commune_without_self_id_resolution_error", "commune without self_id failed: "},
    {"native_live_psyche_download_without_self_id_resolution_error", "psyche-download without self_id failed: "},
    {"native_live_signoff_with_true_as_first_arg", "signoff true failed: "},
    {"native_poll_and_deliver", "failed to spawn poll: "},
    {"native_reboot_without_id_resolution_error", "reboot without id failed: "},
    {"native_reply", ""},
    {"native_reply_without_my_id_resolution_error", "reply without my_id failed: "},
    {"native_send_without_from_resolution_error", "send without from failed: "},
    {"native_session_resume_empty", "failed to run vesk session-resume: "},
    {"native_session_resume_skip_worker", "failed to run vesk session-resume: "},
    {"native_setup", "failed to run vesk setup testid: "},
    {"native_spool_fallback", "setup spooltest failed: "},
    {"native_stop_all", "failed to run vesk stop --all: "},
    {"native_stop_nonexistent", "failed to run vesk stop nosuchid: "},
};

// A vesk that cannot be started, and how the system says why. POSIX says it
// in the same words everywhere; Windows in the system's language (Wine in its
// own), so there the code alone is compared.
struct Unstartable {
    const char* label;
    const std::string* suite;
    const char* posix_error;
    int windows_code;  // 0: the row does not apply to Windows
};

const Unstartable unstartable_rows[] = {
    // ERROR_PATH_NOT_FOUND: a directory of the path is missing.
    {"missing", &suite_on_missing_vesk, "No such file or directory (os error 2)", 3},
    // ERROR_BAD_EXE_FORMAT.
    {"text", &suite_on_text_vesk, "Exec format error (os error 8)", 193},
    // Windows knows no execute permission a file could lack.
    {"forbidden", &suite_on_forbidden_vesk, "Permission denied (os error 13)", 0},
};

bool is_expected_error(const Unstartable& row, const std::string& error) {
#ifdef _WIN32
    const std::string code = " (os error " + std::to_string(row.windows_code) + ")";
    return error.size() > code.size() && error.ends_with(code);
#else
    return error == row.posix_error;
#endif
}

class UnstartableProgram : public testing::TestWithParam<Unstartable> {};

TEST_P(UnstartableProgram, StopsEveryCaseAtItsFirstRun) {
    const Unstartable& row = GetParam();
#ifdef _WIN32
    if (row.windows_code == 0) GTEST_SKIP() << "not a Windows failure";
#endif
    auto result = run({*row.suite, {}});
    ASSERT_FALSE(result.timed_out) << result.out;
    EXPECT_EQ(result.status.code, 101) << result.out;
    EXPECT_NE(result.out.find("test result: FAILED. 0 passed; 22 failed;"), npos) << result.out;
    auto failures = failure_section(result.out);
    for (const FirstRun& first : first_runs) {
        // The message is the whole first line of the case's report.
        std::string heading = "---- " + std::string(first.case_name) + " ----\n" + first.failure;
        auto at = failures.find(heading);
        ASSERT_NE(at, npos) << first.case_name << ":\n" << result.out;
        auto line_end = failures.find('\n', at + heading.size());
        std::string error = failures.substr(at + heading.size(), line_end - at - heading.size());
        EXPECT_TRUE(is_expected_error(row, error)) << first.case_name << ": " << error;
        EXPECT_EQ(failures.compare(line_end, 6, "\n  at "), 0) << first.case_name << ":\n" << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnstartableProgram, testing::ValuesIn(unstartable_rows),
                         [](const testing::TestParamInfo<Unstartable>& row) { return row.param.label; });

// The suite below runs a copy of the fake that a script takes away during
// the case's last checked command: the cleanup runs after it cannot start.
// POSIX deletes the running program's file; Windows does not let it be
// deleted, but moved away, to a name beside it (a move stays on its volume).
struct CleanupCase {
    const char* case_name;
    const char* last_checked;  // the command whose rule takes the copy away
    const char* first_step;    // what stands before the error when the copy is missing from the start
};

const CleanupCase cleanup_cases[] = {
    {"native_deliver", "deliver recvr senderid", "setup recvr failed: "},
    {"native_reply", "reply target replier", "---- native_reply ----\n"},
    {"native_deliver_with_both_args_backward_compat", "deliver recvbc frombc", "setup failed: "},
    {"native_deliver_without_from_arg_resolution_error", "deliver targetid", "setup failed: "},
    {"native_live_commune_with_explicit_id", "live commune communer", "setup failed: "},
};

const std::filesystem::path moved_copy = std::filesystem::path(removable_fake) += ".moved";

void place_removable_copy() {
    std::filesystem::copy_file(fake_vesk, removable_fake, std::filesystem::copy_options::overwrite_existing);
}

// The script's action that takes the running copy away.
std::string take_copy_away() {
#ifdef _WIN32
    return "  move " + script_word(removable_fake) + " " + script_word(moved_copy) + "\n";
#else
    return "  remove " + script_word(removable_fake) + "\n";
#endif
}

// One test, as every row uses the one copy. Each row first runs its case
// with the copy missing, the control: a named or plain run whose program is
// missing stops the case.
TEST(CleanupRun, WhoseProgramCannotStartLeavesTheCasePassing) {
    for (const CleanupCase& row : cleanup_cases) {
        SCOPED_TRACE(row.case_name);
        // The copy's directory is there and the copy is not: its file alone is missing.
        std::filesystem::create_directories(std::filesystem::path(removable_fake).parent_path());
        std::filesystem::remove(removable_fake);
        std::filesystem::remove(moved_copy);  // by the row before (Windows)
        auto missing = run({suite_on_removable_fake, {row.case_name, "--exact"}});
        EXPECT_EQ(missing.status.code, 101) << missing.out;
        auto error = rest_of_line(failure_section(missing.out), row.first_step);
        EXPECT_TRUE(error && is_file_not_found_error(*error)) << missing.out;

        Scratch scratch;
        auto calls = scratch.path() / "calls";
        auto script = scratch.write("script", "log " + script_word(calls) + "\nrule " + row.last_checked + "\n" +
                                                  take_copy_away() + "  delegate\n");
        place_removable_copy();
        auto result = run({suite_on_removable_fake, {row.case_name, "--exact"}, {{"FAKE_VESK_SCRIPT", script}}});
        EXPECT_EQ(result.status.code, 0) << result.out;
        EXPECT_NE(result.out.find("test result: ok. 1 passed; 0 failed;"), npos) << result.out;
        EXPECT_FALSE(std::filesystem::exists(removable_fake)) << "the copy was not taken away";
        auto log = read_file(calls);
        EXPECT_NE(log.find(std::string(row.last_checked) + "\n"), npos) << log;
        EXPECT_EQ(log.find("stop"), npos) << "a cleanup run started after all:\n" << log;
    }
    std::error_code ignored;
    std::filesystem::remove(moved_copy, ignored);
}

// A deliver that fails its exit-code check ends the spool case before its poll.
TEST(SpoolFallback, AFailedDeliverStartsNoPoll) {
    Scratch scratch;
    auto calls = scratch.path() / "calls";
    auto script = scratch.write("script", "log " + script_word(calls) +
                                              "\nrule deliver spooltest sender2\n  call\n  exit 1\n");
    auto result = run_case_on_fake("native_spool_fallback", script);
    EXPECT_EQ(result.status.code, 101) << result.out;
    EXPECT_EQ(read_file(calls), "setup spooltest\ndeliver spooltest sender2\n");
}

}  // namespace
