#include "report.h"

#include <algorithm>
#include <cstdio>

namespace harness {

namespace {

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

void print_failure(std::ostream& out, const Outcome& outcome) {
    out << "---- " << outcome.entry->name << " ----\n" << failure_text(outcome) << "\n";
}

void print_what_it_did(std::ostream& out, const Outcome& outcome) {
    out << "---- " << outcome.entry->name << " ----\n  what the case did:\n";
    for (const auto& line : outcome.notes) out << "    " << line << "\n";
    out << "\n";
}

// As the failures, for passed cases that ran anything: --show-output.
void print_successes(std::ostream& out, const std::vector<Outcome>& outcomes) {
    std::vector<const Outcome*> passed;
    for (const Outcome& outcome : outcomes)
        if (outcome.result == Result::Passed) passed.push_back(&outcome);
    if (passed.empty()) return;
    out << "\nsuccesses:\n\n";
    for (const Outcome* outcome : passed)
        if (!outcome->notes.empty()) print_what_it_did(out, *outcome);
    out << "\nsuccesses:\n";
    for (const Outcome* outcome : passed) out << "    " << outcome->entry->name << "\n";
}

}  // namespace

std::string failure_text(const Outcome& outcome) {
    std::string text = outcome.message + "\n";
    if (!outcome.location.empty()) text += "  at " + outcome.location + "\n";
    if (!outcome.notes.empty()) {
        text += "  what the case did:\n";
        for (const auto& line : outcome.notes) text += "    " + line + "\n";
    }
    return text;
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::chrono::duration<double>(elapsed).count());
    return text;
}

void print_list(std::ostream& out, const std::vector<const CaseEntry*>& cases) {
    for (const CaseEntry* entry : cases) out << entry->name << ": test\n";
    out << "\n" << plural(cases.size(), "test") << ", 0 benchmarks\n";
}

void Reporter::start(std::size_t count) {
    if (format_ == Format::Junit) return;
    out_ << "\nrunning " << plural(count, "test") << "\n";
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
    return "?";
}

static char result_mark(Result result) {
    switch (result) {
        case Result::Passed: return '.';
        case Result::Failed: return 'F';
        case Result::Ignored: return 'i';
        case Result::Interrupted: return 'I';
        case Result::NotStarted: return ' ';
    }
    return '?';
}

std::string interrupted_text(std::size_t interrupted, std::size_t not_started) {
    return "\ninterrupted: the run was stopped by the user; " + plural(interrupted, "case") + " cut off, " +
           plural(not_started, "case") + " not started\n";
}

void Reporter::finished(const Outcome& outcome) {
    if (format_ == Format::Junit || outcome.result == Result::NotStarted) return;
    const char* word = result_word(outcome.result);
    if (format_ == Format::Terse) {
        out_ << result_mark(outcome.result);
        if (++terse_column_ % 88 == 0) out_ << "\n";
    } else {
        out_ << "test " << outcome.entry->name << " ... " << word;
        if (outcome.result == Result::Ignored && outcome.entry->ignore_reason)
            out_ << ", " << *outcome.entry->ignore_reason;
        out_ << "\n";
    }
    out_.flush();
}

void Reporter::conclude(std::vector<Outcome>& outcomes, Summary& summary) {
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.entry->name < b.entry->name; });
    std::vector<const Outcome*> failures;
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
    if (format_ == Format::Junit) return;
    if (format_ == Format::Terse && terse_column_ % 88 != 0) out_ << "\n";
    if (show_output_) print_successes(out_, outcomes);
    if (!failures.empty()) {
        out_ << "\nfailures:\n\n";
        for (const Outcome* outcome : failures) print_failure(out_, *outcome);
        out_ << "failures:\n";
        for (const Outcome* outcome : failures) out_ << "    " << outcome->entry->name << "\n";
    }
    if (!summary.warnings.empty()) {
        out_ << "\nwarnings:\n";
        for (const auto& line : summary.warnings) out_ << "    " << line << "\n";
    }
    if (summary.interrupted) out_ << interrupted_text(summary.interrupted_count, summary.not_started);
    out_ << "\ntest result: " << (summary.failed() ? "FAILED" : "ok") << ". " << summary.passed
         << " passed; " << summary.failed_count << " failed; " << summary.ignored << " ignored; 0 measured; "
         << summary.filtered_out << " filtered out; ";
    // Only an interrupted run has cases that neither passed, failed nor
    // were ignored; the counts then still add up to the selection.
    if (summary.interrupted)
        out_ << summary.interrupted_count << " interrupted; " << summary.not_started << " not started; ";
    out_ << "finished in " << seconds_text(summary.elapsed, 2) << "s\n\n";
    out_.flush();
}

}  // namespace harness
