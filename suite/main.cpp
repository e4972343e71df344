// The suite's entry point: the command line and the registry go to the
// runner, which decides everything else. Here only what happens when the
// user interrupts the run.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "fixture/home.h"
#include "fixture/vesk_bin.h"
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
    process::reap_all_children(150ms);
    fixture::remove_live_homes(400ms);
    harness::hold_report_lines(100ms);
    process::write_stdout_within(harness::abandoned_run_text(), 200ms);
    std::_Exit(130);
}

// Every case has ended, so every process its runs started should have gone
// with it. What is left escaped the look by home (it changed its
// environment, say); it is ended here, before the suite ends.
void end_what_is_left() {
    std::size_t left = process::end_all_descendants();
    process::reap_orphans();
    if (left > 0)
        harness::warn(std::to_string(left) + (left == 1 ? " process" : " processes") +
                      " started by vesk runs outlived their cases (they no longer named the home of their case "
                      "in their environment); the suite ended them");
}

// The vesk a run without --vesk tests, or why there is none.
std::string default_vesk_text() {
    try {
        return std::string(fixture::vesk_bin());
    } catch (const std::exception& error) {
        return std::string("none found: ") + error.what();
    }
}

harness::Program suite_program() {
    harness::Program program;
    program.options.push_back(
        {"--vesk",
         "    --vesk PATH         the vesk to test in this run, an absolute path naming a\n"
         "                        file (default: " + default_vesk_text() + ")\n",
         fixture::choose_vesk});
    program.version = [] {
        return std::string("native_vesk ") + NATIVE_VESK_VERSION + "\ndefault vesk: " + default_vesk_text() + "\n";
    };
    program.after_cases = end_what_is_left;
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    process::guard_standard_streams();
    fixture::temp_root();  // read once, before any case
    process::watch_interrupts(on_interrupt, on_abandon, unwind_grace);
    process::contain_descendants();
    int status = harness::run(process::command_line(argc, argv), case_registry(), suite_program());
    process::exit_process(status);
}
