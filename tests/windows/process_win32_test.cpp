// The Win32 process layer, tested through process/process.h against the
// child program echo_args.exe, which sits beside this test program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "../wide_text.h"

namespace {

using namespace std::chrono_literals;
using process::Clock;

using wide_text::utf8;
using wide_text::wide;

// Full path of the running test program, whose directory also holds echo_args.exe. The buffer has
// room for 32768 wide characters, enough for an extended-length path. GetModuleFileNameW returns
// the count it copied, so the resize trims the unused tail; a failed call returns 0 and leaves an
// empty path.
std::filesystem::path own_directory() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// The helper's path as UTF-8, the encoding process::Command takes for program names throughout
// this file.
std::string echo_args_path() { return utf8((own_directory() / L"echo_args.exe").wstring()); }

// A command for echo_args with the given arguments and all three standard streams as pipes, so
// communicate can feed input and collect both outputs.
process::Command helper(std::vector<std::string> args) {
    process::Command command;
    command.program = echo_args_path();
    command.args = std::move(args);
    command.in = command.out = command.err = process::Stdio::Pipe;
    return command;
}

// Spawns the command and runs it to its end through communicate, whose deadline is absolute: now
// plus the limit. The sixty second default only bounds a hung child.
process::Output run(const process::Command& command, std::string_view input = {},
                    Clock::duration limit = 60s) {
    auto child = process::Child::spawn(command);
    return child.communicate(input, Clock::now() + limit);
}

// "<length>:<bytes>\n" items after a "<tag> <count>\n" header.
std::vector<std::string> parse_items(const std::string& text, std::size_t& at, char tag) {
    // Reads the header's count, then that many items, and leaves `at` just past the last item so a
    // second section can be parsed from there. Example: "W 2\n4:abcd\n0:\n" gives count 2 and
    // moves `at` to 4. The first item is "abcd" and `at` becomes 5+1+4+1 = 11; the second is ""
    // and `at` ends at 14. The length prefix lets an item hold ':' or a line feed, as "new\nline"
    // does.
    std::vector<std::string> items;
    // A wrong tag is reported but does not stop the parse, so the lines after it read whatever
    // text is there.
    EXPECT_EQ(text.substr(at, 2), std::string(1, tag) + " ");
    std::size_t line_end = text.find('\n', at);
    std::size_t count = std::stoul(text.substr(at + 2, line_end - at - 2));
    at = line_end + 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t colon = text.find(':', at);
        std::size_t length = std::stoul(text.substr(at, colon - at));
        items.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length + 1;  // the line feed
    }
    return items;
}

// The same length-prefixed items with no header, read until the text runs out; the env mode of
// echo_args writes one item per environment entry.
std::vector<std::string> environment_items(const std::string& text) {
    std::vector<std::string> items;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t colon = text.find(':', at);
        std::size_t length = std::stoul(text.substr(at, colon - at));
        items.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    return items;
}

// True when each byte is below 0x80, the only text where UTF-8 and the ANSI code page agree byte
// for byte.
bool is_ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ---- the command line ----

void expect_round_trip(const std::string& program, const std::vector<std::string>& sent) {
    // The arguments are sent after a leading "args" word that selects echo_args' echo mode;
    // standard input keeps the Command default. The child prints two sections: 'W' for its command
    // line split by CommandLineToArgvW, and 'A' for the C runtime's argv.
    process::Command command;
    command.program = program;
    command.args = {"args"};
    command.args.insert(command.args.end(), sent.begin(), sent.end());
    command.out = command.err = process::Stdio::Pipe;
    auto output = run(command);
    std::size_t at = 0;
    auto system_split = parse_items(output.out, at, 'W');
    auto runtime_split = parse_items(output.out, at, 'A');
    // Item 0 is the program, item 1 is "args", and sent[i] sits at item i + 2; with one argument
    // sent, each section must hold 3 items.
    ASSERT_EQ(system_split.size(), command.args.size() + 1) << output.out;
    // The program path must come back as given, blanks and non-ASCII characters included.
    EXPECT_EQ(system_split[0], program);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(system_split[i + 2], sent[i]) << "CommandLineToArgvW, argument " << i;
    // The C runtime's argv is in the ANSI code page: compared where the
    // text is ASCII (where the two encodings agree).
    ASSERT_EQ(runtime_split.size(), command.args.size() + 1) << output.out;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (is_ascii(sent[i])) {
            EXPECT_EQ(runtime_split[i + 2], sent[i]) << "C runtime argv, argument " << i;
        }
}

// Arguments that need quoting or escaping on a Windows command line. They include empty strings
// (three of them: first, in the middle and last), blanks and tabs, and quotes. Also here are runs
// of backslashes before a quote or at the end, shell metacharacters and non-ASCII text. The
// escapes are UTF-8 bytes; the last entry needs two UTF-16 units.
const std::vector<std::string> hard_arguments = {
    "",
    "plain",
    " ",
    "two words",
    "\t",
    "tab\there",
    " leading and trailing ",
    "\"",
    "\"\"",
    "say \"hi\"",
    "a\"b\"c",
    "\\",
    "\\\\",
    "trailing\\",
    "trailing\\\\",
    "trailing space and backslash \\",
    "\\\"",
    "a\\\"b",
    "a\\\\\"b",
    "a\\\\\\\"b",
    "C:\\Program Files\\dir\\",
    "\\\\server\\share\\",
    "back\\slash\\in\\the\\middle",
    "",
    "new\nline",
    "%PATH% ^& | < > ( ) !",
    "'single'",
    "--name=\"v a l\"",
    "{\"json\":\"text\",\"n\":1}",
    "\xC3\xBC" "nic\xC3\xB8" "d\xC3\xA9",                // ünicødé
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E with blank",  // 日本語
    "\xF0\x9F\x98\x80",                                 // an emoji: a surrogate pair
    "",
};

// All at once, so each argument's quoting must not spill into its neighbours.
TEST(CommandLine, HardArgumentsRoundTrip) { expect_round_trip(echo_args_path(), hard_arguments); }

// One child per argument, so each one is also tested as the only and the last argument on its
// command line.
TEST(CommandLine, EachHardArgumentAlone) {
    for (const auto& argument : hard_arguments) expect_round_trip(echo_args_path(), {argument});
}

TEST(CommandLine, ProgramPathWithBlanks) {
    // A directory name with blanks and an accented letter, so the program path itself needs
    // quoting and conversion to wide text.
    auto dir = std::filesystem::temp_directory_path() / L"native_vesk program dir \u00e9";
    std::filesystem::create_directories(dir);
    auto copy = dir / L"echo args.exe";
    std::filesystem::copy_file(own_directory() / L"echo_args.exe", copy,
                               std::filesystem::copy_options::overwrite_existing);
    expect_round_trip(utf8(copy.wstring()), {"x y", "", "z\\"});
    // Cleanup failures are ignored so they cannot fail a test that passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// ---- the environment ----

std::vector<std::string> child_environment(const process::Command& base) {
    // Keeps the caller's env_set and env_remove and replaces only the program, the arguments and
    // the outputs, then parses the child's environment dump.
    process::Command command = base;
    command.program = echo_args_path();
    command.args = {"env"};
    command.out = command.err = process::Stdio::Pipe;
    return environment_items(run(command).out);
}

// The entries whose names equal `name` without regard to case.
std::vector<std::string> entries_named(const std::vector<std::string>& entries, const std::string& name) {
    // Each entry's name ends at its first '=' after position 0, so a name that itself begins with
    // '=' keeps that character. CompareStringOrdinal with TRUE as its last argument compares
    // without regard to case, as Windows treats variable names. Every match is kept, so a test
    // sees it when a name appears twice.
    std::vector<std::string> found;
    std::wstring wanted = wide(name);
    for (const auto& entry : entries) {
        std::size_t equals = entry.find('=', 1);
        std::wstring entry_name = wide(entry.substr(0, equals));
        if (CompareStringOrdinal(entry_name.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL)
            found.push_back(entry);
    }
    return found;
}

// The parent's own spelling of PATH ("Path" on Windows, "PATH" under Wine).
std::string own_path_name() {
    // Walks the parent's block, a run of NUL-terminated "name=value" strings that ends with an
    // empty string. If several names match, the last one wins. The result is empty when the
    // process has no PATH.
    wchar_t* block = GetEnvironmentStringsW();
    std::string name;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        std::wstring entry_name = text.substr(0, text.find(L'=', 1));
        if (CompareStringOrdinal(entry_name.c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL) name = utf8(entry_name);
    }
    FreeEnvironmentStringsW(block);
    return name;
}

// Swaps the case of ASCII letters only; other bytes stay as they are, so the UTF-8 of a non-ASCII
// name is untouched.
std::string flip_case(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

TEST(Environment, ChildGetsTheParentsEnvironment) {
    // A mixed-case name with a non-ASCII value: the child must keep the spelling and return the
    // value as the UTF-8 of é.
    ASSERT_TRUE(SetEnvironmentVariableW(L"Native_Vesk_Inherited", L"from the parent \u00e9"));
    auto entries = child_environment({});
    EXPECT_EQ(entries_named(entries, "NATIVE_VESK_INHERITED"),
              std::vector<std::string>{"Native_Vesk_Inherited=from the parent \xC3\xA9"});
    // Passing nullptr deletes the variable again, so later tests don't see it.
    SetEnvironmentVariableW(L"Native_Vesk_Inherited", nullptr);
}

TEST(Environment, OverrideDifferingInCaseReplacesTheParentsVariable) {
    // Uses the parent's real spelling of PATH, then overrides it in the other case; the child must
    // hold one PATH entry, with the override's spelling and value, not two.
    std::string name = own_path_name();
    ASSERT_FALSE(name.empty()) << "the test process has no PATH";
    std::string other_case = flip_case(name);
    ASSERT_NE(other_case, name);
    process::Command command;
    command.env_set = {{other_case, "C:\\override \xC3\xA9"}};
    auto found = entries_named(child_environment(command), name);
    EXPECT_EQ(found, std::vector<std::string>{other_case + "=C:\\override \xC3\xA9"});
}

TEST(Environment, RemovalDifferingInCaseRemovesTheParentsVariable) {
    std::string name = own_path_name();
    ASSERT_FALSE(name.empty());
    process::Command command;
    // Lowercase "path" must remove the parent's variable whatever its spelling.
    command.env_remove = {"path"};
    EXPECT_TRUE(entries_named(child_environment(command), name).empty());
}

TEST(Environment, RemovalWinsOverAnOverrideOfTheSameName) {
    process::Command command;
    // Both lists name the same variable in different case; the removal must win.
    command.env_set = {{"NATIVE_VESK_BOTH", "set"}};
    command.env_remove = {"native_vesk_both"};
    EXPECT_TRUE(entries_named(child_environment(command), "NATIVE_VESK_BOTH").empty());
}

TEST(Environment, LaterOverrideOfTheSameNameWins) {
    process::Command command;
    // Two overrides equal without regard to case: only the second remains, with its own spelling.
    command.env_set = {{"NATIVE_VESK_TWICE", "first"}, {"native_vesk_twice", "second"}};
    EXPECT_EQ(entries_named(child_environment(command), "NATIVE_VESK_TWICE"),
              std::vector<std::string>{"native_vesk_twice=second"});
}

// The block goes out sorted by name without regard to case, as Windows
// expects. Seen from the child: the order of the names this test knows
// (Wine adds variables of its own at the end of a child's block, so the
// whole block is not compared).
TEST(Environment, BlockIsSortedWithoutRegardToCase) {
    // Two variables in the parent and four overrides, listed in an order unlike the sorted one, so
    // the child's order must come from sorting and not from the order of insertion.
    ASSERT_TRUE(SetEnvironmentVariableW(L"zz_native_vesk_last", L"1"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"Native_Vesk_Middle", L"1"));
    process::Command command;
    command.env_set = {{"AAA_NATIVE_VESK", "1"}, {"mmm_native_vesk", "2"}, {"_native_vesk", "3"},
                       {"native_vesk_b", "4"}};
    auto entries = child_environment(command);
    // Removed as soon as the child has run, before the checks.
    SetEnvironmentVariableW(L"zz_native_vesk_last", nullptr);
    SetEnvironmentVariableW(L"Native_Vesk_Middle", nullptr);
    std::vector<std::string> known;
    for (const auto& entry : entries) {
        std::string name = entry.substr(0, entry.find('=', 1));
        for (const char* wanted : {"AAA_NATIVE_VESK", "mmm_native_vesk", "_native_vesk", "native_vesk_b",
                                   "zz_native_vesk_last", "Native_Vesk_Middle"})
            if (name == wanted) known.push_back(name);
    }
    // Upper-cased, '_' (0x5F) sorts after the letters.
    EXPECT_EQ(known, (std::vector<std::string>{"AAA_NATIVE_VESK", "mmm_native_vesk", "native_vesk_b",
                                               "Native_Vesk_Middle", "zz_native_vesk_last", "_native_vesk"}));
}

// ---- communicate ----

std::string pattern(std::size_t size) {
    // Fills the text with bytes from a fixed-seed linear congruential sequence, taking bits 16 to
    // 23 of each state. Each call therefore gives the same text for the same size, and zero bytes
    // appear among the rest.
    std::string text(size, '\0');
    unsigned x = 12345;
    for (auto& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return text;
}

TEST(Communicate, FourMebibytesThroughBothOutputsAtOnce) {
    // 4 << 20 is 4194304 bytes. The child copies its input to both outputs at once, so communicate
    // must keep reading both pipes while it writes. Otherwise the child would block on a full
    // output pipe and stop reading its input.
    std::string input = pattern(4 << 20);
    auto started = Clock::now();
    auto output = run(helper({"cat-both"}), input);
    EXPECT_FALSE(output.timed_out);
    EXPECT_FALSE(output.pipes_left_open);
    EXPECT_EQ(output.out.size(), input.size());
    EXPECT_EQ(output.err.size(), input.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print four mebibytes.
    EXPECT_TRUE(output.out == input);
    EXPECT_TRUE(output.err == input);
    std::printf("[ timing   ] 4 MiB in, 4 MiB out on each stream: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - started).count());
}

TEST(Communicate, FourMebibytesOnEachOutputWithoutInput) {
    // No input is sent; the child writes 4 << 20 bytes to each output, and both must be drained in
    // full.
    auto child = process::Child::spawn(helper({"flood", std::to_string(4 << 20)}));
    auto output = child.communicate({}, Clock::now() + 60s);
    EXPECT_EQ(output.out.size(), 4u << 20);
    EXPECT_EQ(output.err.size(), 4u << 20);
    EXPECT_EQ(child.wait().code, 0);
}

TEST(Communicate, ChildThatExitsWithoutReadingALargeInput) {
    // The child exits at once with status 7 and never reads. Writing 16 MiB into a pipe with no
    // reader must end without an exception and well before the deadline.
    auto child = process::Child::spawn(helper({"exit-now", "7"}));
    process::Output output;
    ASSERT_NO_THROW(output = child.communicate(pattern(16 << 20), Clock::now() + 60s));
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(child.wait().code, 7);
}

TEST(Communicate, InputIsReadWhole) {
    // The child prints the number of bytes it read, 3 << 20 = 3145728. Every byte must arrive, and
    // the input pipe must be closed for the child to see its end.
    auto output = run(helper({"count-stdin"}), pattern(3 << 20));
    EXPECT_EQ(output.out, std::to_string(3 << 20));
}

TEST(Communicate, DeadlineEndsASleepingChild) {
    auto child = process::Child::spawn(helper({"sleep", "60000"}));
    auto started = Clock::now();
    // The deadline passes while the child sleeps. communicate returns with timed_out set and ends
    // the child, whose status then reads as ended by the suite with code -1. The 450 ms floor
    // leaves room for timer granularity.
    auto output = child.communicate({}, Clock::now() + 500ms);
    auto took = Clock::now() - started;
    EXPECT_TRUE(output.timed_out);
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 10s);
    auto status = child.wait_until(Clock::now() + 10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->ended_by_suite);
    EXPECT_EQ(status->code, -1);
}

TEST(Communicate, GraceEndsTheWaitForPipesAGrandchildHolds) {
    auto child = process::Child::spawn(helper({"leave-grandchild"}));
    auto started = Clock::now();
    // The child exits while its grandchild keeps the output pipes open. With 300 ms of grace after
    // the child's exit, communicate stops waiting for the pipes' end and reports pipes_left_open
    // instead of running to the 30 second deadline.
    auto output = child.communicate({}, Clock::now() + 30s, 300ms);
    auto took = Clock::now() - started;
    EXPECT_FALSE(output.timed_out);
    EXPECT_TRUE(output.pipes_left_open);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(child.wait().code, 0);
    // The grandchild still runs until the Child goes.
    DWORD grandchild = static_cast<DWORD>(std::stoul(output.out));
    // The child wrote its grandchild's process id; SYNCHRONIZE is enough to wait on the handle.
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    { auto gone = std::move(child); }
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "the grandchild outlived the Child";
    CloseHandle(handle);
}

// A child that writes nothing: both outputs stay empty, and the pipes close with the child.
TEST(Communicate, EmptyOutputs) {
    auto output = run(helper({"exit-now", "0"}));
    EXPECT_TRUE(output.out.empty());
    EXPECT_TRUE(output.err.empty());
    EXPECT_FALSE(output.pipes_left_open);
}

// ---- the job object ----

TEST(Job, GrandchildIsGoneOnceTheChildIsDestroyed) {
    HANDLE grandchild = nullptr;
    {
        // Reads stdout until a whole line has come, since one read may return only part of it; the
        // line is the grandchild's process id.
        auto child = process::Child::spawn(helper({"grandchild"}));
        auto pipe = child.take_stdout();
        std::string line;
        char buffer[64];
        while (line.find('\n') == std::string::npos) {
            std::size_t n = pipe.read(buffer, sizeof buffer);
            ASSERT_GT(n, 0u) << "the child ended before naming its grandchild";
            line.append(buffer, n);
        }
        DWORD pid = static_cast<DWORD>(std::stoul(line));
        // Opened while the Child still lives; the handle stays valid after the grandchild ends, so
        // its end can still be checked.
        grandchild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(grandchild, nullptr);
        EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it should still run";
        // The child still runs, so the destruction at the closing brace has live processes to end.
        EXPECT_FALSE(child.try_wait().has_value());
    }
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), WAIT_OBJECT_0) << "the grandchild outlived the Child";
    CloseHandle(grandchild);
}

TEST(Job, TerminateEndsChildAndGrandchild) {
    auto child = process::Child::spawn(helper({"grandchild"}));
    auto pipe = child.take_stdout();
    char buffer[64];
    std::string line;
    while (line.find('\n') == std::string::npos) {
        std::size_t n = pipe.read(buffer, sizeof buffer);
        ASSERT_GT(n, 0u);
        line.append(buffer, n);
    }
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(line)));
    ASSERT_NE(grandchild, nullptr);
    // terminate must end both: the child reads as ended by the suite, and the grandchild must end
    // within ten seconds.
    child.terminate();
    EXPECT_TRUE(child.wait().ended_by_suite);
    EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0);
    // Every holder of the pipe is gone: the reader sees its end.
    EXPECT_EQ(pipe.read(buffer, sizeof buffer), 0u);
    CloseHandle(grandchild);
}

// A helper started with CREATE_BREAKAWAY_FROM_JOB is no failure of the
// child; it leaves the job, so the Child's end does not end it.
TEST(Job, ChildMayStartAHelperOutsideItsJob) {
    HANDLE escaped = nullptr;
    {
        // The child starts a helper with CREATE_BREAKAWAY_FROM_JOB and prints its process id.
        // pipes_left_open must stay false, so the helper may not hold the child's pipes.
        auto child = process::Child::spawn(helper({"breakaway"}));
        auto output = child.communicate({}, Clock::now() + 60s, 2s);
        EXPECT_FALSE(output.pipes_left_open);
        ASSERT_EQ(child.wait().code, 0) << output.err;
        escaped = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(output.out)));
        ASSERT_NE(escaped, nullptr) << output.out;
    }
    EXPECT_EQ(WaitForSingleObject(escaped, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the helper ended with the Child's job";
    // The escaped helper outlives every Child, so the test must end it itself.
    TerminateProcess(escaped, 0);
    CloseHandle(escaped);
}

// ---- waiting, status, standard streams ----

TEST(Child, TryWaitWaitUntilTerminate) {
    auto child = process::Child::spawn(helper({"sleep", "60000"}));
    // id() must be positive once spawn has returned.
    EXPECT_GT(child.id(), 0);
    EXPECT_FALSE(child.try_wait().has_value());
    auto started = Clock::now();
    // Returns no status after roughly 200 ms; the 190 ms floor leaves room for timer granularity.
    EXPECT_FALSE(child.wait_until(Clock::now() + 200ms).has_value());
    EXPECT_GE(Clock::now() - started, 190ms);
    child.terminate();
    auto status = child.wait();
    EXPECT_TRUE(status.ended_by_suite);
    // After wait, try_wait has the status at once.
    ASSERT_TRUE(child.try_wait().has_value());
    child.terminate();  // again, after the end: no error
}

// The code a kill gives (STATUS_CONTROL_C_EXIT) reads as the suite's doing
// only when the suite ended the child; a child that chose it keeps it.
constexpr const char* kill_code = "-1073741510";  // 0xC000013A

// One row of the kill table: the child's arguments, when the test calls terminate, and the code,
// ended_by_suite flag and description its status must show.
struct KillRow {
    const char* name;
    std::vector<std::string> args;
    // Never: no terminate call. WhileRunning: terminate at once. AfterItEnded: terminate only
    // after the process has ended, but before the Child has looked at it.
    enum { Never, WhileRunning, AfterItEnded } terminate;
    int code;
    bool ended_by_suite;
    std::string describe;
};

// Lets gtest print a row by its name rather than its bytes.
void PrintTo(const KillRow& row, std::ostream* out) { *out << row.name; }

class KillStatus : public testing::TestWithParam<KillRow> {};

TEST_P(KillStatus, SaysWhoEndedTheChild) {
    const KillRow& row = GetParam();
    auto child = process::Child::spawn(helper(row.args));
    if (row.terminate == KillRow::WhileRunning) child.terminate();
    if (row.terminate == KillRow::AfterItEnded) {
        // Ended, and not yet seen ended by the Child.
        HANDLE watched = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.id()));
        ASSERT_NE(watched, nullptr);
        // Waits on a separate handle so the Child's own status is still unread when terminate is
        // called on the ended process.
        EXPECT_EQ(WaitForSingleObject(watched, 60000), WAIT_OBJECT_0);
        CloseHandle(watched);
        child.terminate();
    }
    // Whichever way the child ended, the status must be final: the code, who ended it, a signal of
    // 0, failure and the exact description.
    auto status = child.wait_until(Clock::now() + 60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, row.code);
    EXPECT_EQ(status->ended_by_suite, row.ended_by_suite);
    EXPECT_EQ(status->signal, 0);
    EXPECT_FALSE(status->success());
    EXPECT_EQ(status->describe(), row.describe);
}

// -1073741510 is 0xC000013A as a signed int. A child that exits with that code itself is not
// reported as ended by the suite, even when terminate follows its end. A terminate after the end
// also keeps the child's own code, as the row with status 3 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, KillStatus,
    testing::Values(
        KillRow{"TerminatedWhileRunning", {"sleep", "60000"}, KillRow::WhileRunning, -1, true,
                "terminated by the suite"},
        KillRow{"ChoseTheKillCode", {"exit-now", kill_code}, KillRow::Never, -1073741510, false,
                "exit status: -1073741510 (0xC000013A)"},
        KillRow{"ChoseTheKillCodeThenTerminated", {"exit-now", kill_code}, KillRow::AfterItEnded, -1073741510,
                false, "exit status: -1073741510 (0xC000013A)"},
        KillRow{"EndedThenTerminated", {"exit-now", "3"}, KillRow::AfterItEnded, 3, false, "exit status: 3"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Child, MoveAssignmentEndsTheChildItReplaces) {
    auto child = process::Child::spawn(helper({"sleep", "60000"}));
    // Opened before the assignment, so the first child's end can be checked after it.
    HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.id()));
    ASSERT_NE(first, nullptr);
    // The move assignment must end the sleeping child; the zero-timeout wait below needs it
    // already over when the assignment returns.
    child = process::Child::spawn(helper({"exit-now", "3"}));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the replaced child still runs";
    CloseHandle(first);
    EXPECT_EQ(child.wait().code, 3);
}

TEST(Child, ExitCodeAndDescription) {
    auto child = process::Child::spawn(helper({"exit-now", "42"}));
    auto status = child.wait();
    EXPECT_EQ(status.code, 42);
    EXPECT_FALSE(status.success());
    EXPECT_EQ(status.describe(), "exit status: 42");
    // A status built by hand: 0xC0000005 as int is -1073741819, and describe adds the hex form
    // after it, while 42 above is shown without one.
    process::ExitStatus crashed;
    crashed.code = static_cast<int>(0xC0000005u);
    EXPECT_EQ(crashed.describe(), "exit status: -1073741819 (0xC0000005)");
}

TEST(Child, NullStandardStreams) {
    auto command = helper({"count-stdin"});
    // A null standard input reads as empty at once, so count-stdin prints 0.
    command.in = process::Stdio::Null;
    EXPECT_EQ(run(command).out, "0");
    auto quiet = helper({"flood", "100000"});
    // Only stdout is null: out stays empty while stderr still carries all 100000 bytes.
    quiet.out = process::Stdio::Null;
    auto child = process::Child::spawn(quiet);
    auto output = child.communicate({}, Clock::now() + 60s);
    EXPECT_TRUE(output.out.empty());
    EXPECT_EQ(output.err.size(), 100000u);
    EXPECT_EQ(child.wait().code, 0);
}

TEST(Child, InheritPassesTheParentsOwnHandles) {
    // echo_args starts "say" with Stdio::Inherit: its words arrive in the
    // pipe that is echo_args' own standard output.
    auto output = run(helper({"spawn-inherit", "inherited words"}));
    EXPECT_EQ(output.out, "inherited words") << output.err;
}

TEST(Child, MissingProgramIsAnError) {
    process::Command command;
    // A program that does not exist, in the test program's own directory.
    command.program = utf8((own_directory() / L"no_such_program.exe").wstring());
    try {
        process::Child::spawn(command);
        FAIL() << "spawn should throw";
    } catch (const process::Error& error) {
        // Either code is accepted; the message must also carry the operating system's error.
        EXPECT_TRUE(error.code() == ERROR_FILE_NOT_FOUND || error.code() == ERROR_PATH_NOT_FOUND) << error.what();
        EXPECT_NE(std::string(error.what()).find("os error"), std::string::npos) << error.what();
    }
}

TEST(Child, ReadPipeReadsToTheEnd) {
    // The child writes 300000 bytes to each output; both pipes are taken from the Child and read
    // directly.
    auto child = process::Child::spawn(helper({"flood", "300000"}));
    auto out = child.take_stdout();
    auto err = child.take_stderr();
    // stderr is drained on its own thread. If only stdout were read, the child would stall once
    // the stderr pipe filled up, and stdout would never reach its end.
    std::thread drain_err([&] {
        char buffer[4096];
        while (err.read(buffer, sizeof buffer) > 0) {
        }
    });
    std::size_t total = 0;
    char buffer[8192];
    // read returns 0 at the end of the pipe, once the child's write end is closed.
    for (std::size_t n; (n = out.read(buffer, sizeof buffer)) > 0;) total += n;
    drain_err.join();
    EXPECT_EQ(total, 300000u);
    EXPECT_EQ(child.wait().code, 0);
}

// A child of one thread never holds the pipe of a child another thread
// starts at the same moment: each gets only its own three handles.
TEST(Child, PipesReachOnlyTheirOwnChild) {
    // 4 threads of 6 rounds each give 24 sleeper and quick pairs, spawned concurrently. If a
    // sleeper got a quick child's pipe handle, that child's pipes would stay open past the 2 s
    // grace, and the round would count in held_open.
    constexpr int threads = 4;
    constexpr int rounds = 6;
    // Atomic, since every worker updates them.
    std::atomic<int> held_open{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                try {
                    // The sleeper lives through the quick child's whole run and is destroyed at
                    // the end of its round.
                    auto sleeper = process::Child::spawn(helper({"sleep", "60000"}));
                    auto quick = process::Child::spawn(helper({"say", "quick"}));
                    auto output = quick.communicate({}, Clock::now() + 30s, 2s);
                    if (output.pipes_left_open) ++held_open;
                    if (output.out != "quick") ++failures;
                } catch (const process::Error&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(held_open.load(), 0) << "a long-lived child held another child's pipe";
    EXPECT_EQ(failures.load(), 0);
}

// terminate_all_children() refuses every later spawn for the rest of its
// process: tested in a process of its own.
TEST(Interruption, TerminateAllChildrenEndsThemAndRefusesNewOnes) {
    // echo_args calls terminate_all_children itself and prints "ok" when its checks pass, so the
    // refusal of later spawns stays inside that process.
    auto output = run(helper({"terminate-all"}));
    EXPECT_EQ(output.out, "ok") << output.err;
}

// A Ctrl-Break in a process of its own (echo_args "interrupt WAY"): `first`
// runs once and ends the children; then exit_process() ends the process,
// or `last` does (exit status 130) when a second event comes or the grace
// passes first.
struct InterruptRow {
    // `way` is passed to echo_args. last_runs says whether the exit status must be 130 from
    // `last`, or 0 with only "unwound" written.
    const char* way;
    bool last_runs;
};

void PrintTo(const InterruptRow& row, std::ostream* out) { *out << row.way; }

class Interrupted : public testing::TestWithParam<InterruptRow> {};

TEST_P(Interrupted, FirstThenExitOrLast) {
    const InterruptRow& row = GetParam();
    auto child = process::Child::spawn(helper({"interrupt", row.way}));
    auto output = child.communicate({}, Clock::now() + 60s);
    ASSERT_FALSE(output.timed_out) << "it did not end: " << output.out << output.err;
    auto status = child.wait();
    // Exit status 77 from the helper means it had no console to raise the Ctrl-Break in; the test
    // is skipped then.
    if (status.code == 77) GTEST_SKIP() << "no console here: " << output.err;
    if (row.last_runs) {
        EXPECT_EQ(status.code, 130) << output.out << output.err;
        // "unwound" too, unless the grace passed before the program wrote it.
        EXPECT_TRUE(output.out.ends_with("last\n")) << output.out << output.err;
    } else {
        EXPECT_EQ(status.code, 0) << output.err;
        EXPECT_EQ(output.out, "unwound\n") << output.err;
    }
}

// unwind ends normally, stuck lets the grace pass, and twice sends a second event.
INSTANTIATE_TEST_SUITE_P(Ways, Interrupted,
                         testing::Values(InterruptRow{"unwind", false}, InterruptRow{"stuck", true},
                                         InterruptRow{"twice", true}),
                         [](const auto& row) { return std::string(row.param.way); });

// write_stdout_within returns within its limit when nobody reads the
// output, and writes everything when someone does.
TEST(Interruption, WriteStdoutWithinDoesNotWaitForAReader) {
    constexpr std::size_t size = 16 << 20;  // far beyond any pipe's buffer
    {
        // The child writes 16 MiB with a 500 ms limit. Its stdout is taken and never read, but the
        // handle stays open until the block ends, so those writes cannot complete. The helper must
        // still report "returned" on stderr and exit with 0.
        auto child = process::Child::spawn(helper({"write-within", std::to_string(size), "500"}));
        auto unread = child.take_stdout();
        // communicate reads only stderr here, since stdout was taken.
        auto output = child.communicate({}, Clock::now() + 60s);
        ASSERT_FALSE(output.timed_out) << "the write held the program up";
        EXPECT_EQ(output.err, "returned");
        EXPECT_EQ(child.wait().code, 0);
    }
    // With communicate reading and a 60000 ms limit, all 100000 bytes must arrive.
    auto output = run(helper({"write-within", "100000", "60000"}));
    EXPECT_EQ(output.out, std::string(100000, 'w'));
    EXPECT_EQ(output.err, "returned");
}

// ---- private directories ----

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Trailing separators are dropped, but at least three characters stay, so a root such as "C:\"
    // keeps its backslash. The names are then compared without regard to case. temp_directory_path
    // may end in a separator, which a parent_path does not.
    auto text = [](const std::filesystem::path& p) {
        std::wstring t = p.wstring();
        while (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
        return t;
    };
    std::wstring x = text(a), y = text(b);
    return CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call has no buffer; it fails and reports the size needed, and the second call
    // fills a buffer of that size. The result is empty if the token cannot be opened or read.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// Wine's ntdll has an export of its own that Windows' lacks.
bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // GetProcAddress gives null when the export is absent, which is the case on Windows.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(PrivateDirectory, UniqueUnderTheParentAndOwnerOnly) {
    auto parent = std::filesystem::temp_directory_path();
    std::string parent_text = utf8(parent.wstring());
    std::string first = process::make_private_directory(parent_text, "native_vesk-test-");
    // Two calls with the same parent and prefix must give two distinct directories.
    std::string second = process::make_private_directory(parent_text, "native_vesk-test-");
    EXPECT_NE(first, second);
    for (const auto& made : {first, second}) {
        std::filesystem::path path(wide(made));
        EXPECT_TRUE(std::filesystem::is_directory(path)) << made;
        EXPECT_TRUE(same_directory(path.parent_path(), parent)) << made;
        EXPECT_EQ(utf8(path.filename().wstring()).rfind("native_vesk-test-", 0), 0u) << made;
        // The path must use the native '\' separator only.
        EXPECT_EQ(made.find('/'), std::string::npos) << "native form expected: " << made;
        // Its owner can work in it.
        std::ofstream(path / L"file") << "text";
        EXPECT_TRUE(std::filesystem::exists(path / L"file"));
    }

    // Owner-only: every ACE of the DACL is for the current user (or, as
    // Wine reports a directory's Unix mode, SYSTEM), and one grants the user
    // full access. Windows keeps exactly the one ACE the layer gives.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring first_wide = wide(first);
    // Reads the first directory's DACL; the descriptor comes from the call and is freed with
    // LocalFree below.
    DWORD rc = GetNamedSecurityInfoW(first_wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, &dacl, nullptr, &descriptor);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null DACL grants everyone everything";
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                         &sddl, nullptr);
    std::string shown = sddl ? utf8(sddl) : "(none)";
    if (sddl) LocalFree(sddl);
    // The SDDL text is printed and added to each failure message.
    std::printf("[ dacl     ] %s\n", shown.c_str());
    std::wstring user = current_user_sid();
    bool user_has_full_access = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        // Any other ACE type, a deny ACE included, fails the check.
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << shown;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        wchar_t* sid_text = nullptr;
        // SidStart is the first DWORD of the SID inside the ACE, so its address is the SID's.
        ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid_text));
        std::wstring sid = sid_text;
        LocalFree(sid_text);
        // S-1-5-18 is accepted only for the Wine case the comment above describes.
        EXPECT_TRUE(sid == user || sid == L"S-1-5-18") << "an ACE for " << utf8(sid) << " in " << shown;
        if (sid == user && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) user_has_full_access = true;
    }
    EXPECT_TRUE(user_has_full_access) << shown;
    if (!running_under_wine()) {
        EXPECT_EQ(dacl->AceCount, 1) << shown;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        // SE_DACL_PROTECTED means the parent's inheritable ACEs do not flow into this DACL.
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "it must not inherit the parent's ACEs: " << shown;
    }
    LocalFree(descriptor);

    // remove_all without an error_code throws if a directory cannot be removed.
    for (const auto& made : {first, second}) std::filesystem::remove_all(std::filesystem::path(wide(made)));
}

TEST(PrivateDirectory, ParentAndPrefixAreUtf8) {
    // A parent with blanks, accented letters and CJK characters, given to make_private_directory
    // as UTF-8, like the prefix "pré".
    auto parent = std::filesystem::temp_directory_path() / L"native_vesk \u00fcn\u00ef \u65e5\u672c";
    std::filesystem::create_directories(parent);
    std::string made = process::make_private_directory(utf8(parent.wstring()), "pr\xC3\xA9" "fix-");
    std::filesystem::path path(wide(made));
    EXPECT_TRUE(std::filesystem::is_directory(path)) << made;
    EXPECT_TRUE(same_directory(path.parent_path(), parent)) << made;
    EXPECT_EQ(path.filename().wstring().rfind(L"pr\u00e9fix-", 0), 0u) << made;
    std::error_code ignored;
    std::filesystem::remove_all(parent, ignored);
}

TEST(PrivateDirectory, MissingParentIsAnError) {
    // The parent's parent does not exist either, so the layer must fail rather than create a path.
    auto missing = utf8((std::filesystem::temp_directory_path() / L"native_vesk-no-such-parent" / L"x").wstring());
    EXPECT_THROW(process::make_private_directory(missing, "p-"), process::Error);
}

// ---- removal of a directory tree ----

namespace fs = std::filesystem;

// Any length of path: the test trees go past MAX_PATH.
std::wstring extended(const fs::path& path) { return L"\\\\?\\" + path.wstring(); }

// Throws with the action, the path and GetLastError, so it must be called before any other call
// can change the last error.
void check(bool ok, const char* action, const fs::path& path) {
    if (!ok)
        throw std::runtime_error(std::string(action) + " " + utf8(path.wstring()) + ": error " +
                                 std::to_string(GetLastError()));
}

// Uses the extended form so trees deeper than MAX_PATH can be queried; INVALID_FILE_ATTRIBUTES
// means the query failed.
DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(extended(path).c_str()); }

bool present(const fs::path& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool is_read_only(const fs::path& path) {
    DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Junctions and symbolic links are both reparse points; this tells links from plain entries, not
// one kind of link from the other.
bool is_link(const fs::path& path) {
    DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void make_directory(const fs::path& path) { check(CreateDirectoryW(extended(path).c_str(), nullptr), "mkdir", path); }

// Read-only from its creation on, as a program makes such a file.
void make_file(const fs::path& path, const std::string& text, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    // CREATE_NEW fails if the file exists. The attributes apply from creation on, and the handle
    // just opened can still write even when they include read-only.
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    check(file != INVALID_HANDLE_VALUE, "create", path);
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    check(ok && written == text.size(), "write", path);
}

std::string read_text(const fs::path& path) {
    // One read of up to 4096 bytes, enough for the short texts these tests write; a file that
    // cannot be opened gives a marker text that no expected content equals.
    HANDLE file = CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(cannot be read)";
    std::string text(4096, '\0');
    DWORD got = 0;
    if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) got = 0;
    CloseHandle(file);
    text.resize(got);
    return text;
}

void mark_read_only(const fs::path& path) {
    // Adds the read-only bit to the attributes the entry already has.
    check(SetFileAttributesW(extended(path).c_str(), attributes_of(path) | FILE_ATTRIBUTE_READONLY),
          "mark read-only", path);
}

// A junction needs no privilege, unlike a symbolic link. The mount point
// form of REPARSE_DATA_BUFFER, which only the driver kit's headers declare.
std::string make_junction(const fs::path& link, const fs::path& target) {
    make_directory(link);
    // The reparse data goes on the directory itself, so it is opened with backup semantics and
    // without following any reparse point.
    HANDLE handle = CreateFileW(extended(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    check(handle != INVALID_HANDLE_VALUE, "open", link);
    struct MountPointHeader {
        DWORD tag;
        WORD data_length;
        WORD reserved;
        WORD substitute_offset, substitute_length, print_offset, print_length;
    };
    std::wstring substitute = L"\\??\\" + target.wstring();
    std::wstring print = target.wstring();
    std::wstring names = substitute + L'\0' + print + L'\0';
    std::size_t names_size = names.size() * sizeof(wchar_t);
    // data_length counts the four offset and length WORDs (8 bytes) plus the names. Example: a
    // target of C:\x gives a substitute of 8 characters and a print name of 4, so names hold 14
    // wide characters, 28 bytes. data_length is then 36; the substitute sits at offset 0 with
    // length 16, and the print name at 18 with length 8.
    MountPointHeader header{IO_REPARSE_TAG_MOUNT_POINT,
                            static_cast<WORD>(8 + names_size),
                            0,
                            0,
                            static_cast<WORD>(substitute.size() * sizeof(wchar_t)),
                            static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)),
                            static_cast<WORD>(print.size() * sizeof(wchar_t))};
    // The header is 16 bytes, so the buffer in that example is 44.
    std::vector<char> buffer(sizeof header + names_size);
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, names.data(), names_size);
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                              nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which could overwrite it.
    DWORD error = GetLastError();
    CloseHandle(handle);
    // An error text rather than an exception, so the row is skipped instead of failed.
    if (!ok) return "no junction can be made here: FSCTL_SET_REPARSE_POINT gave error " + std::to_string(error);
    if (!is_link(link)) return "FSCTL_SET_REPARSE_POINT succeeded but made no reparse point";
    return {};
}

std::string make_symbolic_link(const fs::path& link, const fs::path& target, bool directory) {
    // A failure returns a reason, so the row is skipped. The target is stored as given, not in the
    // extended form.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(extended(link).c_str(), target.wstring().c_str(), flags))
        return "no symbolic link can be made here: CreateSymbolicLinkW gave error " + std::to_string(GetLastError());
    if (!is_link(link)) return "CreateSymbolicLinkW succeeded but made no symbolic link";
    return {};
}

// What a row puts in the home; links lead to `outside`. Says why the row
// cannot be built here, or nothing.
struct RemovalRow {
    const char* name;
    // Builds the row's entries, returning why it could not or an empty string.
    std::string (*build)(const fs::path& home, const fs::path& outside);
};

void PrintTo(const RemovalRow& row, std::ostream* out) { *out << row.name; }

std::string read_only_file_at_the_top(const fs::path& home, const fs::path&) {
    // A read-only file directly in the home.
    make_file(home / L"settings.json", "{}", FILE_ATTRIBUTE_READONLY);
    return {};
}

// Past MAX_PATH, with plain files on the way down.
std::string read_only_file_deep_inside(const fs::path& home, const fs::path&) {
    // Each level adds "level-of-a-deep-tree-" plus a number and a separator, 23 or 24 characters.
    // After 24 levels the last file is past 500 characters, far beyond MAX_PATH's 260.
    fs::path directory = home;
    for (int level = 0; level < 24; ++level) {
        directory /= L"level-of-a-deep-tree-" + std::to_wstring(level);
        make_directory(directory);
        make_file(directory / L"plain", "plain");
    }
    make_file(directory / L"state", "state", FILE_ATTRIBUTE_READONLY);
    return {};
}

// Wine lets a read-only directory go: the file inside is read-only too.
std::string read_only_directory(const fs::path& home, const fs::path&) {
    // Everything is created first, then the directories are marked read-only, the inner one before
    // the outer.
    make_directory(home / L"locked");
    make_directory(home / L"locked" / L"inner");
    make_file(home / L"locked" / L"inner" / L"file", "inside", FILE_ATTRIBUTE_READONLY);
    mark_read_only(home / L"locked" / L"inner");
    mark_read_only(home / L"locked");
    return {};
}

std::string junction_to_outside(const fs::path& home, const fs::path& outside) {
    // The junction sits one level down, in home\a.
    make_directory(home / L"a");
    return make_junction(home / L"a" / L"to-outside", outside);
}

std::string directory_link_to_outside(const fs::path& home, const fs::path& outside) {
    return make_symbolic_link(home / L"to-outside", outside, true);
}

std::string file_link_to_a_read_only_file_outside(const fs::path& home, const fs::path& outside) {
    // The link points at outside\precious, which is read-only; removing the link must neither
    // delete its target nor clear its mark.
    return make_symbolic_link(home / L"to-precious", outside / L"precious", false);
}

class HomeRemoval : public testing::Test {
protected:
    void SetUp() override {
        // base_ is a private directory under the temporary directory. home_ is what a row fills
        // and the removal deletes. outside_ is its sibling that must survive, holding a read-only
        // file and a directory with a note.
        base_ = wide(process::make_private_directory(utf8(fs::temp_directory_path().wstring()), "nv-rm-"));
        home_ = base_ / L"home";
        outside_ = base_ / L"outside";
        make_directory(home_);
        make_directory(outside_);
        make_directory(outside_ / L"kept");
        make_file(outside_ / L"precious", "keep me", FILE_ATTRIBUTE_READONLY);
        make_file(outside_ / L"kept" / L"note", "note");
    }
    // Clears the read-only marks (a row may have left its home), then
    // removes everything.
    void TearDown() override {
        // Every call here takes an error_code or returns a status that is ignored, so TearDown
        // cannot throw; the extended path reaches the deep rows' lowest levels.
        std::error_code ignored;
        for (fs::recursive_directory_iterator entry(extended(base_), ignored), end; entry != end;
             entry.increment(ignored))
            SetFileAttributesW(entry->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(extended(base_), ignored);
    }

    fs::path base_, home_, outside_;
};

class TreeRemoval : public HomeRemoval, public testing::WithParamInterface<RemovalRow> {};

// The home goes whole; what lies outside it, links' targets included,
// stays as it was, read-only marks too.
TEST_P(TreeRemoval, RemovesTheHomeAndNothingOutside) {
    // A row that cannot build its tree here, such as a link the account may not make, is skipped
    // with its reason.
    if (std::string reason = GetParam().build(home_, outside_); !reason.empty()) GTEST_SKIP() << reason;
    auto removal = process::remove_directory_tree(utf8(home_.wstring()));
    EXPECT_TRUE(removal.removed);
    EXPECT_EQ(removal.error, "");
    EXPECT_TRUE(removal.kept_mounts.empty());
    EXPECT_FALSE(present(home_));
    // The precious file's content and read-only mark are both checked, so a removal that followed
    // a link into outside_ would show.
    EXPECT_EQ(read_text(outside_ / L"precious"), "keep me");
    EXPECT_TRUE(is_read_only(outside_ / L"precious"));
    EXPECT_EQ(read_text(outside_ / L"kept" / L"note"), "note");
}

// What cannot go is named and stays, and nothing else does; once it is
// free, the next removal takes it.
TEST_F(HomeRemoval, AFileInUseIsNamedAndTheRestGoes) {
    make_directory(home_ / L"busy");
    make_directory(home_ / L"other");
    make_file(home_ / L"other" / L"file", "other", FILE_ATTRIBUTE_READONLY);
    // Shared for reading only, not for deletion, and held open during the removal, so busy\log
    // cannot be deleted.
    HANDLE in_use = CreateFileW(extended(home_ / L"busy" / L"log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
    auto removal = process::remove_directory_tree(utf8(home_.wstring()));
    // Closed right after the first removal, so the second one can take the file.
    CloseHandle(in_use);
    EXPECT_FALSE(removal.removed);
    // The error names the failing entry by its path relative to the home, with '\' separators.
    EXPECT_NE(removal.error.find("busy\\log: "), std::string::npos) << removal.error;
    EXPECT_TRUE(removal.kept_mounts.empty());
    EXPECT_TRUE(present(home_ / L"busy" / L"log"));
    // The unrelated directory, read-only file included, goes in the same pass.
    EXPECT_FALSE(present(home_ / L"other"));

    auto again = process::remove_directory_tree(utf8(home_.wstring()));
    EXPECT_TRUE(again.removed) << again.error;
    EXPECT_FALSE(present(home_));
}

// Each row's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, TreeRemoval,
    testing::Values(RemovalRow{"ReadOnlyFileAtTheTop", read_only_file_at_the_top},
                    RemovalRow{"ReadOnlyFileDeepInside", read_only_file_deep_inside},
                    RemovalRow{"ReadOnlyDirectory", read_only_directory},
                    RemovalRow{"JunctionToOutside", junction_to_outside},
                    RemovalRow{"DirectoryLinkToOutside", directory_link_to_outside},
                    RemovalRow{"FileLinkToAReadOnlyFileOutside", file_link_to_a_read_only_file_outside}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
