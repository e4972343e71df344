// Shared by the unit tests: where test_child and this test program are, and
// a short way to run test_child to its end.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "process/process.h"

namespace process {
// Failure messages show captured bytes as the text they hold.
inline void PrintTo(const Bytes& bytes, std::ostream* out) { *out << testing::PrintToString(bytes.joined()); }
}  // namespace process

namespace unit {

// A bound for waits that only end early when something hangs.
inline constexpr std::chrono::seconds hang_limit{60};
inline process::Clock::time_point hang_deadline() { return process::Clock::now() + hang_limit; }

// How long test_child sleeps when a test means "until it is ended": well past
// every wait of the tests, so that only ending it makes it go.
inline constexpr const char* sleep_forever = "600000";

// The absolute path of the test_child program, fixed at build time.
const std::string& test_child_path();

// The absolute path of this test program as UTF-8 (taken from main's
// argv[0]; on Windows from the system, as argv is in the ANSI code page).
const std::string& self_path();
void set_self_path(const char* argv0);

// The two paths name the same directory: alike once normalised (a trailing
// separator, "." and doubled separators aside), or, where the C++ library can
// tell, one directory by its identity (std::filesystem::equivalent). The
// first is needed with MinGW's library, whose equivalent() fails for a path
// that ends in a separator, as the temporary directory's does on Windows.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// A variable of this process's environment as UTF-8 (on Windows read in
// UTF-16, as the process layer passes it on); nothing when it is not set.
std::optional<std::string> own_variable(const char* name);

// test_child with these arguments, all three streams on pipes.
process::Command child_command(std::vector<std::string> args);

struct Finished {
    process::Output output;
    process::ExitStatus status;
};

// Spawns, communicates (input, hang deadline) and waits.
Finished run_to_end(const process::Command& command, std::string_view input = {});

// The body of this program when started as `unit_tests --stdin-probe`; see
// unit_main.cpp.
int stdin_probe_main();

#ifndef _WIN32
// No process has this id any longer (one that has ended but was not yet
// collected by its parent counts as gone too). Waits up to hang_limit for it.
bool process_gone(long pid);
#else
// A process watched through a handle of its own, opened while the process
// runs, so that its id cannot go to another process meanwhile.
class WatchedProcess {
public:
    explicit WatchedProcess(long pid);  // not valid() when it cannot be opened
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    ~WatchedProcess();

    bool valid() const { return handle_ != nullptr; }
    // It has not ended (checked at once, without waiting).
    bool running() const;
    // It has ended; waits up to hang_limit for it.
    bool gone() const;
    // Ends it, so that a failed test leaves nothing behind.
    void kill() const;

private:
    void* handle_ = nullptr;
};

// The system's description of one of its error codes (FormatMessageW), as
// UTF-8 without the line break at its end; empty when it has none.
std::string system_message(int code);

// The directory is private to its owner: its DACL grants access to this
// process's user (full access) and to no one else but the system itself.
testing::AssertionResult owner_only(const std::filesystem::path& directory);
#endif

}  // namespace unit
