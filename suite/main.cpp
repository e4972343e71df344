// The suite's entry point: the command line and the registry go to the
// runner, which decides everything else. Here only what happens when the
// user interrupts the run.
#include <chrono>
#include <cstdlib>

#include "fixture/home.h"
#include "harness/harness.h"
#include "process/process.h"
#include "registry.h"

namespace {

using namespace std::chrono_literals;

// How long an interrupted run may take to unwind (its cases ending their
// children and removing their homes) before it is abandoned.
constexpr auto unwind_grace = 1s;

void on_interrupt() {
    harness::request_stop();
    process::terminate_all_children();
}

// A second interruption, or a run that did not unwind in time: end every
// process of the run at once, remove what homes can be removed, say so, and
// exit without waiting for the cases.
[[noreturn]] void on_abandon() {
    harness::request_stop();
    process::terminate_all_children();
    process::end_all_descendants();
    fixture::remove_live_homes(500ms);
    process::write_stdout_within(harness::abandoned_run_text(), 300ms);
    std::_Exit(130);
}

}  // namespace

int main(int argc, char** argv) {
    process::watch_interrupts(on_interrupt, on_abandon, unwind_grace);
    process::contain_descendants();
    int status = harness::run(process::command_line(argc, argv), case_registry());
    process::exit_process(status);
}
