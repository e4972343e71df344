// Shared by the unit tests: where test_child and this test program are, and
// a short way to run test_child to its end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace unit {

// A bound for waits that only end early when something hangs.
inline constexpr std::chrono::seconds hang_limit{60};
inline process::Clock::time_point hang_deadline() { return process::Clock::now() + hang_limit; }

// How long test_child sleeps when a test means "until it is ended": well past
// every wait of the tests, so that only ending it makes it go.
inline constexpr const char* sleep_forever = "600000";

// The absolute path of the test_child program, fixed at build time.
const std::string& test_child_path();

// The absolute path of this test program (taken from main's argv[0]).
const std::string& self_path();
void set_self_path(const char* argv0);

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
#endif

}  // namespace unit
