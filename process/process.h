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
// whatever is left of the group and then reaps. Nothing outlives its Child.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    bool success() const { return code == 0; }
    // The diagnostic form, e.g. "exit status: 1" or "signal: 9 (SIGKILL)".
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

// What communicate() gathered.
struct Output {
    std::string out;
    std::string err;
    bool timed_out = false;      // the deadline passed before the child ended
    bool pipes_left_open = false;  // the child ended but something kept a pipe open
};

class Child {
public:
    // Starts the program; throws Error when it cannot be started.
    static Child spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Closes the parent's handles, kills what is left of the child's process
    // group or job, and reaps the child.
    ~Child();

    // Writes all bytes (when given) and closes standard input, while reading
    // standard output and standard error to their ends at the same time. A
    // child that exits without reading its input is no error. Returns when
    // both outputs have ended and the child has ended, or when the child has
    // ended and its pipes stay open `grace` longer, or at `deadline` (then
    // the group is killed and timed_out is set). Throws Error when the
    // system fails.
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
    // Forcibly ends the child and everything in its process group or job.
    // Errors are ignored: the child may have ended already.
    void terminate();

    long id() const;

    struct Impl;

private:
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Interruption (Ctrl-C, SIGTERM): from the first call on, a watcher calls
// `on_interrupt` once, on a thread of its own, when the user interrupts the
// process. Safe to call once per process.
void watch_interrupts(void (*on_interrupt)());

// Refuses every later spawn and kills every live child's process group or
// job. Used when the user interrupts the run.
void terminate_all_children();

}  // namespace process

namespace process {

// The program's command-line arguments as UTF-8, the program name first
// (on Windows read from the wide command line, not the narrow code page).
std::vector<std::string> command_line(int argc, char** argv);

// Makes a new directory with a unique name under `parent`, readable and
// writable by its owner only. Throws Error.
std::string make_private_directory(const std::string& parent, const std::string& prefix);

}  // namespace process
