// libtest's everyday options on the whole suite, so that scripts and
// converters written for libtest read it: colour on a terminal and nowhere
// else, the terse list, the JSON stream (read by a strict JSON reader) with
// --logfile beside it, --report-time, and a logfile that cannot be written,
// which stops the run before any case.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
extern char** environ;
#endif

#include "json/json_value.h"
#include "runs.h"

using namespace suite_test;
using namespace std::chrono_literals;

namespace {

constexpr auto npos = std::string::npos;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each line one JSON value, read strictly; a line that is not fails the test.
std::vector<test_json::Value> events_of(const std::string& stream) {
    std::vector<test_json::Value> events;
    for (const auto& line : lines_of(stream)) {
        std::string error;
        auto value = test_json::parse(line, &error);
        EXPECT_TRUE(value) << error << "\nin the line:\n" << line;
        if (value) events.push_back(*value);
    }
    return events;
}

// Two cases, the first made to fail, on one worker: one of each colour.
const std::vector<std::string> two_cases = {"native_list_empty", "native_setup", "--exact", "--test-threads", "1"};
const char* const list_fails = "rule list\n  exit 3\n";

const std::vector<std::string> colored_lines = {
    "test native_list_empty ... \x1b[31mFAILED\x1b(B\x1b[m\n",
    "test native_setup ... \x1b[32mok\x1b(B\x1b[m\n",
    "\ntest result: \x1b[31mFAILED\x1b(B\x1b[m. 1 passed; 1 failed; 0 ignored; 0 measured; 20 filtered out;",
};
const std::vector<std::string> plain_lines = {
    "test native_list_empty ... FAILED\n",
    "test native_setup ... ok\n",
    "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 20 filtered out;",
};

#ifndef _WIN32

struct Terminal {
    std::string out;
    int wait_status = -1;
};

// Runs the program with a pseudo-terminal as its standard output (in raw
// mode, so its bytes come through unchanged), the null device as its input
// and error; the environment is this process's with `env_set` over it and
// FAKE_VESK_SCRIPT and VESK_SESSION_ID taken out unless set there.
Terminal run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                         const Invocation::Environment& env_set) {
    Terminal result;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return result;
    }
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0) {
        ADD_FAILURE() << "cannot open the terminal's other end: " << std::strerror(errno);
        ::close(master);
        return result;
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);

    int spawned = 0;
    pid_t pid = spawn_with_streams(program, args, env_set, [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions, slave, 1);
        posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    }, spawned);
    ::close(slave);  // the child's copy alone holds it: its end reads as EIO
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        ::close(master);
        return result;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(master);
    ::waitpid(pid, &result.wait_status, 0);
    return result;
}

struct TerminalRow {
    const char* name;
    std::vector<std::string> options;
    Invocation::Environment env;
    bool colored;
};

void PrintTo(const TerminalRow& row, std::ostream* out) { *out << row.name; }

class ColorOnTerminal : public testing::TestWithParam<TerminalRow> {};

// An empty NO_COLOR counts as unset, so every row says what it has.
TEST_P(ColorOnTerminal, OnlyWhereItIsWanted) {
    const TerminalRow& row = GetParam();
    Scratch scratch;
    auto script = scratch.write("script", list_fails);
    auto args = two_cases;
    args.insert(args.end(), row.options.begin(), row.options.end());
    auto env = row.env;
    env.emplace_back("FAKE_VESK_SCRIPT", script);
    auto ran = run_on_terminal(suite_on_fake, args, env);
    EXPECT_TRUE(WIFEXITED(ran.wait_status) && WEXITSTATUS(ran.wait_status) == 101) << ran.wait_status;
    for (const auto& line : row.colored ? colored_lines : plain_lines)
        EXPECT_NE(ran.out.find(line), npos) << "missing: " << testing::PrintToString(line) << "\nin:\n" << ran.out;
    if (!row.colored) {
        EXPECT_EQ(ran.out.find("\x1b"), npos) << ran.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ColorOnTerminal,
    testing::Values(
        TerminalRow{"Auto", {}, {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, true},
        TerminalRow{"AutoWithNoColor", {}, {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, false},
        TerminalRow{"AutoOnADumbTerminal", {}, {{"TERM", "dumb"}, {"NO_COLOR", ""}}, false},
        TerminalRow{"Never", {"--color", "never"}, {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, false},
        TerminalRow{"AlwaysOverNoColor", {"--color=always"}, {{"TERM", "dumb"}, {"NO_COLOR", "1"}}, true}),
    [](const auto& row) { return std::string(row.param.name); });

#endif  // !_WIN32

// On a pipe, colour only when asked for; without it the report carries no
// escape sequence at all.
TEST(ColorOnPipe, OnlyWhenAskedFor) {
    Scratch scratch;
    auto script = scratch.write("script", list_fails);
    for (bool always : {false, true}) {
        auto args = two_cases;
        if (always) args.insert(args.end(), {"--color", "always"});
        auto ran = run(Invocation(suite_on_fake, args,
                                  {{"FAKE_VESK_SCRIPT", script}, {"TERM", "xterm-256color"}, {"NO_COLOR", ""}}));
        EXPECT_EQ(ran.status.code, 101) << ran.err;
        for (const auto& line : always ? colored_lines : plain_lines)
            EXPECT_NE(ran.out.find(line), npos) << "missing: " << testing::PrintToString(line) << "\nin:\n" << ran.out;
        if (!always) {
            EXPECT_EQ(ran.out.find("\x1b"), npos) << ran.out;
        }
    }
}

struct ListRow {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

class TerseList : public testing::TestWithParam<ListRow> {};

// A loop over the list sees names only: no blank line, no count.
TEST_P(TerseList, HoldsOnlyTheNameLines) {
    auto ran = run(Invocation(suite_on_bundled, GetParam().args));
    EXPECT_EQ(ran.status.code, 0) << ran.err;
    std::string expected;
    for (const auto& name : case_names()) expected += name + ": test\n";
    EXPECT_EQ(ran.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TerseList,
                         testing::Values(ListRow{"FormatTerse", {"--list", "--format", "terse"}},
                                         ListRow{"Quiet", {"-q", "--list"}},
                                         ListRow{"QuietAfterList", {"--list", "--quiet"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(JsonList, DiscoversEveryCaseWithItsPlace) {
    auto ran = run(Invocation(suite_on_bundled, {"--list", "--format", "json", "-Z", "unstable-options"}));
    EXPECT_EQ(ran.status.code, 0) << ran.err;
    auto events = events_of(ran.out);
    ASSERT_EQ(events.size(), case_names().size() + 2) << ran.out;
    EXPECT_EQ(events.front().at("event").text, "discovery");
    for (std::size_t i = 0; i < case_names().size(); ++i) {
        const auto& event = events[i + 1];
        EXPECT_EQ(event.names(), (std::vector<std::string>{"type", "event", "name", "ignore", "ignore_message",
                                                           "source_path", "start_line", "start_col", "end_line",
                                                           "end_col"}));
        EXPECT_EQ(event.at("name").text, case_names()[i]);
        EXPECT_EQ(event.at("source_path").text.rfind("cases/", 0), 0u) << event.at("source_path").text;
        EXPECT_NE(event.at("start_line").text, "0");
    }
    EXPECT_EQ(lines_of(ran.out).back(),
              R"({ "type": "suite", "event": "completed", "tests": 22, "benchmarks": 0, "total": 22, "ignored": 0 })");
}

// What a vesk may print that a JSON string must escape or replace: quotes,
// backslashes, control characters, bytes that are not UTF-8.
constexpr const char* hostile_list = R"(
rule list
  err "quotes" \\ back\\slash \x01\x1b[31m control\ttab\r\n invalid \xff\xfe utf-8 \xe2\x82 end\n
  exit 0
)";

struct JsonRow {
    const char* name;
    std::vector<std::string> options;
    bool exec_times;
};

void PrintTo(const JsonRow& row, std::ostream* out) { *out << row.name; }

class JsonStream : public testing::TestWithParam<JsonRow> {};

// Every line is JSON whatever the vesk printed; the events follow each case
// from start to end; the counts add up; the JUnit report goes to --logfile.
TEST_P(JsonStream, IsValidLineByLineAndCountsAddUp) {
    const JsonRow& row = GetParam();
    Scratch scratch;
    auto script = scratch.write("script", hostile_list);
    auto log = (scratch.path() / "report.xml").string();
    std::vector<std::string> args = {"native_list_empty", "native_setup", "native_stop_nonexistent", "--exact",
                                     "--logfile", log};
    args.insert(args.end(), row.options.begin(), row.options.end());
    auto ran = run(Invocation(suite_on_fake, args, {{"FAKE_VESK_SCRIPT", script}}));
    EXPECT_EQ(ran.status.code, 101) << ran.out << ran.err;
    auto events = events_of(ran.out);
    ASSERT_EQ(events.size(), 8u) << ran.out;

    EXPECT_EQ(lines_of(ran.out).front(), R"({ "type": "suite", "event": "started", "test_count": 3 })");
    std::map<std::string, std::string> started_then_ended;  // name: its result
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const auto& event = events[i];
        const std::string& name = event.at("name").text;
        if (event.at("event").text == "started") {
            EXPECT_EQ(started_then_ended.count(name), 0u) << name << " started twice";
            started_then_ended[name] = "";
            continue;
        }
        ASSERT_EQ(started_then_ended.count(name), 1u) << name << " ended before it started";
        started_then_ended[name] = event.at("event").text;
        EXPECT_EQ(event.has("exec_time"), row.exec_times) << name;
        if (row.exec_times) {
            EXPECT_EQ(event.at("exec_time").kind, test_json::Value::Kind::Number);
        }
        if (name != "native_list_empty") continue;
        const std::string& output = event.at("stdout").text;
        EXPECT_NE(output.find("list_empty stderr should contain 'No vesks.', got: "), npos) << output;
        EXPECT_NE(output.find("\"quotes\" \\ back\\slash "), npos) << output;
        EXPECT_NE(output.find("\x01\x1b[31m control\ttab\r\n invalid \xEF\xBF\xBD\xEF\xBF\xBD utf-8 \xEF\xBF\xBD end"),
                  npos)
            << output;
    }
    EXPECT_EQ(started_then_ended, (std::map<std::string, std::string>{{"native_list_empty", "failed"},
                                                                      {"native_setup", "ok"},
                                                                      {"native_stop_nonexistent", "ok"}}));
    const auto& closing = events.back();
    EXPECT_EQ(closing.names(), (std::vector<std::string>{"type", "event", "passed", "failed", "ignored", "measured",
                                                         "filtered_out", "exec_time"}));
    EXPECT_EQ(lines_of(ran.out).back().rfind(R"({ "type": "suite", "event": "failed", "passed": 2, "failed": 1, )"
                                             R"("ignored": 0, "measured": 0, "filtered_out": 19, "exec_time": )",
                                             0),
              0u)
        << ran.out;
    std::string xml = read_file(log);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
    EXPECT_NE(xml.find(R"(tests="3" failures="1")"), npos) << xml;
}

INSTANTIATE_TEST_SUITE_P(Rows, JsonStream,
                         testing::Values(JsonRow{"Format", {"--format", "json"}, false},
                                         JsonRow{"UnstableOptionsFirst", {"-Z", "unstable-options", "--format=json"},
                                                 false},
                                         JsonRow{"ReportTime", {"--format", "json", "--report-time"}, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct OptionRow {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> patterns;  // each found somewhere in the report
};

void PrintTo(const OptionRow& row, std::ostream* out) { *out << row.name; }

class ConsoleOption : public testing::TestWithParam<OptionRow> {};

TEST_P(ConsoleOption, ShowsInTheReport) {
    auto args = GetParam().options;
    args.insert(args.end(), {"native_setup", "native_deliver", "--exact"});
    auto ran = run(Invocation(suite_on_bundled, args));
    EXPECT_EQ(ran.status.code, 0) << ran.out << ran.err;
    for (const auto& pattern : GetParam().patterns)
        EXPECT_TRUE(std::regex_search(ran.out, std::regex(pattern))) << pattern << "\nin:\n" << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleOption,
    testing::Values(OptionRow{"ReportTime",
                              {"--report-time"},
                              {"\ntest native_deliver \\.\\.\\. ok <[0-9]+\\.[0-9]{3}s>\n",
                               "\ntest native_setup \\.\\.\\. ok <[0-9]+\\.[0-9]{3}s>\n"}},
                    OptionRow{"UnstableOptionsChangeNothing",
                              {"-Zunstable-options"},
                              {"\ntest native_deliver \\.\\.\\. ok\n", "\ntest native_setup \\.\\.\\. ok\n",
                               "\ntest result: ok\\. 2 passed; 0 failed; 0 ignored; 0 measured; 20 filtered out; "
                               "finished in [0-9.]+s\n\n$"}},
                    OptionRow{"TerseWithReportTime", {"-q", "--report-time"}, {"^\nrunning 2 tests\n\\.\\.\n\n"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct LogfileRow {
    const char* name;
    std::string logfile;  // under the scratch directory
    int exit_code;
};

void PrintTo(const LogfileRow& row, std::ostream* out) { *out << row.name; }

class Logfile : public testing::TestWithParam<LogfileRow> {};

// A report that cannot be written costs no run: the vesk is never called.
// The writable row shows that the same run does call it.
TEST_P(Logfile, ThatCannotBeWrittenStopsTheRunBeforeAnyCase) {
    const LogfileRow& row = GetParam();
    Scratch scratch;
    std::filesystem::create_directory(scratch.path() / "a-directory");
    auto calls = scratch.path() / "calls";
    auto script = scratch.write("script", "log " + script_word(calls) + "\n");
    auto log = (scratch.path() / row.logfile).string();
    auto ran = run(Invocation(suite_on_fake, {"native_setup", "--exact", "--logfile", log},
                              {{"FAKE_VESK_SCRIPT", script}}));
    EXPECT_EQ(ran.status.code, row.exit_code) << ran.out << ran.err;
    if (row.exit_code == 0) {
        EXPECT_NE(read_file(calls), "");
        EXPECT_EQ(read_file(log).rfind("<?xml", 0), 0u);
        return;
    }
    EXPECT_EQ(read_file(calls), "") << "a case ran";
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("error: cannot write the report to " + log + ": ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find("; no case was run\n"), npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, Logfile,
                         testing::Values(LogfileRow{"InAMissingDirectory", "no-such-dir/report.xml", 101},
                                         LogfileRow{"IsADirectory", "a-directory", 101},
                                         LogfileRow{"Writable", "report.xml", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

#ifdef __linux__

struct InterruptionRow {
    const char* name;
    int signals;  // SIGINTs sent at once
};

void PrintTo(const InterruptionRow& row, std::ostream* out) { *out << row.name; }

class JsonInterruptedRun : public testing::TestWithParam<InterruptionRow> {};

// An interrupted run in JSON: the case cut off is "failed" with the
// interruption as its output, the cases never started are "ignored" with
// the reason, and the closing counts add up to test_count; what the console
// report would say besides goes to standard error. A second signal abandons
// the run (or finds it ended): the stream still closes with those counts.
TEST_P(JsonInterruptedRun, StaysConsistent) {
    const InterruptionRow& row = GetParam();
    Scratch scratch;
    auto mark = scratch.path() / "list-called";
    auto script = scratch.write("script", "rule list\n  touch " + script_word(mark) + "\n  hang\n");
    process::Command command;
    command.program = suite_on_fake;
    command.args = {"native_list_empty", "native_setup", "native_stop_all", "--exact", "--test-threads", "1",
                    "--timeout", "0", "--format", "json"};
    command.env_set = {{"FAKE_VESK_SCRIPT", script}};
    command.env_remove = {"VESK_SESSION_ID"};
    command.in = process::Stdio::Null;
    command.out = command.err = process::Stdio::Pipe;
    process::Output output;
    process::ExitStatus status;
    {
        auto suite = process::Child::spawn(command);
        auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(mark)) << "the case never reached its held call";
        for (int i = 0; i < row.signals; ++i) ASSERT_EQ(::kill(static_cast<pid_t>(suite.id()), SIGINT), 0);
        output = suite.communicate({}, process::Clock::now() + 30s);
        ASSERT_FALSE(output.timed_out) << output.out;
        status = suite.wait();
    }
    EXPECT_EQ(status.code, 130) << output.out << output.err;
    auto lines = lines_of(output.out);
    auto events = events_of(output.out);
    ASSERT_EQ(events.size(), lines.size()) << output.out;
    ASSERT_GE(lines.size(), 3u) << output.out;
    EXPECT_EQ(lines[0], R"({ "type": "suite", "event": "started", "test_count": 3 })");
    EXPECT_EQ(lines[1], R"({ "type": "test", "event": "started", "name": "native_list_empty" })");
    EXPECT_EQ(lines.back().rfind(R"({ "type": "suite", "event": "failed", "passed": 0, "failed": 1, )"
                                 R"("ignored": 2, "measured": 0, "filtered_out": 19, "exec_time": )",
                                 0),
              0u)
        << output.out;
    if (row.signals > 1) return;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         lines[0], lines[1],
                         R"({ "type": "test", "name": "native_list_empty", "event": "failed", "stdout": "the run )"
                         R"(was interrupted while the case ran\n" })",
                         R"({ "type": "test", "event": "started", "name": "native_setup" })",
                         R"({ "type": "test", "name": "native_setup", "event": "ignored", "message": "not started: )"
                         R"(the run was interrupted" })",
                         R"({ "type": "test", "event": "started", "name": "native_stop_all" })",
                         R"({ "type": "test", "name": "native_stop_all", "event": "ignored", "message": "not )"
                         R"(started: the run was interrupted" })",
                         lines.back()}));
    EXPECT_NE(output.err.find("interrupted: the run was stopped by the user; 1 case cut off, 2 cases not started\n"),
              npos)
        << output.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, JsonInterruptedRun,
                         testing::Values(InterruptionRow{"OneSignal", 1}, InterruptionRow{"SecondSignalAtOnce", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

#endif  // __linux__

// ---- the vesk chosen at run time ----

#ifdef _WIN32
#define EXE_SUFFIX ".exe"
#else
#define EXE_SUFFIX ""
#endif

struct RefusedVesk {
    const char* name;
    std::function<std::string(const Scratch&)> path;  // the value given to --vesk
    const char* message;  // the start of the error line, up to the path
};

void PrintTo(const RefusedVesk& row, std::ostream* out) { *out << row.name; }

class VeskOptionRefused : public testing::TestWithParam<RefusedVesk> {};

// A --vesk that cannot name a program stops the run before any case, with
// the reason; the suite never guesses what a relative path was meant to be.
TEST_P(VeskOptionRefused, StopsBeforeAnyCase) {
    const RefusedVesk& row = GetParam();
    Scratch scratch;
    std::string path = row.path(scratch);
    auto ran = run(Invocation(suite_on_bundled, {"--vesk", path}));
    EXPECT_EQ(ran.status.code, 101) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "") << "a case ran";
    EXPECT_EQ(ran.err.rfind(std::string("error: ") + row.message + "'" + path + "'", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find("; no case was run\n"), npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VeskOptionRefused,
    testing::Values(
        RefusedVesk{"Relative", [](const Scratch&) { return std::string("build/vesk"); },
                    "--vesk must be an absolute path naming a file; got "},
        RefusedVesk{"BareName", [](const Scratch&) { return std::string("vesk"); },
                    "--vesk must be an absolute path naming a file; got "},
        RefusedVesk{"Empty", [](const Scratch&) { return std::string(); },
                    "--vesk must be an absolute path naming a file; got "},
        RefusedVesk{"MissingFile", [](const Scratch& s) { return (s.path() / "no-such-vesk").string(); },
                    "--vesk names no file: "},
        RefusedVesk{"Directory", [](const Scratch& s) { return s.path().string(); },
                    "--vesk names a directory, not a file: "}),
    [](const auto& row) { return std::string(row.param.name); });

struct ChosenVesk {
    const char* name;
    const char* directory;  // made in the scratch directory; the fake is copied into it
    const char* file;
};

void PrintTo(const ChosenVesk& row, std::ostream* out) { *out << row.name; }

class VeskOptionChosen : public testing::TestWithParam<ChosenVesk> {};

// The chosen vesk is the one every run starts, wherever it lies: a script
// that breaks `list` fails exactly the listing case of a suite built for
// the bundled vesk.
TEST_P(VeskOptionChosen, IsTheOneTheCasesRun) {
    const ChosenVesk& row = GetParam();
    Scratch scratch;
    auto directory = scratch.path() / row.directory;
    std::filesystem::create_directories(directory);
    auto chosen = directory / row.file;
    std::filesystem::copy_file(fake_vesk, chosen);
    auto script = scratch.write("script", list_fails);
    // Forward slashes, as a CMake script or a Windows user may write it.
    auto given = chosen.generic_string();
    auto ran = run(Invocation(suite_on_bundled, {"--vesk", given, "native_list_empty", "native_setup", "--exact"},
                              {{"FAKE_VESK_SCRIPT", script}}));
    EXPECT_EQ(ran.status.code, 101) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("test native_list_empty ... FAILED\n"), npos) << ran.out;
    EXPECT_NE(ran.out.find("test native_setup ... ok\n"), npos) << ran.out;
    EXPECT_NE(ran.out.find("list empty should exit 0"), npos) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VeskOptionChosen,
    testing::Values(ChosenVesk{"Plain", "bin", "vesk" EXE_SUFFIX},
                    ChosenVesk{"WithBlanks", "my tools/vesk build", "my vesk" EXE_SUFFIX},
                    ChosenVesk{"WithQuoteAndDollar", "it's $HOME", "vesk & co" EXE_SUFFIX}),
    [](const auto& row) { return std::string(row.param.name); });

// The whole suite against the fake, which hands every call to the bundled
// vesk, chosen at run time: the path reaches the poll children and the
// settings files as it reaches every command.
TEST(VeskOption, WholeSuiteOnAVeskChosenAtRunTime) {
    Scratch scratch;
    auto chosen = scratch.path() / "fake in here" / ("vesk" EXE_SUFFIX);
    std::filesystem::create_directories(chosen.parent_path());
    std::filesystem::copy_file(fake_vesk, chosen);
    auto calls = scratch.path() / "calls";
    auto script = scratch.write("script", "log " + script_word(calls) + "\n");
    auto ran = run(Invocation(suite_on_bundled, {"--vesk", chosen.string(), "-q"}, {{"FAKE_VESK_SCRIPT", script}}));
    EXPECT_EQ(ran.status.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("test result: ok. 22 passed; 0 failed;"), npos) << ran.out;
    // Every call went through the chosen fake, the polls too.
    std::ifstream log(calls);
    std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logged.find("poll"), npos) << logged;
    EXPECT_GE(std::count(logged.begin(), logged.end(), '\n'), 22) << logged;
}

// --version and --help name the vesk a run without --vesk tests: for this
// build, the bundled one beside the suite.
TEST(VeskOption, VersionAndHelpNameTheDefault) {
    auto version = run(Invocation(suite_on_bundled, {"--version"}));
    EXPECT_EQ(version.status.code, 0) << version.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(version.out, match, std::regex("native_vesk [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                                "default vesk: (.+)\n")))
        << version.out;
    EXPECT_TRUE(std::filesystem::equivalent(match[1].str(), bundled_vesk)) << match[1];
    auto help = run(Invocation(suite_on_bundled, {"--help"}));
    EXPECT_EQ(help.status.code, 0) << help.err;
    EXPECT_NE(help.out.find("(default: " + match[1].str() + ")"), npos) << help.out;
}

}  // namespace
