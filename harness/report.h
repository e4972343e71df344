// What the runner prints: one line (or character) per case as it ends, the
// failures with their messages and places, and the closing counts.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "harness.h"
#include "terminal.h"

namespace harness {

// Interrupted: the case was cut off by an interruption of the run (its
// message, about runs the suite itself ended, is not shown). NotStarted: the
// run was interrupted before the case began.
enum class Result { Passed, Failed, Ignored, Interrupted, NotStarted };

struct Outcome {
    const CaseEntry* entry = nullptr;
    Result result = Result::Passed;
    std::string message;   // for a failed case
    std::string location;  // file:line:column of the failed check, if known
    std::vector<std::string> notes;
    std::vector<std::string> warnings;  // what harness::warn() said while it ran
    // What its runs printed, for the JUnit report: each run's lines after
    // a line that names the run.
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    std::chrono::steady_clock::duration duration{};
};

struct Summary {
    std::size_t passed = 0;
    std::size_t failed_count = 0;
    std::size_t ignored = 0;
    std::size_t filtered_out = 0;
    std::size_t interrupted_count = 0;  // cut off by the interruption
    std::size_t not_started = 0;        // left when the run was interrupted
    bool interrupted = false;
    std::vector<std::string> warnings;
    std::chrono::steady_clock::duration elapsed{};
    bool failed() const { return failed_count > 0 || interrupted; }
};

// A duration in seconds with `decimals` digits after the point, e.g. "2.13".
std::string seconds_text(std::chrono::steady_clock::duration elapsed, int decimals);

const char* result_word(Result result);

// What the report shows of a failed case under its "---- NAME ----" line:
// the message, the place and what the case did, each line ending in "\n".
std::string failure_text(const Outcome& outcome);
// What a passed case shows with --show-output: the "what the case did"
// lines.
std::string what_it_did_text(const Outcome& outcome);

// The line that says the run was interrupted, with its blank line in front.
std::string interrupted_text(std::size_t interrupted, std::size_t not_started);

// The colour of a case's time (--report-time), by libtest's default limits
// for its kind; none when it is quick.
std::optional<Paint> time_paint(Kind kind, std::chrono::steady_clock::duration duration);

// The selected cases (--list). `ignored_cases_run`: --ignored or
// --include-ignored, so no case is ignored in this run.
void print_list(std::ostream& out, const std::vector<const CaseEntry*>& cases, Format format,
                bool ignored_cases_run);

struct ReportStyle {
    Format format = Format::Pretty;
    bool color = false;        // escape sequences around the result words
    bool report_time = false;  // each case's time after its result
    bool show_output = false;  // a successes: section, as the failures
};

class Reporter {
public:
    // `out` takes the report; `side` what the JSON stream cannot hold (the
    // warnings, the interruption).
    Reporter(std::ostream& out, std::ostream& side, ReportStyle style) : out_(out), side_(side), style_(style) {}
    void start(std::size_t count);
    // Called under the runner's lock as a case is taken up.
    void started(const CaseEntry& entry);
    // Called under the runner's lock as each case ends.
    void finished(const Outcome& outcome);
    // Counts the outcomes into the summary and prints the conclusion.
    void conclude(std::vector<Outcome>& outcomes, Summary& summary);

private:
    void print_result_line(const Outcome& outcome);
    void print_terse_mark(Result result);
    void conclude_json(const std::vector<Outcome>& outcomes, const Summary& summary);
    std::string colored(std::string_view text, Paint paint) const;

    std::ostream& out_;
    std::ostream& side_;
    ReportStyle style_;
    std::size_t terse_column_ = 0;
};

}  // namespace harness
