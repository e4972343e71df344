// The suite's entry point: the command line and the registry go to the
// runner, which decides everything else.
#include "harness/harness.h"
#include "process/process.h"
#include "registry.h"

namespace {

void on_interrupt() {
    harness::request_stop();
    process::terminate_all_children();
}

}  // namespace

int main(int argc, char** argv) {
    process::watch_interrupts(on_interrupt);
    return harness::run(process::command_line(argc, argv), case_registry());
}
