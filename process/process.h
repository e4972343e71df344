// Child processes: start a program with an argument list (never through a
// shell), feed its standard input, read both outputs at once, query, wait and
// terminate it. One implementation file per platform sits behind this header.
//
// Every handle the parent opens is kept out of children (close-on-exec, or not
// inheritable), so a child holds nothing but its own three streams.
//
// Each child runs in its own process group (POSIX) or job object (Windows).
// A child is never reaped before its Child object is destroyed, so its id
// cannot be reused while the parent still may signal it; the destructor kills
// the child itself and whatever is left of its group, and reaps it within a
// bounded time. What a child starts outside its group (a daemon, a process
// group of its own) stays a descendant of this process on Linux
// (contain_descendants) and is found and ended by end_leftovers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/bytes.h"

namespace process {

using Clock = std::chrono::steady_clock;

enum class Stdio { Pipe, Inherit, Null };

struct Command {
    std::string program;                 // absolute path; no search
    std::vector<std::string> args;       // after the program name
    // Applied on top of the parent's environment, for this child only.
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
};

// A failure of the operating system, with its own description.
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code);
    int code() const { return code_; }

private:
    int code_;
};

struct ExitStatus {
    int code = -1;    // -1 when the process ended without an exit code
    int signal = 0;   // POSIX: the signal that ended it, else 0
    // Windows: this process ended the child's job (code is then -1). On
    // POSIX the signal tells how a child ended, whoever sent it.
    bool ended_by_suite = false;
    bool success() const { return code == 0; }
    // The diagnostic form, e.g. "exit status: 1", "signal: 9 (SIGKILL)" or
    // "terminated by the suite".
    std::string describe() const;
};

// The parent's end of one pipe to a child: read-only, owned.
class ReadPipe {
public:
    ReadPipe() = default;
    explicit ReadPipe(std::intptr_t handle) : handle_(handle) {}
    ReadPipe(ReadPipe&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}
    ReadPipe& operator=(ReadPipe&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, invalid);
        }
        return *this;
    }
    ReadPipe(const ReadPipe&) = delete;
    ReadPipe& operator=(const ReadPipe&) = delete;
    ~ReadPipe() { close(); }

    bool valid() const { return handle_ != invalid; }
    // Blocks until some bytes are read; 0 at end of stream; throws Error.
    std::size_t read(char* buffer, std::size_t size);
    void close();
    std::intptr_t native() const { return handle_; }

private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;
};

// How communicate_into() ended.
struct Ending {
    bool timed_out = false;        // the deadline passed before the child ended
    bool pipes_left_open = false;  // the child ended but something kept a pipe open
};

// What communicate() gathered.
struct Output {
    std::string out;
    std::string err;
    bool timed_out = false;
    bool pipes_left_open = false;
};

class Child {
public:
    // Starts the program; throws Error when it cannot be started.
    static Child spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Closes the parent's handles, kills the child and what is left of its
    // process group or job, and reaps it. Waits at most reap_limit for the
    // end; a child that has not ended by then (stuck in the kernel) is left
    // to reap_orphans().
    ~Child();
    static constexpr std::chrono::milliseconds reap_limit{2000};

    // Writes all bytes (when given) and closes standard input, while reading
    // standard output and standard error to their ends at the same time,
    // appending them to `out` and `err`. A
    // child that exits without reading its input is no error. Returns when
    // both outputs have ended and the child has ended, or when the child has
    // ended and its pipes stay open `grace` longer, or at `deadline` (then
    // the group is killed and timed_out is set). Throws Error when the
    // system fails.
    Ending communicate_into(std::string_view input, std::optional<Clock::time_point> deadline, Bytes& out,
                            Bytes& err, Clock::duration grace = std::chrono::milliseconds(500));
    // The same, gathered into two strings: for outputs known to be small.
    Output communicate(std::string_view input,
                       std::optional<Clock::time_point> deadline,
                       Clock::duration grace = std::chrono::milliseconds(500));

    // Takes the parent's end of an output pipe away; invalid if not piped.
    ReadPipe take_stdout();
    ReadPipe take_stderr();

    // Non-blocking: the exit status once the child has ended. Throws Error.
    std::optional<ExitStatus> try_wait();
    // Blocks until the child has ended. Throws Error.
    ExitStatus wait();
    // Blocks until the child has ended or the deadline passes.
    std::optional<ExitStatus> wait_until(Clock::time_point deadline);
    // Forcibly ends the child itself (even when it left its group) and
    // everything in its process group or job. Errors are ignored: the child
    // may have ended already.
    void terminate();

    long id() const;
    // When the child started, comparable with Leftover::started (Linux:
    // clock ticks since boot; 0 elsewhere).
    unsigned long long start_mark() const;

    struct Impl;

private:
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- interruption ----
// SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows Ctrl-C, Ctrl-Break and the
// console's close, logoff and shutdown events. From the call on, a watcher
// thread calls `first` once at the first interruption, to let the run
// unwind. It calls `last` at a second interruption, or when exit_process()
// has not been called within `grace` of the first (the run is stuck, e.g.
// writing to an output nobody reads); `last` must end the process. Call
// once per process, before any other thread starts.
void watch_interrupts(void (*first)(), void (*last)(), Clock::duration grace);

// Flushes standard output and ends the process with `status`. From here on
// an interruption no longer starts `last`; on Windows a close, logoff or
// shutdown event that waits for the run is let go.
[[noreturn]] void exit_process(int status);

// Runs `work` on a thread of its own and waits for it at most `limit`; true
// when it finished. Work that has not finished by then goes on unwaited for,
// so it must own what it uses: for work that may block for good, such as a
// write to a pipe nobody reads, on the way out of the process.
bool run_within(std::function<void()> work, Clock::duration limit);

// Writes to standard output unless that takes longer than `limit` (an output
// nobody reads must not hold up the end of the process). Standard output's
// own buffer (std::cout) is not involved.
void write_stdout_within(std::string_view text, Clock::duration limit);

// Refuses every later spawn and kills every live child and its process
// group or job. Used when the user interrupts the run.
void terminate_all_children();

// ---- descendants that left their child's group ----
// Linux: this process becomes the reaper of orphans in its tree (a child
// subreaper), so that whatever a child starts, however it detaches (setsid,
// a process group of its own, a double fork), stays its descendant and can be
// found and ended. Elsewhere nothing: Windows job objects hold what a child
// starts, unless it breaks away. Call once, before the first child.
void contain_descendants();

struct Leftover {
    long id = 0;
    unsigned long long started = 0;  // as Child::start_mark()
};

// Descendants of this process that no Child owns and that do not run under a
// live, unended Child (orphans: what an ended run left behind), whose
// environment holds one of `entries` (each "NAME=VALUE"), with the orphans
// they started in turn. Linux; elsewhere empty. In no order.
std::vector<Leftover> find_leftovers(const std::vector<std::string>& entries);

// Ends (SIGKILL through a pidfd, never a reused id) every descendant whose
// environment holds one of `entries`, whether or not it runs under a Child,
// looking again until none is found; waits at most `limit` for them to end
// and reaps those that are this process's children. Returns how many it
// ended. Linux; elsewhere 0.
std::size_t end_leftovers(const std::vector<std::string>& entries, Clock::duration limit);

// Kills every descendant of this process at once, without waiting: what is
// left when no child should be (every case has ended, or the run is
// abandoned). Returns how many it found alive. Linux; elsewhere 0 (what a
// job holds goes with its Child).
std::size_t end_all_descendants();

// Reaps every child of this process, Child or not, waiting at most `limit`
// for those just killed: only for a process about to end without waiting for
// its Children, so that none is handed on unreaped.
void reap_all_children(Clock::duration limit);

// Reaps every ended child of this process that no Child owns (orphans
// handed to it by contain_descendants, children a Child gave up on).
void reap_orphans();

}  // namespace process

namespace process {

// The program's command-line arguments as UTF-8, the program name first
// (on Windows read from the wide command line, not the narrow code page).
std::vector<std::string> command_line(int argc, char** argv);

// The absolute path of the running program's own executable, as UTF-8
// (the system's record, not argv[0]). Throws Error when the system cannot
// tell.
std::string executable_path();

// Makes sure standard input, output and error are open, the null device for
// any that is closed: otherwise the next file this process opens takes that
// number, and a child that shares the stream gets the file. Call once at
// start, before any other thread (POSIX; Windows children get their
// standard handles explicitly).
void guard_standard_streams();

// Writes `bytes` to the file at `path` (UTF-8), creating it or replacing
// its content, through a handle no child inherits. Throws Error carrying
// the system's description.
void write_file(const std::string& path, std::string_view bytes);

struct Removal {
    bool removed = false;                // the directory is gone
    std::vector<std::string> kept_mounts;  // directories of another file system, left in place
    std::string error;                   // what else kept something, as the system says it; empty: nothing
};

// Removes the directory and everything in it without following a link and
// without entering another file system (a directory mounted inside it is
// left in place, with what leads to it, and named), with a small, fixed
// number of descriptors at any depth. A directory that is moved while it
// is removed ends the removal where it is.
Removal remove_directory_tree(const std::string& path);

// Makes a new directory with a unique name under `parent`, readable and
// writable by its owner only. Throws Error.
std::string make_private_directory(const std::string& parent, const std::string& prefix);

}  // namespace process
