/*
 * Turns case outcomes into the runner's report in one of four formats: pretty per-case lines,
 * terse one-character marks, a JSON event stream, or nothing on the console for JUnit. A Reporter
 * gets start once, then started and finished for each case as it runs, then conclude once.
 * conclude sorts the outcomes by name, fills the Summary's counts and prints the closing sections.
 * The terse column is shared between finished and conclude, so that a part-filled row of marks
 * still gets its closing newline.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "json_events.h"

namespace harness {

namespace {

std::string plural(std::size_t count, const char* word) {
    // For example, 1 gives "1 test", while 0 and 3 give "0 tests" and "3 tests".
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// One case's block of the failures or the successes section.
void print_block(std::ostream& out, const Outcome& outcome, const std::string& text) {
    out << "---- " << outcome.entry->name << " ----\n" << text << "\n";
}

// As the failures, for passed cases that ran anything: --show-output.
void print_successes(std::ostream& out, const std::vector<Outcome>& outcomes) {
    // These pointers point into `outcomes`, so the vector must not be resized while they are in
    // use.
    std::vector<const Outcome*> passed;
    for (const Outcome& outcome : outcomes)
        if (outcome.result == Result::Passed) passed.push_back(&outcome);
    // When no case passed, nothing is printed, not even the heading.
    if (passed.empty()) return;
    out << "\nsuccesses:\n\n";
    // Only passed cases with notes get a block, but the list of names below includes every passed
    // case.
    for (const Outcome* outcome : passed)
        if (!outcome->notes.empty()) print_block(out, *outcome, what_it_did_text(*outcome));
    out << "\nsuccesses:\n";
    for (const Outcome* outcome : passed) out << "    " << outcome->entry->name << "\n";
}

}  // namespace

std::string what_it_did_text(const Outcome& outcome) {
    std::string text = "  what the case did:\n";
    // The notes already carry their own indentation (note_output adds "  stdout:" and "    line"),
    // and each gets four more spaces here.
    for (const auto& line : outcome.notes) text += "    " + line + "\n";
    return text;
}

// The message line is always present; the location and the notes are left out when they are empty.
std::string failure_text(const Outcome& outcome) {
    std::string text = outcome.message + "\n";
    if (!outcome.location.empty()) text += "  at " + outcome.location + "\n";
    if (!outcome.notes.empty()) text += what_it_did_text(outcome);
    return text;
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed, int decimals) {
    char text[32];
    // Rounds as printf does: 2.126 s with 2 decimals gives "2.13".
    std::snprintf(text, sizeof text, "%.*f", decimals, std::chrono::duration<double>(elapsed).count());
    return text;
}

void print_list(std::ostream& out, const std::vector<const CaseEntry*>& cases, Format format,
                bool ignored_cases_run) {
    if (format == Format::Json) {
        out << discovery_started_event();
        std::size_t ignored = 0;
        for (const CaseEntry* entry : cases) {
            // A case is reported as ignored only when ignored cases are not being run; the same
            // count goes into the closing event.
            bool ignore = entry->ignored && !ignored_cases_run;
            ignored += ignore;
            out << test_discovered_event(*entry, ignore);
        }
        out << discovery_completed_event(cases.size(), ignored);
        return;
    }
    for (const CaseEntry* entry : cases) out << entry->name << ": test\n";
    // Terse: the names alone, for scripts that loop over them.
    if (format != Format::Terse) out << "\n" << plural(cases.size(), "test") << ", 0 benchmarks\n";
}

void Reporter::start(std::size_t count) {
    // JUnit prints nothing as the run goes; the runner writes the whole report after conclude.
    if (style_.format == Format::Junit) return;
    if (style_.format == Format::Json)
        out_ << suite_started_event(count);
    else
        out_ << "\nrunning " << plural(count, "test") << "\n";
    // Flushed so that the heading appears before any worker writes a case line.
    out_.flush();
}

void Reporter::started(const CaseEntry& entry) {
    // Only the JSON stream has an event for a case starting.
    if (style_.format != Format::Json) return;
    out_ << test_started_event(entry.name);
    out_.flush();
}

const char* result_word(Result result) {
    switch (result) {
        case Result::Passed: return "ok";
        case Result::Failed: return "FAILED";
        case Result::Ignored: return "ignored";
        case Result::Interrupted: return "interrupted";
        case Result::NotStarted: return "not started";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

namespace {

char result_mark(Result result) {
    switch (result) {
        case Result::Passed: return '.';
        case Result::Failed: return 'F';
        case Result::Ignored: return 'i';
        case Result::Interrupted: return 'I';
        case Result::NotStarted: return ' ';
    }
    return '?';
}

// libtest's colours; an interruption is no verdict on the case, so it is
// marked as ignored cases are.
Paint result_paint(Result result) {
    switch (result) {
        case Result::Passed: return Paint::Green;
        case Result::Failed: return Paint::Red;
        default: return Paint::Yellow;
    }
}

// Ignored and not-started cases have no time worth showing, so --report-time skips them.
bool ran(Result result) {
    return result == Result::Passed || result == Result::Failed || result == Result::Interrupted;
}

}  // namespace

// libtest's default limits: past the first a time is shown yellow, past the
// second red. Unit tests are expected to be quicker.
std::optional<Paint> time_paint(Kind kind, std::chrono::steady_clock::duration duration) {
    using std::chrono::milliseconds;
    // For example, a unit case taking 70 ms is shown yellow; any other kind taking 70 ms gets no
    // colour.
    bool unit = kind == Kind::Unit;
    if (duration >= milliseconds(unit ? 100 : 1000)) return Paint::Red;
    if (duration >= milliseconds(unit ? 50 : 500)) return Paint::Yellow;
    return std::nullopt;
}

std::string Reporter::colored(std::string_view text, Paint paint) const {
    return style_.color ? painted(text, paint) : std::string(text);
}

std::string interrupted_text(std::size_t interrupted, std::size_t not_started) {
    return "\ninterrupted: the run was stopped by the user; " + plural(interrupted, "case") + " cut off, " +
           plural(not_started, "case") + " not started\n";
}

void Reporter::print_terse_mark(Result result) {
    out_ << colored(std::string(1, result_mark(result)), result_paint(result));
    // The counter goes up before the test, so the newline follows the 88th, 176th, ... mark;
    // conclude reads the same count to close a partial row.
    if (++terse_column_ % 88 == 0) out_ << "\n";
}

void Reporter::print_result_line(const Outcome& outcome) {
    std::string word = result_word(outcome.result);
    // With a reason, this reads "ignored, REASON".
    if (outcome.result == Result::Ignored && outcome.entry->ignore_reason)
        word += ", " + std::string(*outcome.entry->ignore_reason);
    out_ << "test " << outcome.entry->name << " ... " << colored(word, result_paint(outcome.result));
    if (style_.report_time && ran(outcome.result)) {
        std::string time = " <" + seconds_text(outcome.duration, 3) + "s>";
        auto paint = time_paint(outcome.entry->kind, outcome.duration);
        out_ << (paint ? colored(time, *paint) : time);
    }
    out_ << "\n";
}

void Reporter::finished(const Outcome& outcome) {
    // Not-started cases get no line here; the JSON stream receives their events from
    // conclude_json.
    if (style_.format == Format::Junit || outcome.result == Result::NotStarted) return;
    if (style_.format == Format::Json)
        out_ << test_result_event(outcome, style_.report_time, style_.show_output);
    else if (style_.format == Format::Terse)
        print_terse_mark(outcome.result);
    else
        print_result_line(outcome);
    out_.flush();
}

// Only events go to standard output; what the pretty report says besides
// them goes to the side.
void Reporter::conclude_json(const std::vector<Outcome>& outcomes, const Summary& summary) {
    for (const Outcome& outcome : outcomes) {
        if (outcome.result != Result::NotStarted) continue;
        // Each not-started case gets both a started and a result event, so the stream accounts for
        // every selected case.
        out_ << test_started_event(outcome.entry->name) << test_result_event(outcome, style_.report_time);
    }
    // Interrupted cases count as failed and not-started ones as ignored, as in abandoned_run_text.
    out_ << suite_result_event(!summary.failed(), summary.passed, summary.failed_count + summary.interrupted_count,
                               summary.ignored + summary.not_started, summary.filtered_out, summary.elapsed);
    out_.flush();
    if (!summary.warnings.empty()) {
        side_ << "warnings:\n";
        for (const auto& line : summary.warnings) side_ << "    " << line << "\n";
    }
    if (summary.interrupted) side_ << interrupted_text(summary.interrupted_count, summary.not_started);
    side_.flush();
}

void Reporter::conclude(std::vector<Outcome>& outcomes, Summary& summary) {
    // Sorting by name makes the report independent of the order the threads finished in; it must
    // happen before pointers into `outcomes` are taken.
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.entry->name < b.entry->name; });
    std::vector<const Outcome*> failures;
    // The counts are added to rather than set, so the summary must start at zero.
    for (const Outcome& outcome : outcomes) {
        if (outcome.result == Result::Passed) ++summary.passed;
        if (outcome.result == Result::Ignored) ++summary.ignored;
        if (outcome.result == Result::Interrupted) ++summary.interrupted_count;
        if (outcome.result == Result::NotStarted) ++summary.not_started;
        if (outcome.result == Result::Failed) {
            ++summary.failed_count;
            failures.push_back(&outcome);
        }
    }
    // The counts are still filled for JUnit, because the runner writes that report from the
    // summary afterwards.
    if (style_.format == Format::Junit) return;
    if (style_.format == Format::Json) return conclude_json(outcomes, summary);
    // Needed only when the last row is partial; a full row of 88 already ended with its newline.
    if (style_.format == Format::Terse && terse_column_ % 88 != 0) out_ << "\n";
    if (style_.show_output) print_successes(out_, outcomes);
    if (!failures.empty()) {
        out_ << "\nfailures:\n\n";
        for (const Outcome* outcome : failures) print_block(out_, *outcome, failure_text(*outcome));
        out_ << "failures:\n";
        for (const Outcome* outcome : failures) out_ << "    " << outcome->entry->name << "\n";
    }
    if (!summary.warnings.empty()) {
        out_ << "\nwarnings:\n";
        for (const auto& line : summary.warnings) out_ << "    " << line << "\n";
    }
    if (summary.interrupted) out_ << interrupted_text(summary.interrupted_count, summary.not_started);
    out_ << "\ntest result: "
         << (summary.failed() ? colored("FAILED", Paint::Red) : colored("ok", Paint::Green)) << ". "
         << summary.passed << " passed; " << summary.failed_count << " failed; " << summary.ignored
         << " ignored; 0 measured; " << summary.filtered_out << " filtered out; ";
    // Only an interrupted run has cases that neither passed, failed nor
    // were ignored; the counts then still add up to the selection.
    if (summary.interrupted)
        out_ << summary.interrupted_count << " interrupted; " << summary.not_started << " not started; ";
    // The total time is shown with two decimals, where each case's time has three.
    out_ << "finished in " << seconds_text(summary.elapsed, 2) << "s\n\n";
    out_.flush();
}

}  // namespace harness
