// The suite when vesk misbehaves as a process: it never ends, sleeps past the
// time limit, leaves a background process holding its outputs, floods a
// stream, dies by a signal, closes its input; and the suite interrupted by
// SIGINT or SIGTERM. Each run must end in bounded time with the expected
// report, and afterwards no process it started may be alive or unreaped and
// no isolated home may be left in its temp directory.
//
// How the tests see the processes (Linux: through /proc):
// - every fake call appends "fake PID HOME" to a file, and each `linger`
//   "linger PID HOME" (the fake's $FAKE_VESK_PID, $FAKE_VESK_LINGER_PID);
// - the suite runs with a variable whose value is unique to the test, which
//   every process it starts inherits, so a scan of /proc finds any process of
//   the run that is still alive, recorded or not;
// - the test process is a child subreaper while the suite runs: a process
//   orphaned in the run is re-parented to it, not to whatever pid 1 is, so a
//   child that the suite left unreaped shows up here as a zombie, and the
//   dead background processes are reaped here.
#include <gtest/gtest.h>

#ifdef __linux__

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "runs.h"

extern char** environ;

using namespace suite_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto npos = std::string::npos;

// Far beyond the suite's limits here, so that a process the suite failed to
// end is still alive when the test looks.
constexpr const char* long_ms = "120000";
// What the suite may take at most; a hang never ends.
constexpr auto suite_bound = std::chrono::seconds(60);
// How long a process that was sent SIGKILL may take to be seen dead.
constexpr auto settle = 5s;

// ---- processes, seen through /proc ----

struct ProcessInfo {
    char state = '?';  // 'Z' for a zombie
    long ppid = 0;
    long pgrp = 0;
};

std::optional<ProcessInfo> process_info(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    auto name_end = text.rfind(')');  // the command name may hold blanks and parentheses
    if (name_end == npos) return std::nullopt;
    std::istringstream rest(text.substr(name_end + 1));
    ProcessInfo info;
    if (!(rest >> info.state >> info.ppid >> info.pgrp)) return std::nullopt;
    return info;
}

// Whether the process's environment holds this NAME=VALUE entry. A zombie's
// environment is empty.
bool environment_has(long pid, const std::string& entry) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string item; std::getline(file, item, '\0');)
        if (item == entry) return true;
    return false;
}

// The ids of every process /proc shows now.
std::vector<long> all_processes() {
    std::vector<long> pids;
    std::error_code error;
    for (const auto& dir : fs::directory_iterator("/proc", error)) {
        const std::string name = dir.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != npos) continue;
        pids.push_back(std::stol(name));
    }
    return pids;
}

// The live processes, other than this one, whose environment holds `entry`.
std::vector<long> live_processes_with(const std::string& entry) {
    std::vector<long> found;
    for (long pid : all_processes())
        if (pid != ::getpid() && environment_has(pid, entry)) found.push_back(pid);
    return found;
}

// Children of this process that have ended and wait to be reaped.
std::vector<long> own_zombies() {
    std::vector<long> found;
    for (long pid : all_processes()) {
        auto info = process_info(pid);
        if (info && info->ppid == ::getpid() && info->state == 'Z') found.push_back(pid);
    }
    return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string joined(const std::vector<long>& pids) {
    std::string text;
    for (long pid : pids) {
        auto info = process_info(pid);
        text += (text.empty() ? "" : ", ") + std::to_string(pid) + " (state " +
                (info ? std::string(1, info->state) : std::string("gone")) + ")";
    }
    return text;
}

// ---- what the fakes record ----

// One line a fake call appends: "fake PID HOME" or "linger PID HOME".
constexpr const char* record_call = "  append $MARKS/pids fake $FAKE_VESK_PID $HOME\\n\n";

// A rule: its words, the recording of the call, then the body.
std::string rule(const std::string& words, const std::string& body) {
    return "rule " + words + "\n" + record_call + body;
}

// Leaves a background process holding both outputs, and records it.
std::string linger() {
    return std::string("  linger ") + long_ms + "\n  append $MARKS/pids linger $FAKE_VESK_LINGER_PID $HOME\\n\n";
}

// Leaves a background process that escapes the fake's process group
// ("setsid" or "group", "pipes" or "closed"; with a path it keeps writing
// there), and records it as a lingerer.
std::string escape(const std::string& how, const std::string& path = {}) {
    return "  escape " + how + " " + long_ms + (path.empty() ? "" : " " + path) +
           "\n  append $MARKS/pids linger $FAKE_VESK_LINGER_PID $HOME\\n\n";
}

// The warning for a run that left `count` processes behind.
std::string leak(const std::string& case_name, const std::string& shown, int count = 1) {
    return case_name + ": " + shown + " left " + std::to_string(count) + (count == 1 ? " process" : " processes") +
           " running after it ended; the suite ended what was left when the case ended";
}

std::string limit_message(const std::string& words, int seconds) {
    return "failed to run vesk " + words + ": `vesk " + words + "` did not end within " + std::to_string(seconds) +
           " s (the --timeout limit) and was terminated";
}

// A scripted poll sets its perch up through the bundled vesk, and the call
// that needs the perch waits for that: the case's own pause before it is no
// promise on a loaded machine.
std::string set_up(const std::string& id) { return "  call setup " + id + "\n  touch $QBX_HOME/set-up\n"; }
std::string once_set_up(const std::string& words) {
    return rule(words, "  wait-for $QBX_HOME/set-up\n  delegate\n");
}

// Every call no row rule takes is recorded too, and goes to the bundled vesk.
std::string script_of(const std::string& rules) { return rules + rule("*", "  delegate\n"); }

struct Records {
    std::vector<long> fakes;
    std::vector<long> lingerers;
    std::set<std::string> homes;
};

Records read_records(const fs::path& file) {
    Records records;
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        long pid = 0;
        words >> kind >> pid;
        std::string home;
        std::getline(words >> std::ws, home);
        (kind == "linger" ? records.lingerers : records.fakes).push_back(pid);
        records.homes.insert(home);
    }
    return records;
}

std::vector<std::string> split_options(const std::string& options) {
    std::istringstream words(options);
    std::vector<std::string> split;
    for (std::string word; words >> word;) split.push_back(word);
    return split;
}

// ---- the frame of every test here ----

class Reliability : public testing::Test {
protected:
    void SetUp() override {
        ::prctl(PR_GET_CHILD_SUBREAPER, &was_subreaper_);
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
        fs::create_directory(tmp_);
        fs::create_directory(marks_);
    }

    // Whatever a failed test left is ended and reaped here, never later.
    void TearDown() override {
        for (long pid : live_processes_with(run_entry())) ::kill(pid, SIGKILL);
        eventually([&] { return live_processes_with(run_entry()).empty(); }, settle);
        reap_own_zombies();
        ::prctl(PR_SET_CHILD_SUBREAPER, was_subreaper_);
    }

    // The environment of the suite: the script, its own temp directory, the
    // fakes' mark directory and the run's unique variable.
    Invocation::Environment suite_environment(const std::string& script) {
        return {{"FAKE_VESK_SCRIPT", scratch_.write("script", script)},
                {"TMPDIR", tmp_.string()},
                {"MARKS", marks_.string()},
                {run_variable, scratch_.path().string()}};
    }

    std::string run_entry() const { return std::string(run_variable) + "=" + scratch_.path().string(); }

    // Only while no process::Child of the test is alive: a Child reaps its
    // own process when it goes, and its id must stay taken until then.
    void reap_own_zombies() {
        for (long pid : own_zombies()) ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    }

    // After the suite has ended: every fake it started was reaped, every
    // background process they left is dead, no process of the run is alive,
    // and every home the fakes saw was in the suite's temp directory and is
    // gone, as is every other home.
    void expect_nothing_left(std::size_t min_fakes, std::size_t lingerers) {
        Records records = read_records(marks_ / "pids");
        EXPECT_GE(records.fakes.size(), min_fakes) << "too few vesk calls were recorded";
        EXPECT_EQ(records.lingerers.size(), lingerers) << "background processes recorded";

        // A child of the suite that it left unreaped was re-parented here.
        for (long pid : records.fakes) {
            auto info = process_info(pid);
            bool ours = info && (info->ppid == ::getpid() || environment_has(pid, run_entry()));
            EXPECT_FALSE(ours) << "vesk process " << pid << " outlived the suite (state " << info->state
                               << ", parent " << info->ppid << ")";
        }
        // A background process cannot be reaped by the suite (it is not the
        // parent), but it must be dead: gone or a zombie.
        for (long pid : records.lingerers) {
            bool dead = eventually(
                [&] {
                    auto info = process_info(pid);
                    return !info || info->state == 'Z' || !environment_has(pid, run_entry());
                },
                settle);
            EXPECT_TRUE(dead) << "background process " << pid << " is still running";
        }
        bool none_alive = eventually([&] { return live_processes_with(run_entry()).empty(); }, settle);
        EXPECT_TRUE(none_alive) << "processes of the run still alive: " << joined(live_processes_with(run_entry()));
        reap_own_zombies();

        EXPECT_FALSE(records.homes.empty()) << "no call recorded its home";
        for (const auto& home : records.homes) {
            EXPECT_EQ(fs::path(home).parent_path(), tmp_) << "a home outside the suite's TMPDIR: " << home;
            EXPECT_FALSE(fs::exists(home)) << "home left behind: " << home;
        }
        expect_temp_directory_empty();
    }

    void expect_temp_directory_empty() {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(tmp_)) left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left in the suite's TMPDIR: " << testing::PrintToString(left);
    }

    static constexpr const char* run_variable = "NATIVE_VESK_RELIABILITY_RUN";
    int was_subreaper_ = 0;
    Scratch scratch_;
    fs::path tmp_ = scratch_.path() / "tmp";
    fs::path marks_ = scratch_.path() / "marks";
};

// ---- the fake's records themselves ----

// The ids the checks rest on: the fake's own, and its lingering helper's,
// which is a child of the fake in the fake's process group.
TEST_F(Reliability, TheFakeRecordsItsOwnIdAndItsLingeringHelper) {
    process::Command command;
    command.program = fake_vesk;
    command.args = {"x"};
    std::string script = "rule x\n" + std::string(record_call) + linger() + "  touch $MARKS/ready\n  hang\n";
    command.env_set = {{"FAKE_VESK_SCRIPT", scratch_.write("script", script)},
                       {"MARKS", marks_.string()},
                       {"HOME", tmp_.string()}};
    command.in = process::Stdio::Null;
    command.out = command.err = process::Stdio::Pipe;
    auto child = process::Child::spawn(command);
    ASSERT_TRUE(eventually([&] { return fs::exists(marks_ / "ready"); }, 30s));

    Records records = read_records(marks_ / "pids");
    ASSERT_EQ(records.fakes, std::vector<long>{child.id()});
    ASSERT_EQ(records.lingerers.size(), 1u);
    EXPECT_EQ(records.homes, std::set<std::string>{tmp_.string()});
    long helper = records.lingerers.front();
    auto info = process_info(helper);
    ASSERT_TRUE(info);
    EXPECT_NE(info->state, 'Z');
    EXPECT_EQ(info->ppid, child.id());
    EXPECT_EQ(info->pgrp, child.id()) << "the helper is in the fake's process group";

    child.terminate();  // the group: the helper goes too
    EXPECT_TRUE(eventually(
        [&] {
            auto now = process_info(helper);
            return !now || now->state == 'Z';
        },
        settle));

    // Before any linger the helper's id is not known: an error, not a guess.
    std::string early_script = "rule x\n  append $MARKS/early $FAKE_VESK_LINGER_PID\n";
    Invocation early{fake_vesk, {"x"},
                     {{"FAKE_VESK_SCRIPT", scratch_.write("early", early_script)}, {"MARKS", marks_.string()}}};
    auto result = run(early, std::chrono::seconds(30));
    EXPECT_EQ(result.status.code, 125);
    EXPECT_NE(result.err.find("variable FAKE_VESK_LINGER_PID is not set"), npos) << result.err;
}

// ---- misbehaving vesk processes: one row each ----

// What a vesk can put in its home that the suite must leave there: another
// file system mounted in it, a file no one may delete. The home stays,
// holding only the way to it (`name`, in the home); the test takes it down.
struct Kept {
    enum Kind { Nothing, Mount, ImmutableFile } kind = Nothing;
    const char* name = "";
};

struct Row {
    const char* label;
    const char* case_name;
    std::string rules;
    const char* options;  // more arguments for the suite, split at blanks
    int exit_code;        // the suite's: 101 when the case must fail, 0 when it must pass
    std::string message;  // the case's whole failure message; empty when it must pass
    std::string note{};   // text the case's notes must hold (empty: not checked)
    std::size_t lingerers = 0;
    std::string warning{};  // the one line under "warnings:" (HOME_DIR: the case's home); empty: no warnings
    // Changes to the suite's environment: TMP_DIR stands for its temp dir,
    // OUTSIDE_DIR for a directory of the test's outside the homes.
    Invocation::Environment env{};
    Kept kept{};
};

const std::string left_open = "\n      (it ended, but something it started kept its output open)\n";
constexpr std::size_t flood_bytes = 64u << 20;

const Row rows[] = {
    // ---- time limit: captured runs ----
    {"captured_run_never_ends", "native_list_empty", rule("list", "  hang\n"), "--timeout 1", 101,
     "failed to run vesk list: `vesk list` did not end within 1 s (the --timeout limit) and was terminated",
     "what the case did:\n    `vesk list` did not end within 1 s (the --timeout limit) and was terminated\n"},
    {"captured_run_never_ends_and_leaves_a_holder", "native_stop_nonexistent",
     rule("stop nosuchid", linger() + "  hang\n"), "--timeout 1", 101,
     "failed to run vesk stop nosuchid: `vesk stop nosuchid` did not end within 1 s (the --timeout limit) and was "
     "terminated",
     {}, 1},
    {"captured_run_sleeps_past_the_limit", "native_stop_all",
     rule("stop --all", std::string("  sleep ") + long_ms + "\n  err STOPPED:all\\n\n"), "--timeout 1", 101,
     "failed to run vesk stop --all: `vesk stop --all` did not end within 1 s (the --timeout limit) and was "
     "terminated"},
    {"fractional_limit_is_shown_as_given", "native_setup", rule("setup testid", "  hang\n"), "--timeout 1.5", 101,
     "failed to run vesk setup testid: `vesk setup testid` did not end within 1.5 s (the --timeout limit) and was "
     "terminated"},

    // ---- time limit: a background poll's wait and collect ----
    {"poll_sleeps_past_the_limit", "native_poll_and_deliver",
     rule("poll p2ptest --setup --once", set_up("p2ptest") + "  sleep " + long_ms + "\n") +
         once_set_up("deliver p2ptest sender"),
     "--timeout 2", 101,
     "failed to wait for poll: `vesk poll p2ptest --setup --once` did not end within 2 s (the --timeout limit) and "
     "was terminated"},
    {"spool_poll_sleeps_past_the_limit", "native_spool_fallback",
     rule("poll spooltest --once", std::string("  sleep ") + long_ms + "\n"), "--timeout 2", 101,
     "failed to wait for poll spool: `vesk poll spooltest --once` did not end within 2 s (the --timeout limit) and "
     "was terminated"},
    {"spool_poll_never_ends_and_leaves_a_holder", "native_spool_fallback",
     rule("poll spooltest --once", linger() + "  hang\n"), "--timeout 2", 101,
     "failed to wait for poll spool: `vesk poll spooltest --once` did not end within 2 s (the --timeout limit) and "
     "was terminated",
     {}, 1},

    // ---- the deferred case's own deadline, with the limit off ----
    {"deferred_poll_sleeps_past_its_deadline", "deferred_send_does_not_wake_idle_poll",
     rule("poll parent --setup --once", set_up("parent") + "  sleep " + long_ms + "\n") +
         once_set_up("send parent notifier --deferred"),
     "--timeout 0",
     101, "normal send did not wake poll within 2 s; captured stdout: \"\""},
    {"deferred_poll_never_ends_and_leaves_a_holder", "deferred_send_does_not_wake_idle_poll",
     rule("poll parent --setup --once", set_up("parent") + linger() + "  out waiting\\n\n  hang\n") +
         once_set_up("send parent notifier --deferred"),
     "--timeout 0", 101, "normal send did not wake poll within 2 s; captured stdout: \"waiting\\n\"", {}, 1},

    // ---- a background process holds the outputs after vesk ended ----
    // The limit is far below the holder's life: a run that waited for the
    // holder would fail with the limit's message instead.
    {"captured_run_leaves_a_holder", "native_list_empty",
     rule("list", linger() + "  err No vesks.\\n\n  exit 3\n"), "--timeout 20", 101,
     "assertion `left == right` failed: list empty should exit 0\n  left: 3\n right: 0",
     "`vesk list`: exit code 3, stdout 0 bytes, stderr 10 bytes" + left_open, 1,
     leak("native_list_empty", "`vesk list`")},
    {"captured_run_with_input_leaves_a_holder", "native_deliver",
     rule("deliver recvr senderid", linger() + "  call\n"), "--timeout 20", 0, {}, {}, 1,
     leak("native_deliver", "`vesk deliver recvr senderid`")},
    {"poll_leaves_a_holder", "native_poll_and_deliver",
     rule("poll p2ptest --setup --once", linger() + "  delegate\n"), "--timeout 20", 0, {}, {}, 1,
     leak("native_poll_and_deliver", "`vesk poll p2ptest --setup --once`")},
    {"spool_poll_leaves_a_holder", "native_spool_fallback", rule("poll spooltest --once", linger() + "  delegate\n"),
     "--timeout 20", 0, {}, {}, 1, leak("native_spool_fallback", "`vesk poll spooltest --once`")},
    {"woken_deferred_poll_leaves_a_holder", "deferred_send_does_not_wake_idle_poll",
     rule("poll parent --setup --once", linger() + "  delegate\n"), "--timeout 20", 0, {}, {}, 1,
     leak("deferred_send_does_not_wake_idle_poll", "`vesk poll parent --setup --once`")},

    // ---- a flood on standard error ----
    {"captured_run_floods_64_mib_on_stderr", "native_cleanup_session_empty",
     rule("cleanup-session", "  flood err " + std::to_string(flood_bytes) + "\n  exit 4\n"), "", 101,
     "assertion `left == right` failed: cleanup-session empty should exit 0\n  left: 4\n right: 0",
     "`vesk cleanup-session`: exit code 4, stdout 0 bytes, stderr " + std::to_string(flood_bytes) + " bytes\n"},

    // ---- death by a signal ----
    {"captured_run_dies_by_a_signal", "native_list_empty", rule("list", "  kill\n"), "", 101,
     "assertion `left == right` failed: list empty should exit 0\n  left: -1\n right: 0",
     "`vesk list`: exit code -1, stdout 0 bytes, stderr 0 bytes\n"},
    {"spool_poll_dies_by_a_signal_and_leaves_a_holder", "native_spool_fallback",
     rule("poll spooltest --once", linger() + "  out spooled\\n\n  kill\n"), "", 101,
     "poll should have received the spooled message, got stdout: spooled\n",
     "`vesk poll spooltest --once`: exit code -1, stdout 8 bytes, stderr 0 bytes\n", 1,
     leak("native_spool_fallback", "`vesk poll spooltest --once`")},
    {"deferred_poll_dies_by_a_signal", "deferred_send_does_not_wake_idle_poll",
     rule("poll parent --setup --once", set_up("parent") + "  kill\n") +
         once_set_up("send parent notifier --deferred"),
     "", 101,
     "poll child exited early after deferred send (status: signal: 9 (SIGKILL)); stdout captured: \"\""},

    // ---- standard input closed at once ----
    // The bodies the cases send are a few bytes: the pipe takes them whole
    // before the child closes its end, so the suite's write never fails here
    // (a write that does is covered where the process layer is tested).
    // ---- processes that leave the group the suite started them in ----
    // Into the suite's own group: ending the child's group misses it.
    {"joins_the_suites_group_and_never_ends", "native_list_empty", rule("list", "  join-parent-group\n  hang\n"),
     "--timeout 1", 101, limit_message("list", 1)},
    {"joins_the_suites_group_ignoring_signals_and_never_ends", "native_stop_all",
     rule("stop --all", "  join-parent-group\n  ignore-signals\n  hang\n"), "--timeout 1", 101,
     limit_message("stop --all", 1)},
    // Escaped descendants: a daemon in a session of its own, a grandchild in
    // a group of its own; holding the outputs or not; the run ending by
    // itself or at the time limit. None outlives its case, each is reported.
    {"setsid_daemon_holds_the_outputs", "native_list_empty", rule("list", escape("setsid pipes") + "  delegate\n"),
     "--timeout 20", 0, {}, {}, 1, leak("native_list_empty", "`vesk list`")},
    {"setsid_daemon_keeps_writing_into_the_home", "native_setup",
     rule("setup testid", escape("setsid closed", "$HOME/daemon/alive") + "  delegate\n"), "", 0, {}, {}, 1,
     leak("native_setup", "`vesk setup testid`")},
    {"setsid_daemon_of_a_run_past_the_limit", "native_cleanup_session_empty",
     rule("cleanup-session", escape("setsid closed", "$QBX_HOME/daemon/alive") + "  hang\n"), "--timeout 1", 101,
     limit_message("cleanup-session", 1), {}, 1, leak("native_cleanup_session_empty", "`vesk cleanup-session`")},
    {"grandchild_in_its_own_group_holds_the_outputs", "native_stop_all",
     rule("stop --all", escape("group pipes") + "  delegate\n"), "--timeout 20", 0, {}, {}, 1,
     leak("native_stop_all", "`vesk stop --all`")},
    {"grandchild_in_its_own_group_of_a_run_past_the_limit", "native_stop_nonexistent",
     rule("stop nosuchid", escape("group closed") + "  hang\n"), "--timeout 1", 101,
     limit_message("stop nosuchid", 1), {}, 1, leak("native_stop_nonexistent", "`vesk stop nosuchid`")},
    // A daemon without the home's variables is not found by its home; it is
    // ended when every case has ended, and reported for the whole run.
    {"daemon_that_forgets_its_home", "native_list_empty",
     rule("list", "  forget-home\n" + escape("setsid closed") + "  delegate\n"), "", 0, {}, {}, 1,
     "1 process started by vesk runs outlived their cases (they no longer named the home of their case in their "
     "environment); the suite ended them"},
    {"poll_leaves_a_daemon", "native_spool_fallback",
     rule("poll spooltest --once", escape("setsid closed", "$HOME/daemon/alive") + "  delegate\n"), "", 0, {}, {},
     1, leak("native_spool_fallback", "`vesk poll spooltest --once`")},

    // ---- where homes are made ----
    // A relative TMPDIR is made absolute: a vesk that changes directory
    // still writes into its home, and the homes it records are where the
    // suite made them. An empty TMPDIR counts as unset (TMP is taken).
    {"relative_tmpdir_and_a_vesk_that_changes_directory", "native_list_empty",
     rule("list", "  chdir $MARKS\n  touch $HOME/written\n  mkdir $QBX_HOME\n  delegate\n"), "", 0, {}, {}, 0, {},
     {{"TMPDIR", "RELATIVE_TMP_DIR"}}},
    {"empty_tmpdir_counts_as_unset", "native_setup", rule("setup testid", "  delegate\n"), "", 0, {}, {}, 0, {},
     {{"TMPDIR", ""}, {"TMP", "TMP_DIR"}}},

    // ---- what removal of a home must leave ----
    // A directory of the test's mounted in the home: never entered, so
    // nothing in it goes; the rest of the home goes, and the case passes.
    {"directory_mounted_in_the_home", "native_setup",
     rule("setup testid", "  bind-mount $OUTSIDE $HOME/bound\n  delegate\n"), "", 0, {}, {}, 0,
     "native_setup: HOME_DIR/bound is another file system mounted inside the isolated home; it was left in place, "
     "with the directories that lead to it, and nothing in it was removed",
     {{"OUTSIDE", "OUTSIDE_DIR"}}, {Kept::Mount, "bound"}},
    // A file that not even root may delete: the home cannot go, and says so.
    {"file_that_cannot_be_deleted", "native_list_empty", rule("list", "  immutable $HOME/stuck\n  delegate\n"), "",
     0, {}, {}, 0, "native_list_empty: could not remove the isolated home HOME_DIR: Operation not permitted (os error 1)",
     {},
     {Kept::ImmutableFile, "stuck"}},

    {"captured_run_closes_its_input_at_once", "native_deliver",
     rule("deliver recvr senderid", "  close-stdin\n  sleep 200\n  err SENT:recvr\\n\n  exit 6\n"), "", 101,
     "assertion `left == right` failed: deliver should exit 0\n  left: 6\n right: 0",
     "`vesk deliver recvr senderid`: exit code 6, stdout 0 bytes, stderr 11 bytes\n"},
};

// Failure messages name the row, not its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

class Misbehaving : public Reliability, public testing::WithParamInterface<Row> {
protected:
    // The row's vesk must be able to leave what it leaves; a directory of the
    // test's, outside every home, is what it mounts. Gives why not, or empty.
    std::string prepare(const Kept& kept) {
        if (kept.kind == Kept::Mount) {
            if (auto why = why_no_bind_mount(scratch_.path()); !why.empty()) return why;
            fs::create_directory(outside_);
            std::ofstream(outside_ / "file") << outside_text;
        }
        if (kept.kind == Kept::ImmutableFile) return why_no_immutable_file(tmp_);
        return {};
    }

    // The home holds only what the suite had to leave; the directory mounted
    // there is as it was. Then the test takes the home down.
    void expect_kept_and_take_down(const Kept& kept, const fs::path& home) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(home)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{kept.name}) << "left in the home";
        if (kept.kind == Kept::Mount) {
            EXPECT_EQ(mount_points_under(tmp_), std::vector<std::string>{(home / kept.name).string()});
            EXPECT_EQ(read_file(home / kept.name / "file"), outside_text);
        }
        if (kept.kind == Kept::ImmutableFile) {
            EXPECT_TRUE(fs::is_regular_file(home / kept.name));
        }
        release_mounts_and_flags(home);
        std::error_code error;
        fs::remove_all(home, error);
        EXPECT_FALSE(error) << "cannot remove " << home << ": " << error.message();
        if (kept.kind == Kept::Mount) {
            std::vector<std::string> outside;
            for (const auto& entry : fs::directory_iterator(outside_))
                outside.push_back(entry.path().filename().string());
            EXPECT_EQ(outside, std::vector<std::string>{"file"});
            EXPECT_EQ(read_file(outside_ / "file"), outside_text);
        }
    }

    static constexpr const char* outside_text = "outside every home\n";
    fs::path outside_ = scratch_.path() / "outside";
};

TEST_P(Misbehaving, EndsInBoundedTimeWithItsReportAndLeavesNothing) {
    const Row& row = GetParam();
    if (auto why = prepare(row.kept); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> args = {row.case_name, "--exact", "--logfile", (scratch_.path() / "report.xml").string()};
    for (auto& option : split_options(row.options)) args.push_back(option);
    auto environment = suite_environment(script_of(row.rules));
    for (auto [name, value] : row.env) {
        if (value == "TMP_DIR") value = tmp_.string();
        if (value == "RELATIVE_TMP_DIR") value = fs::relative(tmp_).string();
        if (value == "OUTSIDE_DIR") value = outside_.string();
        std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
        environment.emplace_back(name, value);
    }
    auto result = run({suite_on_fake, args, environment}, suite_bound);

    ASSERT_FALSE(result.timed_out) << "the suite did not end within the bound:\n" << result.out;
    EXPECT_EQ(result.status.code, row.exit_code) << result.out << result.err;
    const std::string name(row.case_name);
    if (row.message.empty()) {
        EXPECT_NE(result.out.find("test " + name + " ... ok\n"), npos) << result.out;
    } else {
        EXPECT_NE(result.out.find("test " + name + " ... FAILED\n"), npos) << result.out;
        EXPECT_NE(failure_section(result.out).find("---- " + name + " ----\n" + row.message + "\n  at "), npos)
            << "expected the whole message:\n" << row.message << "\nreport:\n" << result.out;
    }
    if (!row.note.empty()) {
        EXPECT_NE(failure_section(result.out).find(row.note), npos)
            << "expected in the case's notes:\n" << row.note << "\nreport:\n" << result.out;
    }
    std::string warning = row.warning;
    if (auto at = warning.find("HOME_DIR"); at != npos) {
        auto homes = read_records(marks_ / "pids").homes;
        ASSERT_EQ(homes.size(), 1u) << "the case's home is not known";
        warning.replace(at, 8, *homes.begin());
    }
    if (warning.empty()) {
        EXPECT_EQ(result.out.find("\nwarnings:\n"), npos) << result.out;
    }
    if (!warning.empty()) {
        EXPECT_NE(result.out.find("\nwarnings:\n    " + warning + "\n\n"), npos)
            << "expected the one warning:\n" << warning << "\nreport:\n" << result.out;
        // The JUnit report keeps a case's warning with its case, and the
        // run's own with the run.
        std::string xml = read_file(scratch_.path() / "report.xml");
        // The case's own system-err goes on with what its runs printed.
        std::string kept = "<system-err>" + warning + "&#10;";
        if (warning.starts_with(name + ": ")) {
            auto at = xml.find("<testcase classname=\"native_vesk_on_fake\" name=\"" + name + "\"");
            ASSERT_NE(at, npos) << xml;
            EXPECT_NE(xml.substr(at, xml.find("</testcase>", at) - at).find(kept), npos) << xml;
        } else {
            EXPECT_NE(xml.find("    " + kept + "</system-err>\n  </testsuite>"), npos) << xml;
        }
    }
    if (row.kept.kind != Kept::Nothing) {
        auto homes = read_records(marks_ / "pids").homes;
        ASSERT_EQ(homes.size(), 1u);
        expect_kept_and_take_down(row.kept, *homes.begin());
    }
    expect_nothing_left(1, row.lingerers);
    // Nothing was written outside the homes: the marks hold only the records.
    std::vector<std::string> marks;
    for (const auto& entry : fs::directory_iterator(marks_)) marks.push_back(entry.path().filename().string());
    EXPECT_EQ(marks, std::vector<std::string>{"pids"}) << "written outside the homes";
}

INSTANTIATE_TEST_SUITE_P(Table, Misbehaving, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.label); });

// ---- start failures leave no home either ----

// The program is missing: every case stops at its first run; the homes made
// before it were in the suite's TMPDIR and are gone.
TEST_F(Reliability, MissingProgramLeavesNoHome) {
    auto result = run({suite_on_missing_vesk, {}, suite_environment("")}, suite_bound);
    ASSERT_FALSE(result.timed_out) << result.out;
    EXPECT_EQ(result.status.code, 101) << result.out << result.err;
    EXPECT_NE(result.out.find("test result: FAILED. 0 passed; 22 failed;"), npos) << result.out;
    EXPECT_EQ(failure_section(result.out).find("cannot create the isolated home"), npos) << result.out;
    EXPECT_EQ(result.out.find("\nwarnings:\n"), npos) << result.out;
    expect_temp_directory_empty();

    // The control: the same run with a TMPDIR that is no directory stops each
    // case before its first run, so the homes above were made in TMPDIR.
    auto env = suite_environment("");
    for (auto& [name, value] : env)
        if (name == "TMPDIR") value = scratch_.write("not-a-directory", "");
    auto control = run({suite_on_missing_vesk, {"native_list_empty", "--exact"}, env}, suite_bound);
    EXPECT_EQ(control.status.code, 101) << control.out;
    EXPECT_NE(failure_section(control.out).find("---- native_list_empty ----\ncannot create the isolated home: "),
              npos)
        << control.out;
}

// ---- deep homes, every case at once, few descriptors ----

// Every case at once (one worker each), the suite allowed 256 descriptors,
// and each setup and list leaving a tree 1,500 directories deep in its
// home: removal holds a fixed number of descriptors at any depth, so every
// case passes, nothing is warned and no home is left. A descriptor per
// level would need more than the whole limit for any one of these homes.
TEST_F(Reliability, DeepHomesAreRemovedWithFewDescriptorsWhileEveryCaseRuns) {
    const std::string deep = "  deep-tree $HOME/deep 1500\n  append $MARKS/deep $HOME\\n\n  delegate\n";
    Invocation suite{suite_on_fake, {}, suite_environment(script_of(rule("setup *", deep) + rule("list", deep)))};
    suite.open_files_limit = 256;
    auto result = run(suite, suite_bound);
    ASSERT_FALSE(result.timed_out) << "the suite did not end within the bound:\n" << result.out;
    EXPECT_EQ(result.status.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("test result: ok. 22 passed; 0 failed;"), npos) << result.out;
    EXPECT_EQ(result.out.find("\nwarnings:\n"), npos) << result.out;

    std::set<std::string> deep_homes;
    std::istringstream lines(read_file(marks_ / "deep"));
    for (std::string line; std::getline(lines, line);) deep_homes.insert(line);
    EXPECT_GE(deep_homes.size(), 8u) << "too few cases made a deep tree";
    expect_nothing_left(22, 0);
}

// ---- interruption ----

// Four cases run at once, each held by vesk calls that never end by
// themselves (the limit is off), one with a background process holding its
// outputs, one that moved into the suite's own process group and ignores
// the signals of an interruption; two more cases wait for a free worker.
const std::string interrupted_script = script_of(
    rule("poll parent --setup --once", "  call setup parent\n  touch $MARKS/deferred-poll\n  hang\n") +
    rule("send parent notifier --deferred",
         "  wait-for $MARKS/deferred-poll\n  touch $MARKS/deferred-send\n  delegate\n") +
    rule("list", linger() + "  touch $MARKS/list\n  hang\n") +
    rule("poll p2ptest --setup --once", "  touch $MARKS/p2p-poll\n  hang\n") +
    rule("deliver p2ptest sender", "  touch $MARKS/p2p-deliver\n  hang\n") +
    rule("setup testid", std::string("  join-parent-group\n  ignore-signals\n  touch $MARKS/setup\n  sleep ") +
                             long_ms + "\n"));

const std::vector<std::string> held_marks = {"deferred-poll", "deferred-send", "list", "p2p-poll", "p2p-deliver",
                                             "setup"};

const std::vector<std::string> interrupted_run_args = {
    "deferred_send_does_not_wake_idle_poll", "native_list_empty", "native_poll_and_deliver", "native_setup",
    "native_stop_all", "native_stop_nonexistent", "--exact", "--test-threads", "4", "--timeout", "0"};

// The report of a run interrupted while its four cases were held: cut off,
// not failed, and the counts add up to the six selected.
const char* const interrupted_line =
    "\ninterrupted: the run was stopped by the user; 4 cases cut off, 2 cases not started\n";
const char* const interrupted_counts =
    "test result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 16 filtered out; 4 interrupted; "
    "2 not started; finished in ";
// What every interrupted run prints, also one abandoned at a second signal.
const char* const interrupted_start = "\ninterrupted: the run was stopped by the user; ";

struct Interruption {
    const char* label;
    int signal;
    // A second SIGINT this long after the first; none when negative.
    std::chrono::milliseconds second_after{-1};
};

const Interruption interruptions[] = {
    {"sigint", SIGINT},
    {"sigterm", SIGTERM},
    {"sighup", SIGHUP},
    {"sigquit", SIGQUIT},
    {"second_sigint_at_once", SIGINT, 0ms},
    {"second_sigint_while_unwinding", SIGINT, 5ms},
};

void PrintTo(const Interruption& row, std::ostream* out) { *out << row.label; }

// The command's program, arguments and environment changes, its standard
// streams set up by `streams`. Gives the id, or -1.
pid_t spawn_with_streams(const process::Command& command,
                         const std::function<void(posix_spawn_file_actions_t*)>& streams) {
    int error = 0;
    return suite_test::spawn_with_streams(command.program, command.args, command.env_set, streams, error);
}

// Waits for the process to end, at most `limit`; then kills it. Gives the
// wait status, or nothing when it had to be killed.
std::optional<int> end_of(pid_t pid, std::chrono::milliseconds limit) {
    int wait_status = 0;
    if (eventually([&] { return ::waitpid(pid, &wait_status, WNOHANG) == pid; }, limit)) return wait_status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait_status, 0);
    return std::nullopt;
}

class Interrupted : public Reliability, public testing::WithParamInterface<Interruption> {
protected:
    process::Command interrupted_run() {
        process::Command command;
        command.program = suite_on_fake;
        command.args = interrupted_run_args;
        command.args.push_back("--logfile");
        command.args.push_back(logfile().string());
        command.env_set = suite_environment(interrupted_script);
        command.env_remove = {"VESK_SESSION_ID"};
        command.in = process::Stdio::Null;
        command.out = command.err = process::Stdio::Pipe;
        return command;
    }

    fs::path logfile() const { return scratch_.path() / "report.xml"; }

    bool all_held() {
        return eventually(
            [&] {
                for (const auto& mark : held_marks)
                    if (!fs::exists(marks_ / mark)) return false;
                return true;
            },
            30s);
    }
};

TEST_P(Interrupted, SuiteEndsPromptlyWith130AndLeavesNothing) {
    const Interruption& row = GetParam();
    process::Output output;
    process::ExitStatus status;
    {
        auto suite = process::Child::spawn(interrupted_run());
        if (!all_held()) {
            suite.terminate();
            output = suite.communicate({}, process::Clock::now() + 10s);
            FAIL() << "the cases never reached their held calls:\n" << output.out << output.err;
        }

        // The suite alone: its children run in process groups of their own,
        // but for the one that joined the suite's group and ignores this.
        ASSERT_EQ(::kill(static_cast<pid_t>(suite.id()), row.signal), 0);
        if (row.second_after.count() >= 0) {
            std::this_thread::sleep_for(row.second_after);
            ::kill(static_cast<pid_t>(suite.id()), SIGINT);  // unreaped, so still the suite's id
        }
        output = suite.communicate({}, process::Clock::now() + 30s);
        ASSERT_FALSE(output.timed_out) << "the suite did not end after the signal:\n" << output.out;
        status = suite.wait();
    }  // reaped here: only then may the test reap what was left to it
    EXPECT_EQ(status.code, 130) << status.describe() << "\n" << output.out << output.err;
    EXPECT_NE(output.out.find("running 6 tests\n"), npos) << output.out;
    if (row.second_after.count() < 0) {
        EXPECT_NE(output.out.find(interrupted_line), npos) << output.out;
        EXPECT_NE(output.out.find(interrupted_counts), npos) << output.out;
        for (const char* name : {"deferred_send_does_not_wake_idle_poll", "native_list_empty",
                                 "native_poll_and_deliver", "native_setup"})
            EXPECT_NE(output.out.find("test " + std::string(name) + " ... interrupted\n"), npos) << output.out;
        EXPECT_EQ(output.out.find("\nfailures:\n"), npos) << output.out;
        // The JUnit report: cut off as errors, not started as skipped, the
        // run marked interrupted.
        std::string xml = read_file(logfile());
        EXPECT_NE(xml.find("tests=\"6\" failures=\"0\" errors=\"4\" skipped=\"2\""), npos) << xml;
        EXPECT_NE(xml.find("<property name=\"interrupted\" value=\"true\"/>"), npos) << xml;
        EXPECT_NE(xml.find("name=\"native_setup\" time="), npos) << xml;
        EXPECT_NE(xml.find("<error type=\"interrupted\""), npos) << xml;
        EXPECT_NE(xml.find("name=\"native_stop_all\" time=\"0.000\">\n      <skipped message=\"not started: the "
                           "run was interrupted\"/>"),
                  npos)
            << xml;
    } else {
        EXPECT_NE(output.out.find(interrupted_start), npos) << output.out;
    }
    EXPECT_EQ(output.out.find("test native_stop_all ..."), npos) << output.out;
    EXPECT_EQ(output.out.find("\nwarnings:\n"), npos) << output.out;
    expect_nothing_left(held_marks.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Signal, Interrupted, testing::ValuesIn(interruptions),
                         [](const testing::TestParamInfo<Interruption>& row) {
                             return std::string(row.param.label);
                         });

// A standard output that nobody reads: the suite blocks writing its report,
// and one SIGTERM must still end it, children and homes gone. The pipe is
// made one page long and filled but for room for the first line, so the
// suite blocks once its cases are held, at their first outcome line.
TEST_F(Interrupted, BlockedStandardOutputDoesNotKeepTheSuiteFromEnding) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    const std::string first_line = "\nrunning 6 tests\n";
    std::string filler(static_cast<std::size_t>(::fcntl(out[1], F_GETPIPE_SZ)) - first_line.size(), 'f');
    ASSERT_EQ(::write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    pid_t suite = spawn_with_streams(interrupted_run(), [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions, out[1], 1);
    });
    ::close(out[1]);
    ASSERT_GT(suite, 0) << "cannot start the suite";

    bool held = all_held();
    ASSERT_EQ(::kill(suite, SIGTERM), 0);
    auto wait_status = end_of(suite, 30s);
    ::close(out[0]);
    ASSERT_TRUE(held) << "the cases never reached their held calls";
    ASSERT_TRUE(wait_status) << "the suite did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == 130) << "wait status " << *wait_status;
    expect_nothing_left(held_marks.size(), 1);
}

// The suite started with its standard input closed: the files it opens
// cannot take that number, so a background poll, which shares the suite's
// standard input, gets the null device and never another case's file.
TEST_F(Reliability, ClosedStandardInputReachesNoChildAsAFile) {
    process::Command command;
    command.program = suite_on_fake;
    command.args = {"native_spool_fallback", "native_poll_and_deliver", "deferred_send_does_not_wake_idle_poll",
                    "--exact"};
    std::string poll_rules;
    for (const char* words : {"poll spooltest --once", "poll p2ptest --setup --once", "poll parent --setup --once"})
        poll_rules += rule(words, "  stdin-name $MARKS/stdin\n  delegate\n");
    command.env_set = suite_environment(script_of(poll_rules));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t suite = spawn_with_streams(command, [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addclose(actions, 0);
        posix_spawn_file_actions_adddup2(actions, out[1], 1);
    });
    ::close(out[1]);
    ASSERT_GT(suite, 0) << "cannot start the suite";
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    auto wait_status = end_of(suite, 60s);
    ASSERT_TRUE(wait_status) << "the suite did not end:\n" << report;
    EXPECT_TRUE(WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == 0) << report;
    EXPECT_EQ(read_file(marks_ / "stdin"), "/dev/null\n/dev/null\n/dev/null\n") << report;
    expect_nothing_left(3, 0);
}

}  // namespace

#endif  // __linux__
