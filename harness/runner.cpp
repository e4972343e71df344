// Selection, the worker pool and the run's conclusion.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

#include "args.h"
#include "harness.h"
#include "json_events.h"
#include "junit.h"
#include "report.h"
#include "terminal.h"

namespace harness {

namespace {

Settings current_settings;

std::mutex stop_mutex;
std::condition_variable stop_signal;
std::atomic<bool> stopping{false};

// Console lines of --nocapture and the lines of cases as they end: one at a
// time (the run's list of outcomes grows under it too). Timed, so that a run
// being abandoned waits a bounded time for a line being written and then
// keeps every later one out.
std::timed_mutex console_mutex;
bool print_output_at_once = false;
// Beside a report in a machine format on standard output, the lines go to
// standard error.
std::ostream* output_at_once = &std::cout;

thread_local Outcome* current_outcome = nullptr;  // of the case running on this thread
thread_local std::string_view current_case_name;

// What the run has done so far, for a run that is abandoned before it can
// report (read from another thread, so only counters).
struct Progress {
    std::atomic<std::size_t> selected{0};
    std::atomic<std::size_t> finished{0};  // outcomes of cases that started
    std::atomic<std::size_t> started{0};
    // For the JSON stream's closing event.
    std::atomic<bool> json{false};
    std::atomic<std::size_t> passed{0};
    std::atomic<std::size_t> failed{0};  // interrupted ones too
    std::atomic<std::size_t> ignored{0};
    std::atomic<std::size_t> filtered_out{0};
    std::atomic<std::chrono::steady_clock::rep> began{0};
};
Progress progress;

bool matches(std::string_view name, const std::string& pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool any_match(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches(name, p, exact); });
}

// The cases the options select, in name order.
std::vector<const CaseEntry*> select(std::span<const CaseEntry* const> cases, const Options& options) {
    std::vector<const CaseEntry*> selected;
    for (const CaseEntry* entry : cases) {
        if (!options.filters.empty() && !any_match(entry->name, options.filters, options.exact)) continue;
        if (any_match(entry->name, options.skip, options.exact)) continue;
        if (options.ignored && !entry->ignored) continue;
        selected.push_back(entry);
    }
    std::sort(selected.begin(), selected.end(),
              [](const CaseEntry* a, const CaseEntry* b) { return a->name < b->name; });
    return selected;
}

bool runs(const CaseEntry& entry, const Options& options) {
    return !entry.ignored || options.ignored || options.include_ignored;
}

std::string location_of(const std::source_location& where) {
    return std::string(relative_source(where.file_name())) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

// Runs one case on this thread and says how it went.
Outcome run_one(const CaseEntry& entry) {
    Outcome outcome;
    outcome.entry = &entry;
    if (entry.build_only || entry.compile_fail) {
        outcome.result = Result::Passed;  // nothing to run at this stage
        return outcome;
    }
    current_outcome = &outcome;
    current_case_name = entry.name;
    auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    try {
        entry.entry();
    } catch (const Failure& failure) {
        stopped = true;
        outcome.message = failure.message();
        outcome.location = location_of(failure.where());
    } catch (const std::exception& error) {
        stopped = true;
        outcome.message = std::string("stopped by an exception: ") + error.what();
    } catch (...) {
        stopped = true;
        outcome.message = "stopped by an exception of unknown type";
    }
    outcome.duration = std::chrono::steady_clock::now() - started;
    current_outcome = nullptr;
    current_case_name = {};

    const ExpectedFailure& expected = entry.expected_failure;
    if (stopped && stop_requested()) {
        // Whatever it stopped on, the interruption ended its children first.
        outcome.result = Result::Interrupted;
    } else if (expected.mode == ExpectedFailure::Mode::None) {
        outcome.result = stopped ? Result::Failed : Result::Passed;
    } else if (!stopped) {
        outcome.result = Result::Failed;
        outcome.message = "the case was expected to stop, but it passed";
    } else if (expected.mode == ExpectedFailure::Mode::WithMessage &&
               outcome.message.find(expected.message) == std::string::npos) {
        outcome.result = Result::Failed;
        outcome.message = "the case stopped, but its message lacks the expected text\n  stopped with: " +
                          outcome.message + "\n  expected text: " + std::string(expected.message);
    } else {
        outcome.result = Result::Passed;
        outcome.message.clear();
        outcome.location.clear();
    }
    return outcome;
}

// Cases spend their time waiting on their children, not on the processor, so
// by default every selected case runs at once (up to a bound): a vesk whose
// every command hangs is judged in about one time limit, not one per round.
constexpr std::size_t max_default_threads = 64;

// A std::ostream onto a C file, so that the file can be opened close-on-exec
// (std::ofstream has no way to say so).
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        char c = traits_type::to_char_type(ch);
        return std::fwrite(&c, 1, 1, file_) == 1 ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
    std::FILE* file_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReportFile = std::unique_ptr<std::FILE, FileCloser>;

// The file for the JUnit report, opened before any case runs so that a path
// that cannot be written costs no run; no child inherits it. Empty on
// failure, with errno set.
ReportFile open_report_file(const std::string& path) {
#ifdef _WIN32
    const char* mode = "wbN";  // not inheritable
#else
    const char* mode = "wbe";  // close-on-exec
#endif
    return ReportFile(std::fopen(path.c_str(), mode));
}

// The JUnit report into the opened file, which it closes; false on failure.
bool write_report_file(ReportFile file, std::string_view suite_name, const std::vector<Outcome>& outcomes,
                       const Summary& summary) {
    bool written;
    {
        FileBuffer buffer(file.get());
        std::ostream out(&buffer);
        write_junit(out, suite_name, outcomes, summary);
        written = static_cast<bool>(out.flush());
    }
    return std::fclose(file.release()) == 0 && written;
}

// What the worker counts as each case ends, for a run abandoned before its
// conclusion.
void count_progress(Result result) {
    if (result == Result::Passed) ++progress.passed;
    if (result == Result::Failed || result == Result::Interrupted) ++progress.failed;
    if (result == Result::Ignored) ++progress.ignored;
    ++progress.finished;
}

ReportStyle report_style(const Options& options, bool color) {
    bool console = options.format == Format::Pretty || options.format == Format::Terse;
    return {options.format, color && console, options.report_time, options.show_output};
}

unsigned thread_count(const Options& options, std::size_t jobs) {
    std::size_t wanted = options.threads ? options.threads
                                         : std::max<std::size_t>(std::thread::hardware_concurrency(),
                                                                 std::min(jobs, max_default_threads));
    return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(jobs, 1)));
}

}  // namespace

const Settings& settings() { return current_settings; }

void request_stop() {
    {
        std::lock_guard lock(stop_mutex);
        stopping = true;
    }
    stop_signal.notify_all();
}

bool stop_requested() { return stopping; }

void hold_report_lines(std::chrono::steady_clock::duration limit) {
    // Never released: the process ends holding it.
    (void)console_mutex.try_lock_for(limit);
}

std::string abandoned_run_text() {
    std::size_t selected = progress.selected, started = progress.started, finished = progress.finished;
    // The stream ends with its closing event, the cut-off cases counted as
    // failed and the rest as ignored, as a run that concludes counts them.
    if (progress.json) {
        auto elapsed = std::chrono::steady_clock::now() -
                       std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(progress.began));
        return suite_result_event(false, progress.passed, progress.failed + (started - std::min(finished, started)),
                                  progress.ignored + (selected - std::min(started, selected)), progress.filtered_out,
                                  elapsed);
    }
    return interrupted_text(started - std::min(finished, started), selected - std::min(started, selected)) +
           "the run was abandoned without waiting for its cases; " + std::to_string(finished) + " of " +
           std::to_string(selected) + " had ended\n";
}

void pause_for(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(stop_mutex);
    if (stop_signal.wait_for(lock, duration, [] { return stopping.load(); }))
        fail("interrupted");
}

namespace {
std::mutex warnings_mutex;
std::vector<std::string> warnings;
}  // namespace

void warn(std::string line) {
    if (current_outcome) current_outcome->warnings.push_back(line);
    std::lock_guard lock(warnings_mutex);
    warnings.push_back(std::move(line));
}

std::string_view current_case() { return current_case_name; }

void note_output(std::string_view run, std::string_view stream, const std::vector<std::string>& lines) {
    if (!current_outcome || lines.empty()) return;
    current_outcome->notes.push_back("  " + std::string(stream) + ":");
    for (const auto& line : lines) current_outcome->notes.push_back("    " + line);
    auto& kept = stream == "stdout" ? current_outcome->stdout_lines : current_outcome->stderr_lines;
    kept.push_back(std::string(run) + ":");
    kept.insert(kept.end(), lines.begin(), lines.end());
    if (!print_output_at_once) return;
    std::string text;
    for (const auto& line : lines)
        text += std::string(current_case_name) + ": " + std::string(run) + " " + std::string(stream) + ": " + line + "\n";
    std::lock_guard lock(console_mutex);
    *output_at_once << text << std::flush;
}

void note(std::string line) {
    if (current_outcome) current_outcome->notes.push_back(std::move(line));
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Windows paths name the same file in either case and with either
// separator, and compilers there report them with backslashes while CMake
// writes forward slashes.
bool same_path_char(char a, char b) {
    if (is_separator(a) || is_separator(b)) return is_separator(a) && is_separator(b);
#ifdef _WIN32
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
#else
    return a == b;
#endif
}

}  // namespace

std::string_view strip_source_root(std::string_view file, std::string_view root) {
    while (!root.empty() && is_separator(root.back())) root.remove_suffix(1);
    if (root.empty() || file.size() <= root.size() || !is_separator(file[root.size()])) return file;
    if (!std::equal(root.begin(), root.end(), file.begin(), same_path_char)) return file;
    file.remove_prefix(root.size());
    while (!file.empty() && is_separator(file.front())) file.remove_prefix(1);
    return file;
}

std::string_view relative_source(const char* path) {
#ifdef HARNESS_SOURCE_ROOT
    return strip_source_root(path, HARNESS_SOURCE_ROOT);
#else
    return path;
#endif
}

SourceSpan span_of(std::string_view name, std::source_location where, unsigned name_offset) {
    unsigned column = where.column() + name_offset;
    return {relative_source(where.file_name()), where.line(), column, where.line(),
            column + static_cast<unsigned>(name.size())};
}

int run(int argc, const char* const* argv, std::span<const CaseEntry* const> cases) {
    return run(std::vector<std::string>(argv, argv + argc), cases);
}

int run(const std::vector<std::string>& args, std::span<const CaseEntry* const> cases, void (*after_cases)()) {
    Program program;
    program.after_cases = after_cases;
    return run(args, cases, program);
}

int run(const std::vector<std::string>& args, std::span<const CaseEntry* const> cases, const Program& own) {
    std::string program = args.empty() ? "native_vesk" : args.front();
    void (*after_cases)() = own.after_cases;
    std::vector<std::string> own_names;
    std::string own_help;
    for (const ProgramOption& option : own.options) {
        own_names.push_back(option.name);
        own_help += option.help;
    }
    if (own.version) own_help += "    --version           print the version and what it runs by default\n";
    Options options;
    try {
        options = parse_args(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), own_names);
        if (options.version && !own.version) throw UsageError("unrecognized option: '--version'");
    } catch (const UsageError& error) {
        std::cerr << "error: " << error.what() << "\n\n" << usage(program, own_help);
        return 101;
    }
    if (options.help) {
        std::cout << usage(program, own_help);
        return 0;
    }
    if (options.version) {
        std::cout << own.version();
        return 0;
    }
    for (const auto& [name, value] : options.program_values) {
        auto option = std::find_if(own.options.begin(), own.options.end(),
                                   [&](const ProgramOption& o) { return o.name == name; });
        if (std::string refused = option->take(value); !refused.empty()) {
            std::cerr << "error: " << refused << "; no case was run\n";
            return 101;
        }
    }
    current_settings.child_timeout = options.timeout;
    current_settings.keep_failed_homes = options.keep_homes;
    print_output_at_once = options.nocapture;
    bool machine_report = options.format == Format::Junit || options.format == Format::Json;
    output_at_once = machine_report ? &std::cerr : &std::cout;
    {
        std::lock_guard lock(warnings_mutex);
        warnings.clear();  // a run reports its own problems only
    }

    std::vector<const CaseEntry*> selected = select(cases, options);
    std::size_t filtered_out = cases.size() - selected.size();
    if (options.list) {
        print_list(std::cout, selected, options.format, options.ignored || options.include_ignored);
        return 0;
    }

    ReportFile report_file;
    if (options.logfile) {
        report_file = open_report_file(*options.logfile);
        if (!report_file) {
            std::cerr << "error: cannot write the report to " << *options.logfile << ": "
                      << std::generic_category().message(errno) << "; no case was run\n";
            return 101;
        }
    }

    ColorOutput color(options.color, color_wanted(options.color, stdout_is_terminal(), std::getenv("NO_COLOR"),
                                                  std::getenv("TERM")));
    Reporter reporter(std::cout, std::cerr, report_style(options, color.on()));
    auto started = std::chrono::steady_clock::now();
    progress.selected = selected.size();
    progress.started = progress.finished = progress.passed = progress.failed = progress.ignored = 0;
    progress.filtered_out = filtered_out;
    progress.began = started.time_since_epoch().count();
    progress.json = options.format == Format::Json;
    reporter.start(selected.size());

    std::vector<Outcome> outcomes;  // guarded by console_mutex, with the report lines
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (;;) {
            if (stop_requested()) return;
            std::size_t index = next++;
            if (index >= selected.size()) return;
            const CaseEntry& entry = *selected[index];
            {
                std::lock_guard console(console_mutex);
                reporter.started(entry);
                ++progress.started;  // with its line, for a run abandoned now
            }
            Outcome outcome;
            if (runs(entry, options)) {
                outcome = run_one(entry);
            } else {
                outcome.entry = &entry;
                outcome.result = Result::Ignored;
            }
            // What a passed case's runs printed is reported only when asked for.
            if (outcome.result == Result::Passed && !options.show_output) {
                outcome.stdout_lines.clear();
                outcome.stderr_lines.clear();
            }
            std::lock_guard console(console_mutex);
            reporter.finished(outcome);
            count_progress(outcome.result);
            outcomes.push_back(std::move(outcome));
        }
    };
    std::vector<std::thread> pool;
    unsigned threads = thread_count(options, selected.size());
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (auto& thread : pool) thread.join();
    if (after_cases) after_cases();

    std::vector<bool> reached(selected.size(), false);
    for (const Outcome& outcome : outcomes)
        reached[std::find(selected.begin(), selected.end(), outcome.entry) - selected.begin()] = true;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (reached[i]) continue;
        Outcome outcome;
        outcome.entry = selected[i];
        outcome.result = Result::NotStarted;
        outcomes.push_back(std::move(outcome));
    }
    Summary summary;
    summary.filtered_out = filtered_out;
    summary.interrupted = stop_requested();
    summary.elapsed = std::chrono::steady_clock::now() - started;
    {
        std::lock_guard lock(warnings_mutex);
        summary.warnings = warnings;
    }
    reporter.conclude(outcomes, summary);
    std::string suite_name = std::filesystem::path(program).stem().string();
    if (options.format == Format::Junit) write_junit(std::cout, suite_name, outcomes, summary);
    if (report_file && !write_report_file(std::move(report_file), suite_name, outcomes, summary)) {
        std::cerr << "error: cannot write the report to " << *options.logfile << "\n";
        return 101;
    }
    if (summary.interrupted) return 130;
    return summary.failed() ? 101 : 0;
}

}  // namespace harness
