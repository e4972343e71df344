// The process layer, driven with test_child: argument lists, environment
// overrides for one child, standard input, both outputs at once, exit
// statuses, waiting, terminating, time limits, and what a child leaves behind.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/home.h"
#include "process/process.h"
#include "support.h"
#include "test_child_pattern.h"

#ifndef _WIN32
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>
#endif

namespace {

using namespace std::chrono_literals;
using process::Stdio;
using unit::child_command;
using unit::run_to_end;

process::Command quiet_child(std::vector<std::string> args) {
    auto command = child_command(std::move(args));
    command.in = command.out = command.err = Stdio::Null;
    return command;
}

// A child that fills both pipes: reading only one of them would stall it.
TEST(CommunicateTest, CapturesFourMebibytesOnBothStreamsAtOnce) {
    constexpr std::size_t size = 4 << 20;
    auto ran = run_to_end(child_command({"out-err", std::to_string(size)}));
    EXPECT_FALSE(ran.output.timed_out);
    EXPECT_FALSE(ran.output.pipes_left_open);
    EXPECT_EQ(ran.status.code, 0);
    ASSERT_EQ(ran.output.out.size(), size);
    ASSERT_EQ(ran.output.err.size(), size);
    EXPECT_TRUE(ran.output.out == test_child::out_pattern(size)) << "stdout differs from what was written";
    EXPECT_TRUE(ran.output.err == test_child::err_pattern(size)) << "stderr differs from what was written";
}

// No shell stands between: what a shell would split, expand or strip
// arrives as it was given.
TEST(ArgumentsTest, ReachTheChildAsAList) {
    const std::vector<std::string> args = {"",        "two words", "quote\"d",  "back\\slash", "trailing\\",
                                           "*",       "$HOME",     "a;b|c&d",   "'single'",    "line\nfeed",
                                           "tab\tin", "\xC3\xA9t\xC3\xA9", " lead", "%PATH%"};
    std::vector<std::string> command_args{"args"};
    command_args.insert(command_args.end(), args.begin(), args.end());
    auto ran = run_to_end(child_command(command_args));
    ASSERT_EQ(ran.status.code, 0) << ran.output.err;

    std::vector<std::string> received;
    std::string_view rest = ran.output.out;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        ASSERT_NE(end, std::string_view::npos) << "output not NUL-terminated";
        received.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    EXPECT_EQ(received, args);
}

struct InputRow {
    std::size_t size;
};

// Names the row in test listings instead of a dump of its bytes.
void PrintTo(const InputRow& row, std::ostream* out) { *out << row.size; }

class StdinTest : public testing::TestWithParam<InputRow> {};

// Every byte given arrives, then end of input; no bytes means end of input
// at once (the write end is closed, the child does not wait for more).
TEST_P(StdinTest, ChildReadsTheGivenBytesThenEndOfInput) {
    std::string input(GetParam().size, 'x');
    auto ran = run_to_end(child_command({"read-stdin"}), input);
    ASSERT_FALSE(ran.output.timed_out) << "the child kept waiting for input";
    EXPECT_EQ(ran.status.code, 0);
    EXPECT_EQ(ran.output.out.substr(0, ran.output.out.find(' ')), std::to_string(input.size()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StdinTest, testing::Values(InputRow{0}, InputRow{5}, InputRow{3 << 20}),
                         [](const auto& row) { return "Bytes" + std::to_string(row.param.size); });

// This test program is started again with its standard input on a pipe that
// stays open and empty (see unit_main.cpp). Children started there without
// input must still read end of input at once; a child that inherits that
// input must not (the control that shows the pipe really stays open).
TEST(StdinTest, ChildWithoutInputSeesEndWhileOwnInputStaysOpen) {
    process::Command probe;
    probe.program = unit::self_path();
    probe.args = {"--stdin-probe"};
    probe.in = Stdio::Pipe;  // kept open and unwritten while the probe runs
    probe.out = Stdio::Pipe;
    probe.err = Stdio::Inherit;
    auto child = process::Child::spawn(probe);
    auto pipe = child.take_stdout();

    std::string report;
    std::thread reader([&] {
        char buffer[4096];
        for (std::size_t n; (n = pipe.read(buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    });
    auto status = child.wait_until(unit::hang_deadline());
    if (!status) child.terminate();  // ends the reader too: the probe held the pipe's only write end
    reader.join();
    ASSERT_TRUE(status.has_value()) << "the probe did not end; it reported so far:\n" << report;
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(report, "pipe: 0\nvesk_command: 0\ninherit: blocked\n");
}

struct EnvRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> remove;
    const char* query;
    std::string expected;  // "<parent PATH>" stands for the test's own PATH
};

void PrintTo(const EnvRow& row, std::ostream* out) { *out << row.name; }

class EnvironmentTest : public testing::TestWithParam<EnvRow> {};

TEST_P(EnvironmentTest, OverridesApplyToThatChildOnly) {
    const auto parent_path = unit::own_variable("PATH");
    ASSERT_TRUE(parent_path.has_value()) << "the test needs PATH set in its own environment";
    const std::string path_before = *parent_path;
    ASSERT_EQ(unit::own_variable("NV_UNIT_VALUE"), std::nullopt);

    const EnvRow& row = GetParam();
    auto command = child_command({"env", row.query});
    command.env_set = row.set;
    command.env_remove = row.remove;
    auto ran = run_to_end(command);
    std::string expected = row.expected == "<parent PATH>" ? "set:" + path_before : row.expected;
    EXPECT_EQ(ran.output.out, expected);

    // The test's own environment is as it was.
    EXPECT_EQ(unit::own_variable("PATH"), path_before);
    EXPECT_EQ(unit::own_variable("NV_UNIT_VALUE"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EnvironmentTest,
    testing::Values(
        EnvRow{"Inherited", {}, {}, "PATH", "<parent PATH>"},
        EnvRow{"Removed", {}, {"PATH"}, "PATH", "unset"},
        EnvRow{"Overridden", {{"PATH", "/nowhere"}}, {}, "PATH", "set:/nowhere"},
        EnvRow{"Added", {{"NV_UNIT_VALUE", "forty two"}}, {}, "NV_UNIT_VALUE", "set:forty two"},
        EnvRow{"AddedEmpty", {{"NV_UNIT_VALUE", ""}}, {}, "NV_UNIT_VALUE", "set:"},
        EnvRow{"SetThenRemoved", {{"NV_UNIT_VALUE", "x"}}, {"NV_UNIT_VALUE"}, "NV_UNIT_VALUE", "unset"}),
    [](const auto& row) { return std::string(row.param.name); });

class ExitCodeTest : public testing::TestWithParam<int> {};

TEST_P(ExitCodeTest, CodeAndDescription) {
    int code = GetParam();
    auto child = process::Child::spawn(quiet_child({"exit", std::to_string(code)}));
    auto status = child.wait_until(unit::hang_deadline());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, code);
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->success(), code == 0);
    EXPECT_EQ(status->describe(), "exit status: " + std::to_string(code));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest, testing::Values(0, 1, 3, 101, 255));

TEST(TryWaitTest, NothingWhileRunningThenTheStatusEveryTime) {
    auto sleeping = process::Child::spawn(quiet_child({"sleep", unit::sleep_forever}));
    EXPECT_FALSE(sleeping.try_wait().has_value());

    auto ending = process::Child::spawn(quiet_child({"exit", "7"}));
    ASSERT_TRUE(ending.wait_until(unit::hang_deadline()).has_value());
    for (int i = 0; i < 2; ++i) {  // the child is not collected: asking again gives the same
        auto status = ending.try_wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 7);
    }
    EXPECT_EQ(ending.wait().code, 7);
    EXPECT_FALSE(sleeping.try_wait().has_value());
}

TEST(TerminateTest, EndsASleepingChild) {
    auto child = process::Child::spawn(quiet_child({"sleep", unit::sleep_forever}));
    child.terminate();
    auto status = child.wait_until(unit::hang_deadline());
    ASSERT_TRUE(status.has_value()) << "the child still runs after terminate";
    EXPECT_FALSE(status->success());
    child.terminate();  // an ended child: no error
}

// Windows ends no process by a signal: its statuses are exit codes alone.
#ifndef _WIN32
struct SignalRow {
    const char* name;
    std::vector<std::string> args;  // empty: a sleeping child that the test terminates
    int signal;
    std::string describe;
};

void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

class SignalTest : public testing::TestWithParam<SignalRow> {};

TEST_P(SignalTest, EndedBySignalHasNoExitCode) {
    const SignalRow& row = GetParam();
    auto child = process::Child::spawn(
        quiet_child(row.args.empty() ? std::vector<std::string>{"sleep", unit::sleep_forever} : row.args));
    if (row.args.empty()) child.terminate();
    auto status = child.wait_until(unit::hang_deadline());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, -1);
    EXPECT_EQ(status->signal, row.signal);
    EXPECT_FALSE(status->success());
    EXPECT_EQ(status->describe(), row.describe);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    testing::Values(SignalRow{"Terminated", {}, SIGKILL, "signal: 9 (SIGKILL)"},
                    SignalRow{"RaisedTerm", {"raise", "15"}, SIGTERM, "signal: 15 (SIGTERM)"},
                    SignalRow{"RaisedAbort", {"raise", "6"}, SIGABRT, "signal: 6 (SIGABRT)"}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

struct MissingRow {
    const char* name;
    std::string program;
    int code;                        // the system's error code (POSIX)
    std::vector<int> windows_codes;  // the codes Windows may give (winerror.h)
};

void PrintTo(const MissingRow& row, std::ostream* out) { *out << row.name; }

class SpawnFailureTest : public testing::TestWithParam<MissingRow> {};

TEST_P(SpawnFailureTest, ThrowsErrorWithTheSystemsMessage) {
    auto command = quiet_child({});
    command.program = GetParam().program;
    try {
        auto child = process::Child::spawn(command);
        FAIL() << "spawn of " << command.program << " did not throw";
    } catch (const process::Error& error) {
#ifndef _WIN32
        EXPECT_EQ(error.code(), GetParam().code);
        std::string message = std::generic_category().message(GetParam().code);
#else
        const auto& codes = GetParam().windows_codes;
        EXPECT_NE(std::find(codes.begin(), codes.end(), error.code()), codes.end())
            << "code " << error.code() << ": " << error.what();
        std::string message = unit::system_message(error.code());
        ASSERT_FALSE(message.empty()) << "the system has no message for " << error.code();
#endif
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
            << "message: " << error.what() << "\nlacks: " << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SpawnFailureTest,
    // ERROR_FILE_NOT_FOUND 2, ERROR_PATH_NOT_FOUND 3; ERROR_ACCESS_DENIED 5
    // (Wine gives ERROR_INVALID_HANDLE 6 for a directory).
    testing::Values(
        MissingRow{"NoSuchFile", "/nonexistent-native-vesk-dir/no-such-program", ENOENT, {2, 3}},
        MissingRow{"Directory", fixture::utf8_path(std::filesystem::temp_directory_path()), EACCES, {5, 6}}),
    [](const auto& row) { return std::string(row.param.name); });

// The child ends without reading: the writes fail (on POSIX with EPIPE, not
// SIGPIPE, which would end this test program), and that is no error.
TEST(CommunicateTest, LargeInputForAChildThatExitsAtOnceIsNoError) {
    auto command = child_command({"exit", "0"});
    std::string input(16 << 20, 'z');
    auto child = process::Child::spawn(command);
    process::Output output;
    ASSERT_NO_THROW(output = child.communicate(input, unit::hang_deadline()));
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(child.wait().code, 0);
}

TEST(CommunicateTest, DeadlineTerminatesAChildThatSleepsPastIt) {
    auto child = process::Child::spawn(child_command({"sleep", unit::sleep_forever}));
    auto output = child.communicate({}, process::Clock::now() + 200ms);
    EXPECT_TRUE(output.timed_out);
    EXPECT_FALSE(output.pipes_left_open);
    auto status = child.wait_until(unit::hang_deadline());
    ASSERT_TRUE(status.has_value()) << "the child still runs after its deadline";
    EXPECT_FALSE(status->success());
}

#ifdef __linux__
// A descriptor this process opened without close-on-exec (as other code of
// a process may) still does not reach the child: it has its three streams.
TEST(SpawnTest, ChildHoldsOnlyItsThreeStreams) {
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
    ASSERT_GE(leaked, 3);
    auto ran = run_to_end(child_command({"fds"}));
    ::close(leaked);
    EXPECT_EQ(ran.status.code, 0) << ran.output.err;
    EXPECT_EQ(ran.output.out, "0 1 2");
}
#endif

#ifndef _WIN32
// A child that moved into this process's group is out of reach of its own
// group: terminate() still ends the child itself.
TEST(TerminateTest, EndsAChildThatLeftItsGroup) {
    auto command = child_command({"leave-group", unit::sleep_forever});
    command.err = process::Stdio::Null;
    auto child = process::Child::spawn(command);
    auto out = child.take_stdout();
    std::string said;
    char buffer[16];
    while (said.find('\n') == std::string::npos) {
        std::size_t n = out.read(buffer, sizeof buffer);
        if (n == 0) break;
        said.append(buffer, n);
    }
    ASSERT_EQ(said, "left\n");
    ASSERT_EQ(::getpgid(static_cast<pid_t>(child.id())), ::getpgrp());
    child.terminate();
    auto status = child.wait_until(unit::hang_deadline());
    ASSERT_TRUE(status.has_value()) << "the child still runs after terminate";
    EXPECT_EQ(status->signal, SIGKILL);
}
#endif

TEST(ChildTest, DestroyingAChildEndsAndCollectsIt) {
#ifndef _WIN32
    long id = 0;
    {
        auto child = process::Child::spawn(quiet_child({"sleep", unit::sleep_forever}));
        id = child.id();
        ASSERT_EQ(::kill(static_cast<pid_t>(id), 0), 0);
    }
    // Collected by the destructor: not even a zombie is left.
    EXPECT_EQ(::kill(static_cast<pid_t>(id), 0), -1);
    EXPECT_EQ(errno, ESRCH);
#else
    std::unique_ptr<unit::WatchedProcess> watched;  // opened while it runs
    {
        auto child = process::Child::spawn(quiet_child({"sleep", unit::sleep_forever}));
        watched = std::make_unique<unit::WatchedProcess>(child.id());
        ASSERT_TRUE(watched->valid()) << "cannot open process " << child.id();
        ASSERT_TRUE(watched->running());
    }
    // Ended, and waited for, by the destructor: it is over when that returns.
    bool ended = !watched->running();
    if (!ended) watched->kill();
    EXPECT_TRUE(ended) << "the child still ran after its Child was destroyed";
#endif
}

// The child ends at once, but its own child keeps both output pipes open:
// communicate gives up on them after the grace period, and the grandchild
// ends with the Child object (its process group; on Windows its job).
TEST(CommunicateTest, GrandchildHoldingTheOutputEndsWithTheChild) {
    long grandchild = 0;
#ifdef _WIN32
    std::unique_ptr<unit::WatchedProcess> watched;  // opened while it runs, so that its id stays its own
#endif
    {
        auto child = process::Child::spawn(child_command({"grandchild", unit::sleep_forever}));
        auto output = child.communicate({}, unit::hang_deadline(), 200ms);
        EXPECT_FALSE(output.timed_out);
        EXPECT_TRUE(output.pipes_left_open);
        ASSERT_FALSE(output.out.empty());
        EXPECT_EQ(output.out.back(), '\n');
        grandchild = std::stol(output.out);
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(child.wait().code, 0);
#ifndef _WIN32
        EXPECT_EQ(::kill(static_cast<pid_t>(grandchild), 0), 0) << "the grandchild should still run here";
#else
        watched = std::make_unique<unit::WatchedProcess>(grandchild);
        ASSERT_TRUE(watched->valid()) << "cannot open grandchild " << grandchild;
        EXPECT_TRUE(watched->running()) << "the grandchild should still run here";
#endif
    }
#ifndef _WIN32
    bool gone = unit::process_gone(grandchild);
    if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
#else
    bool gone = watched->gone();
    if (!gone) watched->kill();
#endif
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " outlived its Child";
}

TEST(PrivateDirectoryTest, NewUniqueAndOwnerOnly) {
    const auto parent = std::filesystem::temp_directory_path();
    auto first = process::make_private_directory(fixture::utf8_path(parent), "nv-unit-");
    auto second = process::make_private_directory(fixture::utf8_path(parent), "nv-unit-");
    EXPECT_NE(first, second);
    for (const auto& made : {first, second}) {
        const auto path = fixture::path_from_utf8(made);
        EXPECT_TRUE(unit::same_directory(path.parent_path(), parent)) << made;
        EXPECT_EQ(path.filename().string().rfind("nv-unit-", 0), 0u) << made;
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
#else
        EXPECT_TRUE(std::filesystem::is_directory(path)) << made;
        EXPECT_TRUE(unit::owner_only(path)) << made;
#endif
        std::filesystem::remove(path);
    }
}

#ifdef __linux__
// ---- removal of a directory tree ----

class RemovalTest : public testing::Test {
protected:
    void SetUp() override {
        base_ = process::make_private_directory(fixture::utf8_path(std::filesystem::temp_directory_path()), "nv-rm-");
        home_ = base_ + "/home";
        outside_ = base_ + "/outside";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(outside_);
        std::ofstream(outside_ + "/precious") << "keep me";
    }
    void TearDown() override {
        for (const auto& mount : mounted_) ::umount2(mount.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    bool outside_intact() const { return std::filesystem::exists(outside_ + "/precious"); }

    std::string base_, home_, outside_;
    std::vector<std::string> mounted_;
};

// Links to outside (to a file, to a directory, a loop) are removed, never
// followed.
TEST_F(RemovalTest, RemovesLinksWithoutFollowingThem) {
    std::filesystem::create_directories(home_ + "/a/b");
    std::filesystem::create_directory_symlink(outside_, home_ + "/a/to-outside");
    std::filesystem::create_symlink(outside_ + "/precious", home_ + "/a/b/to-file");
    std::filesystem::create_directory_symlink(home_, home_ + "/a/b/loop");
    auto removal = process::remove_directory_tree(home_);
    EXPECT_TRUE(removal.removed) << removal.error;
    EXPECT_TRUE(removal.kept_mounts.empty());
    EXPECT_FALSE(std::filesystem::exists(home_));
    EXPECT_TRUE(outside_intact());
}

// 1,500 levels under a limit of 32 descriptors: depth costs none.
TEST_F(RemovalTest, AnyDepthWithFewDescriptors) {
    int level = ::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(level, 0);
    for (int depth = 0; depth < 1500; ++depth) {
        ASSERT_EQ(::mkdirat(level, "d", 0700), 0) << depth;
        int fd = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        ASSERT_GE(fd, 0) << depth;
        level = fd;
        if (depth % 100 == 0) ::close(::openat(level, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    ::close(level);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit lowered = before;
    lowered.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto removal = process::remove_directory_tree(home_);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(removal.removed) << removal.error;
    EXPECT_FALSE(std::filesystem::exists(home_));
}

// A directory mounted inside is another file system: left in place with the
// directories that lead to it, named, nothing in it removed; all else goes.
TEST_F(RemovalTest, NeverEntersAnotherFileSystem) {
    std::filesystem::create_directories(home_ + "/x/bound");
    std::ofstream(home_ + "/x/removable") << "gone";
    std::filesystem::create_directories(home_ + "/y/z");
    if (::mount(outside_.c_str(), (home_ + "/x/bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    mounted_.push_back(home_ + "/x/bound");
    auto removal = process::remove_directory_tree(home_);
    EXPECT_FALSE(removal.removed);
    EXPECT_EQ(removal.kept_mounts, std::vector<std::string>{home_ + "/x/bound"});
    EXPECT_TRUE(outside_intact());
    EXPECT_TRUE(std::filesystem::exists(home_ + "/x/bound/precious"));
    EXPECT_FALSE(std::filesystem::exists(home_ + "/x/removable"));
    EXPECT_FALSE(std::filesystem::exists(home_ + "/y"));
}
#endif

}  // namespace
