// The runner's command line, parsed into options.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace harness {

enum class Format { Pretty, Terse, Json, Junit };

enum class Color { Auto, Always, Never };

struct Options {
    std::vector<std::string> filters;  // positional: select names containing any
    std::vector<std::string> skip;     // drop names containing any
    bool exact = false;
    bool list = false;
    bool ignored = false;          // run only ignored cases
    bool include_ignored = false;  // run ignored cases too
    bool help = false;
    Format format = Format::Pretty;  // --format, else -q's terse, else pretty
    Color color = Color::Auto;
    bool report_time = false;  // each case's time after its result
    std::optional<std::string> logfile;  // a JUnit report, besides the console
    bool show_output = false;  // what passed cases did, too
    bool nocapture = false;    // each run's output printed as soon as the run ends
    bool keep_homes = false;   // failed cases leave their homes
    unsigned threads = 0;  // 0: one per hardware thread
    std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(60);
    bool version = false;
    // The program's own options (see ProgramOption), name and value, in the
    // order given.
    std::vector<std::pair<std::string, std::string>> program_values;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError for an unknown option or a bad value. `program_options`
// names the options of the program's own that take a value.
Options parse_args(const std::vector<std::string>& args, const std::vector<std::string>& program_options = {});

// The --help text; `program_lines` (the program's own options) come before
// the line of --help.
std::string usage(const std::string& program, const std::string& program_lines = {});

}  // namespace harness
