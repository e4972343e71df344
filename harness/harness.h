// A small parallel runner for named cases, in the manner of the test runners
// people know from other ecosystems: parsed arguments, a list of cases, and a
// conclusion with counts and an exit status. It knows nothing of what the
// cases test.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

enum class Kind { Unit, Integration, Documentation };

struct SourceSpan {
    std::string_view file;  // relative to the project root
    unsigned start_line = 0;
    unsigned start_column = 0;
    unsigned end_line = 0;
    unsigned end_column = 0;  // one past the name's last character
};

struct ExpectedFailure {
    enum class Mode { None, Any, WithMessage };
    Mode mode = Mode::None;
    std::string_view message;  // for WithMessage: must occur in the failure
};

struct CaseEntry {
    std::string_view name;
    bool ignored = false;
    std::optional<std::string_view> ignore_reason;
    SourceSpan source;
    ExpectedFailure expected_failure;
    bool compile_fail = false;
    bool build_only = false;
    Kind kind = Kind::Integration;
    void (*entry)() = nullptr;
};

// How a case stops: the message and the place of the failed check.
class Failure : public std::exception {
public:
    Failure(std::string message, std::source_location where = std::source_location::current())
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const std::source_location& where() const { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
    throw Failure(std::move(message), where);
}

// Runs the cases as the command line asks; returns the exit status
// (0 all selected passed, 101 a case failed or the command line was unusable,
// 130 interrupted).
// `after_cases`, when given, is called once every case has ended, before the
// conclusion: what it warn()s is reported with the run.
int run(const std::vector<std::string>& args, std::span<const CaseEntry* const> cases,
        void (*after_cases)() = nullptr);

// An option of the program's own beside the runner's: `NAME VALUE` or
// `NAME=VALUE`, shown in --help.
struct ProgramOption {
    std::string name;  // with its dashes: "--vesk"
    std::string help;  // its lines in --help, each indented and ending in a line feed
    // Takes the value, before any case runs; returns why the value is
    // refused (the run then stops with status 101), empty when taken.
    std::function<std::string(const std::string& value)> take;
};

// What the program adds to the runner's command line and run.
struct Program {
    std::vector<ProgramOption> options;
    // The text --version prints; without it --version is refused.
    std::function<std::string()> version;
    void (*after_cases)() = nullptr;  // as for run() above
};
int run(const std::vector<std::string>& args, std::span<const CaseEntry* const> cases, const Program& program);
int run(int argc, const char* const* argv, std::span<const CaseEntry* const> cases);

// Settings of the current run that cases may consult.
struct Settings {
    // Limit for one run of a child; empty when turned off.
    std::optional<std::chrono::milliseconds> child_timeout = std::chrono::seconds(60);
    // A failed case leaves its home for its author to look at.
    bool keep_failed_homes = false;
};
const Settings& settings();

// Interruption: stops handing out cases and wakes every pause.
void request_stop();
bool stop_requested();
// For a run about to be abandoned: no case writes a report line after this
// returns, so the closing text is the last. Waits at most `limit` for a line
// being written (a blocked standard output cannot hold it up longer).
void hold_report_lines(std::chrono::steady_clock::duration limit);
// What to print when an interrupted run is abandoned before it could
// report: the interrupted line and how far the run got. Any thread; after
// hold_report_lines, its counts agree with the lines written.
std::string abandoned_run_text();
// Sleeps for the duration unless the run is interrupted, which stops the case.
void pause_for(std::chrono::steady_clock::duration duration);

// Per-case notes, shown only when the case fails: what it ran and what went
// wrong outside its checks. Call from the case's own thread.
void note(std::string line);

// What one run of a child printed on one stream, as lines made for people
// (decoded, escaped, bounded), shown under the run's note. Kept with the
// case for the JUnit report (system-out, system-err); with --nocapture also
// printed at once, each line after the case's name. Call from the case's
// own thread, after the run's note.
void note_output(std::string_view run, std::string_view stream, const std::vector<std::string>& lines);

// The name of the case running on this thread; empty outside a case.
std::string_view current_case();

// A problem outside any case's checks (for example a directory that could
// not be removed); printed with the run's conclusion. Any thread.
void warn(std::string line);

// Makes a source path relative to the project root, when it lies under it.
std::string_view relative_source(const char* path);
// The same for any root: `file` less `root` and the separators after it, or
// `file` as it is when it does not lie under `root`.
std::string_view strip_source_root(std::string_view file, std::string_view root);

// A source span for a case named `name` whose macro call starts at `where`.
SourceSpan span_of(std::string_view name, std::source_location where, unsigned name_offset);

// An ordinary, not ignored integration case.
inline CaseEntry integration_case(std::string_view name, SourceSpan source, void (*entry)()) {
    CaseEntry made;
    made.name = name;
    made.source = source;
    made.entry = entry;
    return made;
}

}  // namespace harness

// Defines a case function and its registry entry `NAME_entry`, which records
// where the name stands in this file.
#define HARNESS_CASE(case_name)                                                              \
    void case_name();                                                                        \
    extern const ::harness::CaseEntry case_name##_entry;                                     \
    const ::harness::CaseEntry case_name##_entry = ::harness::integration_case(              \
        #case_name,                                                                          \
        ::harness::span_of(#case_name, std::source_location::current(),                      \
                           sizeof("HARNESS_CASE(") - 1),                                     \
        &case_name);                                                                         \
    void case_name()
