// The unit tests' entry point. Run as `unit_tests --stdin-probe` it is
// instead the middle process of StdinTest.ChildWithoutInputSeesEndWhileOwnInputStaysOpen:
// its own standard input is then a pipe that the test keeps open and never
// writes, and it reports, one line each, what its children read:
//   pipe: <bytes>            a Child with a piped, empty input (communicate)
//   vesk_command: <bytes>    a captured run of the fixtures without input bytes
//   inherit: blocked|ended   a Child that inherits this process's input, which
//                            must still be waiting after a while (the control:
//                            it shows that the input really stays open)
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "fixture/command.h"
#include "fixture/home.h"
#include "support.h"

namespace unit {

namespace {

// The byte count that test_child's read-stdin mode reports first.
std::string count_of(const std::string& report) { return report.substr(0, report.find(' ')); }

}  // namespace

int stdin_probe_main() {
#ifdef _WIN32
    // The report's line feeds as they are, not as carriage return and line
    // feed (this process is the probe; the tests' own output is untouched).
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::ostringstream report;
    try {
        auto piped = run_to_end(child_command({"read-stdin"}));
        report << "pipe: " << (piped.output.timed_out ? "timed out" : count_of(piped.output.out)) << "\n";

        auto home = fixture::setup_home();
        auto command_without_input = fixture::vesk_command(home);
        command_without_input.arg("read-stdin");
        auto captured = std::move(command_without_input).run();
        report << "vesk_command: " << count_of(captured.out.joined()) << "\n";

        auto command = child_command({"read-stdin"});
        command.in = process::Stdio::Inherit;
        auto inheriting = process::Child::spawn(command);
        bool ended = inheriting.wait_until(process::Clock::now() + std::chrono::milliseconds(300)).has_value();
        inheriting.terminate();
        report << "inherit: " << (ended ? "ended" : "blocked") << "\n";
    } catch (const std::exception& error) {
        report << "error: " << error.what() << "\n";
    }
    std::fputs(report.str().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace unit

int main(int argc, char** argv) {
    unit::set_self_path(argv[0]);
    if (argc == 2 && std::strcmp(argv[1], "--stdin-probe") == 0) return unit::stdin_probe_main();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
