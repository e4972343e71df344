// The fake vesk on its own: the script format, and each action doing what
// the fault table relies on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "runs.h"

using namespace suite_test;
using namespace std::chrono_literals;

namespace {

// Shorthand for the not-found result of the std::string finds used throughout.
constexpr auto npos = std::string::npos;
// The exact stdout these tests expect when a call reaches the bundled vesk with --version,
// trailing line break included; they fail if the bundled vesk prints a different version line.
constexpr const char* bundled_version = "vesk 0.1.0\n";

// Each test gets its own Scratch, whose directory holds the script and whatever the script's
// actions make; the helpers below point the fake at it through the environment.
class FakeVesk : public testing::Test {
protected:
    // Runs the fake with `script`; SCRATCH names the scratch directory.
    Finished fake(const std::string& script, std::vector<std::string> args, std::string input = {},
                  std::chrono::milliseconds pipe_grace = 500ms) {
        // The script reaches the fake only through environment(), not its arguments, so args are
        // exactly the words the rules are matched against.
        Invocation call(fake_vesk, std::move(args), environment(script), std::move(input));
        // pipe_grace bounds how long run() waits for the outputs to close after the fake ends; the
        // linger test shortens it to 200 ms so a 5 s linger outlasts it.
        call.pipe_grace = pipe_grace;
        return run(call, std::chrono::seconds(30));
    }

    std::vector<std::pair<std::string, std::string>> environment(const std::string& script) {
        // The result of scratch.write, the script file named "script" in the scratch directory,
        // becomes FAKE_VESK_SCRIPT; SCRATCH is what $SCRATCH and ${SCRATCH} expand to in scripts,
        // as the append test checks.
        return {{"FAKE_VESK_SCRIPT", scratch.write("script", script)}, {"SCRATCH", scratch.path().string()}};
    }

    // Builds a command to spawn and leave running, for tests that must act while the fake waits or
    // hangs: stdin is the null device and both outputs are pipes, read later through
    // communicate().
    process::Command background(const std::string& script, std::vector<std::string> args) {
        process::Command command;
        command.program = fake_vesk;
        command.args = std::move(args);
        command.env_set = environment(script);
        command.env_remove = {"VESK_SESSION_ID"};
        command.in = process::Stdio::Null;
        command.out = command.err = process::Stdio::Pipe;
        return command;
    }

    Scratch scratch;
};

TEST_F(FakeVesk, WritesEscapedBytesToEachStreamAndExits) {
    auto result = fake("rule hello *\n  out a\\tb\\x41\\xff\\\\n\\n\n  err  to err\\r\\n\n  exit 7\n", {"hello", "x"});
    EXPECT_EQ(result.status.code, 7);
    EXPECT_EQ(result.out, "a\tbA\xff\\n\n");
    EXPECT_EQ(result.err, "to err\r\n");
}

TEST_F(FakeVesk, TheFirstRuleWhoseWordsMatchRuns) {
    // Rules are tried in order: "a b" matches exactly those two words, "a *" matches a followed by
    // any number of words including none, and "*" alone matches every call, even one with no
    // arguments; {"b","a"} passes both a-rules by and lands on the third.
    const std::string script = "rule a b\n  out 1\nrule a *\n  out 2\nrule *\n  out 3\n";
    EXPECT_EQ(fake(script, {"a", "b"}).out, "1");
    EXPECT_EQ(fake(script, {"a", "b", "c"}).out, "2");
    EXPECT_EQ(fake(script, {"a"}).out, "2");
    EXPECT_EQ(fake(script, {"b", "a"}).out, "3");
    EXPECT_EQ(fake(script, {}).out, "3");
}

TEST_F(FakeVesk, AnUnmatchedCallGoesToTheBundledVesk) {
    // No rule matches --version, so the call runs the bundled vesk and its exit code 0 and output
    // come back unchanged; the list rule's exit 3 never applies.
    auto result = fake("rule list\n  exit 3\n", {"--version"});
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out, bundled_version);
}

TEST_F(FakeVesk, DelegateAndCallTakeOtherWords) {
    // delegate hands the call on with the words written after it in the script instead of the
    // fake's own arguments.
    auto delegated = fake("rule x\n  delegate --version\n", {"x"});
    EXPECT_EQ(delegated.status.code, 0);
    EXPECT_EQ(delegated.out, bundled_version);

    // call runs the bundled vesk and then carries on with the rule, so its output sits between
    // before and after, and the rule's exit 4 still ends the call.
    auto called = fake("rule x\n  out before\\n\n  call --version\n  out after\\n\n  exit 4\n", {"x"});
    EXPECT_EQ(called.status.code, 4);
    EXPECT_EQ(called.out, std::string("before\n") + bundled_version + "after\n");
}

TEST_F(FakeVesk, ADelegatedCallEndsWithTheBundledExitCode) {
    auto result = fake("rule x\n  delegate no-such-command\n", {"x"});
    EXPECT_EQ(result.status.code, 2);  // the bundled vesk's usage failure
    EXPECT_NE(result.err.find("unknown command no-such-command"), npos) << result.err;
}

// Words that are not ASCII are matched, logged and handed on as the UTF-8
// they were given (Windows: not through the code page).
TEST_F(FakeVesk, ArgumentsStayUtf8ThroughMatchLogAndDelegate) {
    // The rule word is written with \x escapes while the argument arrives as raw bytes, and the
    // two must still match; log stands before the first rule and names the file that records each
    // call.
    const std::string script = "log $SCRATCH/calls\nrule caf\\xc3\\xa9 *\n  out matched\n";
    const std::string cafe = "caf\xC3\xA9", unknown = "no-such-\xE2\x82\xAC";
    EXPECT_EQ(fake(script, {cafe, "\xCE\xBB"}).out, "matched");
    auto delegated = fake(script, {unknown});
    EXPECT_EQ(delegated.status.code, 2);
    EXPECT_NE(delegated.err.find("unknown command " + unknown), npos) << delegated.err;
    // Each call is one line in the log, its words joined by a single space, whether a rule matched
    // it or it was delegated.
    EXPECT_EQ(read_file(scratch.path() / "calls"), cafe + " \xCE\xBB\n" + unknown + "\n");
}

TEST_F(FakeVesk, ConditionsChooseBetweenRules) {
    // A failed condition makes its rule not match, so the next rule with the same words gets the
    // call; the second env rule and second file rule are the fallbacks.
    const std::string script =
        "rule env\n  if-set FAKE_TEST_FLAG\n  out set\nrule env\n  out unset\n"
        "rule file\n  if-exists $SCRATCH/mark\n  out exists\nrule file\n  if-missing $SCRATCH/mark\n  out missing\n";
    EXPECT_EQ(fake(script, {"env"}).out, "unset");
    // Built directly rather than through fake() so the extra variable can be added before the run.
    Invocation flagged{fake_vesk, {"env"}, environment(script)};
    flagged.env_set.emplace_back("FAKE_TEST_FLAG", "1");
    EXPECT_EQ(run(flagged).out, "set");
    EXPECT_EQ(fake(script, {"file"}).out, "missing");
    // From here the mark exists, so if-exists passes and the first file rule runs.
    scratch.write("mark", "");
    EXPECT_EQ(fake(script, {"file"}).out, "exists");
}

TEST_F(FakeVesk, ACallWaitsForTheFileThatAnotherTouches) {
    const std::string script =
        "rule waiter\n  wait-for ${SCRATCH}/sub/woken\n  out woken\nrule toucher\n  touch $SCRATCH/sub/woken\n";
    auto waiter = process::Child::spawn(background(script, {"waiter"}));
    // wait_until returning false means the waiter was still running 300 ms in, blocked on the file
    // that does not exist yet.
    EXPECT_FALSE(waiter.wait_until(process::Clock::now() + 300ms)) << "it did not wait";
    EXPECT_EQ(fake(script, {"toucher"}).status.code, 0);
    // Once the file is touched, the waiter must finish within 10 s and print only what follows its
    // wait-for.
    auto output = waiter.communicate({}, process::Clock::now() + 10s);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.out, "woken");
}

TEST_F(FakeVesk, FloodWritesTheExactCountToBothStreams) {
    // Counts are bytes per stream, line breaks included, and need not be round; stdout must carry
    // nothing but x and line breaks.
    auto result = fake("rule f\n  flood out 300001\n  flood err 200000\n", {"f"});
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out.size(), 300001u);
    EXPECT_EQ(result.err.size(), 200000u);
    EXPECT_EQ(result.out.find_first_not_of("x\n"), npos);
}

TEST_F(FakeVesk, StdinToCopiesTheInputToItsEnd) {
    // Over 200,000 bytes ending in a lone 0xFF byte: stdin-to must copy the input to its end, byte
    // for byte, onto stderr.
    std::string input = "line one\n" + std::string(200000, 'i') + "\xff";
    auto result = fake("rule c\n  stdin-to err\n  out done\n", {"c"}, input);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.err, input);
    EXPECT_EQ(result.out, "done");
}

TEST_F(FakeVesk, LingerKeepsTheOutputsOpenAfterTheFakeEnds) {
    // linger leaves the outputs open after the fake exits; with only 200 ms of pipe_grace, run()
    // reports pipes_left_open yet still returns the exit code and what was written.
    auto result = fake("rule l\n  linger 5000\n  out done\n", {"l"}, {}, 200ms);
    EXPECT_EQ(result.status.code, 0);
    EXPECT_EQ(result.out, "done");
    EXPECT_TRUE(result.pipes_left_open);
}

TEST_F(FakeVesk, HangNeverEnds) {
    // hang never ends on its own: the child is still running after 500 ms, and terminating it
    // yields a nonzero code.
    auto child = process::Child::spawn(background("rule h\n  hang\n", {"h"}));
    EXPECT_FALSE(child.wait_until(process::Clock::now() + 500ms));
    child.terminate();
    EXPECT_NE(child.wait().code, 0);
}

TEST_F(FakeVesk, SleepPausesAtLeastThatLong) {
    auto started = process::Clock::now();
    EXPECT_EQ(fake("rule s\n  sleep 300\n  exit 5\n", {"s"}).status.code, 5);
    // Measured around the whole run, start-up included, so only a lower bound can be checked.
    EXPECT_GE(process::Clock::now() - started, 300ms);
}

TEST_F(FakeVesk, RemoveAndMkdirChangeTheFileSystem) {
    scratch.write("gone", "x");
    // Removing a path that does not exist is no error, and mkdir makes the missing parent a along
    // with b.
    auto result = fake("rule r\n  remove $SCRATCH/gone\n  remove $SCRATCH/never\n  mkdir $SCRATCH/a/b\n", {"r"});
    EXPECT_EQ(result.status.code, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "gone"));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "a" / "b"));
}

// The copy of the fake that runs moves its own file: what a script does on
// Windows, where a running program's file cannot be deleted, to make it go.
// The copy lies in the build, beside the fake (a temporary directory may
// forbid running programs).
TEST_F(FakeVesk, MoveRenamesAFileEvenTheRunningProgramsOwn) {
    const std::filesystem::path original(fake_vesk);
    // The copy sits beside the fake in the build, with its own prefix, so tidy() can remove it and
    // the copy that runs is never the fake itself.
    const auto copy = original.parent_path() / ("moving-" + original.filename().string());
    const auto moved = original.parent_path() / ("moved-" + original.filename().string());
    // tidy ignores errors, so it can run before the test to clear what an earlier run left, and
    // again after it.
    auto tidy = [&] {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
        std::filesystem::remove(moved, ignored);
    };
    tidy();
    std::filesystem::copy_file(original, copy);
    Invocation call(copy.string(), {"m"},
                    environment("rule m\n  move " + script_word(copy) + " " + script_word(moved) + "\n  out moved\n"));
    auto result = run(call, std::chrono::seconds(30));
    EXPECT_EQ(result.status.code, 0) << result.err;
    EXPECT_EQ(result.out, "moved");
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(moved));
    tidy();

    // A missing source fails the script with 125 before out moved runs, and the destination is
    // never made.
    auto missing = fake("rule m\n  move $SCRATCH/never $SCRATCH/moved-too\n  out moved\n", {"m"});
    EXPECT_EQ(missing.status.code, 125);
    EXPECT_EQ(missing.out, "");
    // rfind(..., 0) == 0 checks that stderr starts with the prefix.
    EXPECT_EQ(missing.err.rfind("fake_vesk: cannot move ", 0), 0u) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "moved-too"));
}

TEST_F(FakeVesk, AppendExpandsVariablesInPathAndText) {
    // append adds to the file rather than replacing it, so two runs leave two identical lines;
    // $FAKE_VESK_SCRIPT expands to the script's own path.
    const std::string script = "rule a\n  append $SCRATCH/notes ${SCRATCH}|$FAKE_VESK_SCRIPT\\n\n";
    EXPECT_EQ(fake(script, {"a"}).status.code, 0);
    EXPECT_EQ(fake(script, {"a"}).status.code, 0);
    std::string line = scratch.path().string() + "|" + (scratch.path() / "script").string() + "\n";
    EXPECT_EQ(read_file(scratch.path() / "notes"), line + line);
}

TEST_F(FakeVesk, LogRecordsEveryCall) {
    // The unmatched --version call is logged too: the log covers every call, matched or handed to
    // the bundled vesk.
    const std::string script = "log $SCRATCH/calls\nrule a *\n  exit 1\n";
    fake(script, {"a", "b"});
    fake(script, {"--version"});
    EXPECT_EQ(read_file(scratch.path() / "calls"), "a b\n--version\n");
}

#ifndef _WIN32
TEST_F(FakeVesk, KillEndsTheFakeBySigkill) {
    // out before is written before kill, so the pipe holds it even though the process dies by
    // SIGKILL; a death by signal reports code -1.
    auto result = fake("rule k\n  out before\n  kill\n", {"k"});
    EXPECT_EQ(result.status.signal, SIGKILL);
    EXPECT_EQ(result.status.code, -1);
    EXPECT_EQ(result.out, "before");
}
#else
// Windows has no signals: the action is the script's failure, as any other.
TEST_F(FakeVesk, KillIsAScriptFailureWithoutSignals) {
    auto result = fake("rule k\n  out before\n  kill\n", {"k"});
    EXPECT_EQ(result.status.code, 125);
    EXPECT_EQ(result.out, "before");
    EXPECT_EQ(result.err, "fake_vesk: kill: there are no signals on this platform\n");
}
#endif

#ifdef __linux__
// Whether the process still has a standard input, seen from outside.
bool has_stdin(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/0"); }

// Polls every 10 ms until fd 0 disappears from /proc or the limit passes, then checks once more so
// a close at the very end still counts.
bool stdin_goes_within(process::Child& child, std::chrono::milliseconds limit) {
    auto deadline = process::Clock::now() + limit;
    while (has_stdin(child.id()) && process::Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return !has_stdin(child.id());
}

TEST_F(FakeVesk, CloseStdinClosesItAtOnce) {
    auto closing = process::Child::spawn(background("rule c\n  close-stdin\n  hang\n", {"c"}));
    EXPECT_TRUE(stdin_goes_within(closing, 5000ms));
    // Without close-stdin, the null-device stdin that background() gives must still be open after
    // 500 ms.
    auto keeping = process::Child::spawn(background("rule c\n  sleep 100\n  hang\n", {"c"}));
    EXPECT_FALSE(stdin_goes_within(keeping, 500ms));
}
#endif

#ifdef __linux__
// The limit reaches the one child: its own view of its limits shows it, the
// test's stays as it was.
TEST(OpenFilesLimit, IsSetForThatChildOnly) {
    // The test's own limit is read first so it can be compared once the child has run.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    Invocation cat{"/bin/cat", {"/proc/self/limits"}};
    cat.open_files_limit = 37;
    auto result = run(cat, std::chrono::seconds(30));
    EXPECT_EQ(result.status.code, 0) << result.err;
    // In /proc/self/limits the label "Max open files " is 15 characters long, so the soft limit is
    // the first field after it.
    auto line = result.out.find("Max open files ");
    ASSERT_NE(line, npos) << result.out;
    std::istringstream fields(result.out.substr(line + 15));
    std::string soft;
    fields >> soft;
    EXPECT_EQ(soft, "37") << result.out;
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    // The soft limit the child ran with must not have been set in the test's own process.
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

// The depth asked for and a file at the bottom, made a second time over
// what is there, by a fake allowed 16 descriptors: one per level would not do.
TEST_F(FakeVesk, DeepTreeNestsTheDirectoriesWithFewDescriptors) {
    // A tree 1500 levels deep made with at most 16 descriptors; each run must exit 0 and print
    // made.
    Invocation call(fake_vesk, {"t"}, environment("rule t\n  deep-tree $SCRATCH/tree 1500\n  out made\n"));
    call.open_files_limit = 16;
    // The second run goes over the tree the first one left, so deep-tree must accept levels that
    // already exist.
    for (int time = 0; time < 2; ++time) {
        auto result = run(call, std::chrono::seconds(30));
        EXPECT_EQ(result.status.code, 0) << result.err;
        EXPECT_EQ(result.out, "made");
    }
    // Walked by descriptor: a path object of 1,500 parts made at each level
    // would take seconds.
    int level = ::open((scratch.path() / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(level, 0);
    int depth = 0;
    // Each level is opened relative to the one above with O_NOFOLLOW, so a symbolic link named d
    // ends the walk; depth counts the d directories passed.
    for (int below; (below = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; ++depth) {
        ::close(level);
        level = below;
    }
    // Zeroed and given at most 15 bytes, so bottom stays NUL-terminated for EXPECT_STREQ.
    char bottom[16] = {};
    int file = ::openat(level, "bottom", O_RDONLY | O_CLOEXEC);
    ssize_t got = file >= 0 ? ::read(file, bottom, sizeof bottom - 1) : -1;
    if (file >= 0) ::close(file);
    ::close(level);
    EXPECT_EQ(depth, 1500);
    // The file holds exactly the 7 bytes of "bottom\n".
    EXPECT_EQ(got, 7);
    EXPECT_STREQ(bottom, "bottom\n");
}

// The directory shows at the new place, and stays where it was; a mount
// that fails is the script's failure.
TEST_F(FakeVesk, BindMountShowsADirectoryInAnotherPlace) {
    // why_no_bind_mount gives a reason when this machine cannot bind-mount; the test is then
    // skipped, not failed.
    if (auto why = why_no_bind_mount(scratch.path()); !why.empty()) GTEST_SKIP() << why;
    std::filesystem::create_directory(scratch.path() / "outside");
    std::ofstream(scratch.path() / "outside" / "file") << "outside\n";
    auto result = fake("rule m\n  bind-mount $SCRATCH/outside $SCRATCH/home/bound\n", {"m"});
    EXPECT_EQ(result.status.code, 0) << result.err;
    const auto bound = scratch.path() / "home" / "bound";
    // Exactly one mount point appears under the scratch directory, at the target, which the fake
    // made along with home.
    EXPECT_EQ(mount_points_under(scratch.path()), std::vector<std::string>{bound.string()});
    EXPECT_EQ(read_file(bound / "file"), "outside\n");
    // release_mounts_and_flags undoes the mount, after which the target is an empty directory and
    // the source keeps its file.
    release_mounts_and_flags(scratch.path());
    EXPECT_TRUE(mount_points_under(scratch.path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(bound));
    EXPECT_EQ(read_file(scratch.path() / "outside" / "file"), "outside\n");

    auto missing = fake("rule m\n  bind-mount $SCRATCH/never $SCRATCH/home/bound\n  out mounted\n", {"m"});
    // A missing source fails the script with 125, and out mounted never runs.
    EXPECT_EQ(missing.status.code, 125);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("fake_vesk: cannot bind-mount ", 0), 0u) << missing.err;
}

// Not even root deletes the file until the flag is cleared.
TEST_F(FakeVesk, ImmutableKeepsAFileFromBeingDeleted) {
    if (auto why = why_no_immutable_file(scratch.path()); !why.empty()) GTEST_SKIP() << why;
    // The fake makes home/stuck itself; the test never creates it.
    auto result = fake("rule i\n  immutable $SCRATCH/home/stuck\n", {"i"});
    EXPECT_EQ(result.status.code, 0) << result.err;
    const auto stuck = scratch.path() / "home" / "stuck";
    std::error_code error;
    EXPECT_FALSE(std::filesystem::remove(stuck, error));
    // Removal fails with EPERM while the flag is set.
    EXPECT_EQ(error, std::errc::operation_not_permitted) << error.message();
    release_mounts_and_flags(scratch.path());
    EXPECT_TRUE(std::filesystem::remove(stuck));
}
#endif

// One malformed script, text its stderr must contain, and a label that names the test instance.
struct BadScript {
    const char* label;
    const char* script;
    const char* complaint;
};

// Script lines are counted from 1, comments included, as the "# head" row shows; the
// unset-variable row checks only the variable's message.
const BadScript bad_scripts[] = {
    {"unknown_keyword", "rule x\n  shout hi\n", "script line 2: unknown keyword 'shout'"},
    {"action_outside_a_rule", "# head\nout hi\n", "script line 2: 'out' outside a rule"},
    {"action_after_exit", "rule x\n  exit 1\n  out late\n", "script line 3: nothing can follow"},
    {"condition_after_action", "rule x\n  out a\n  if-set HOME\n", "script line 3: conditions come before"},
    {"star_not_last", "rule * x\n", "script line 1: \"*\" may only stand last"},
    {"unknown_escape", "rule x\n  out \\q\n", "script line 2: unknown escape \\q"},
    {"short_hex_escape", "rule x\n  out \\x4\n", "script line 2: \\x needs two hex digits"},
    {"exit_out_of_range", "rule x\n  exit 256\n", "script line 2: exit needs a number from 0 to 255"},
    {"flood_without_stream", "rule x\n  flood 10\n", "script line 2: flood takes a stream"},
    {"stdin_to_a_file", "rule x\n  stdin-to /tmp/f\n", "script line 2: stdin-to takes a stream"},
    {"move_to_nowhere", "rule x\n  move /tmp/f\n", "script line 2: move takes two paths"},
    {"log_after_a_rule", "rule x\nlog /tmp/calls\n", "script line 2: log stands before the first rule"},
    {"bind_mount_to_nowhere", "rule x\n  bind-mount /tmp/d\n", "script line 2: bind-mount takes two paths"},
    {"deep_tree_without_depth", "rule x\n  deep-tree /tmp/d\n", "script line 2: deep-tree takes a path and a depth"},
    {"deep_tree_of_depth_zero", "rule x\n  deep-tree /tmp/d 0\n",
     "script line 2: deep-tree needs a number from 1 to 100000"},
    {"immutable_two_files", "rule x\n  immutable /tmp/a /tmp/b\n", "script line 2: immutable takes exactly one"},
    {"unset_variable_in_a_path", "rule x\n  touch $FAKE_VESK_NO_SUCH_VARIABLE/f\n",
     "variable FAKE_VESK_NO_SUCH_VARIABLE is not set"},
};

class FakeVeskScriptError : public testing::TestWithParam<BadScript> {};

TEST_P(FakeVeskScriptError, EndsTheCallWith125AndSaysWhy) {
    Scratch scratch;
    // Only FAKE_VESK_SCRIPT is set, not SCRATCH, and the single argument x is what the scripts'
    // rules name.
    Invocation call{fake_vesk, {"x"}, {{"FAKE_VESK_SCRIPT", scratch.write("script", GetParam().script)}}};
    auto result = run(call, std::chrono::seconds(30));
    // 125 is the exit code for any script failure, as the move and bind-mount tests also expect.
    EXPECT_EQ(result.status.code, 125);
    // stderr must start with the prefix and contain the complaint anywhere after it.
    EXPECT_EQ(result.err.rfind("fake_vesk: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().complaint), npos) << result.err;
}

// The label becomes the instance name, so labels must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, FakeVeskScriptError, testing::ValuesIn(bad_scripts),
                         [](const testing::TestParamInfo<BadScript>& row) { return row.param.label; });

}  // namespace
