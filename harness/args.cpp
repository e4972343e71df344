/*
 * Turns the runner's argument vector into an Options value, in the manner of libtest's command
 * line. parse_args walks the arguments once, splitting "--name=value" forms, sending words that do
 * not start with a dash to filters and each known option to its field. Small parsers check option
 * values and throw UsageError on a bad one. Options of the program's own are matched by name from
 * the caller's list and kept as name-value pairs in order. usage builds the help text, with the
 * program's lines placed before the help line.
 */
#include "args.h"

#include <algorithm>
#include <charconv>

namespace harness {

namespace {

// from_chars must consume the whole text, so "4x", "" and "-1" fail (parsing an unsigned accepts
// no sign), and 0 is refused as well.
unsigned parse_threads(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        throw UsageError("argument for --test-threads must be a number > 0 (got '" + text + "')");
    return value;
}

// Negative values and values above 1e6 seconds are refused, and the !(seconds >= 0) form also
// refuses NaN. A value of 1.5 becomes 1500.5 and truncates to 1500 ms, while 0.0001 gives 0.6,
// truncates to 0 and is raised to 1 ms.
std::optional<std::chrono::milliseconds> parse_timeout(const std::string& text) {
    double seconds = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
        seconds > 1e6)
        throw UsageError("argument for --timeout must be a number of seconds >= 0 (got '" + text +
                         "')");
    if (seconds == 0) return std::nullopt;
    // Any positive limit is at least a millisecond: 0 means "off", never "at once".
    return std::chrono::milliseconds(std::max(1LL, static_cast<long long>(seconds * 1000 + 0.5)));
}

Format parse_format(const std::string& text) {
    if (text == "pretty") return Format::Pretty;
    if (text == "terse") return Format::Terse;
    if (text == "json") return Format::Json;
    if (text == "junit") return Format::Junit;
    throw UsageError("argument for --format must be pretty, terse, json or junit (got '" + text + "')");
}

Color parse_color(const std::string& text) {
    if (text == "auto") return Color::Auto;
    if (text == "always") return Color::Always;
    if (text == "never") return Color::Never;
    throw UsageError("argument for --color must be auto, always or never (got '" + text + "')");
}

// -Z only opens libtest's unstable options, which are all open here: scripts
// written for a nightly libtest pass it and must not fail.
void check_unstable_flag(const std::string& text) {
    if (text != "unstable-options")
        throw UsageError("argument for -Z must be unstable-options (got '" + text + "')");
}

}  // namespace

Options parse_args(const std::vector<std::string>& args, const std::vector<std::string>& program_options) {
    Options options;
    bool only_positional = false;
    bool quiet = false;
    std::optional<Format> format;  // an explicit --format wins over -q, wherever each stands
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the following argument as the value by advancing i, so the loop does not see
        // that argument again; a missing one is a usage error.
        auto value = [&](const std::string& option) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError("option '" + option + "' requires an argument");
            return args[++i];
        };
        // Both "--opt value" and "--opt=value".
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Only arguments starting with "--" are split, at the first '=', so "--skip=a=b" gives the
        // value "a=b"; short options and everything after "--" keep their whole text as the name.
        if (!only_positional && arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        // An inline value wins; otherwise the next argument is taken even when it starts with a
        // dash, so "--skip --exact" skips names containing "--exact".
        auto take = [&]() -> std::string { return inline_value ? *inline_value : value(name); };
        auto no_value = [&] {
            if (inline_value) throw UsageError("option '" + name + "' takes no argument");
        };

        // Tested on the whole argument, not the split name: a lone "-" and an empty argument are
        // filters, like any word that does not start with a dash.
        if (only_positional || arg.empty() || arg[0] != '-' || arg == "-") {
            options.filters.push_back(arg);
        } else if (arg == "--") {
            only_positional = true;
        } else if (name == "--exact") {
            // The comma operator runs no_value first, so "--exact=1" throws before the flag is
            // set.
            no_value(), options.exact = true;
        } else if (name == "--list") {
            no_value(), options.list = true;
        } else if (name == "--ignored") {
            no_value(), options.ignored = true;
        } else if (name == "--include-ignored") {
            no_value(), options.include_ignored = true;
        } else if (name == "-q" || name == "--quiet") {
            no_value(), quiet = true;
        } else if (name == "-h" || name == "--help") {
            no_value(), options.help = true;
        } else if (name == "--version") {
            no_value(), options.version = true;
        } else if (std::find(program_options.begin(), program_options.end(), name) != program_options.end()) {
            options.program_values.emplace_back(name, take());
        } else if (name == "--show-output") {
            no_value(), options.show_output = true;
        } else if (name == "--nocapture" || name == "--no-capture") {
            no_value(), options.nocapture = true;
        } else if (name == "--keep-homes") {
            no_value(), options.keep_homes = true;
        } else if (name == "--format") {
            format = parse_format(take());
        } else if (name == "--color") {
            options.color = parse_color(take());
        } else if (name == "--report-time") {
            no_value(), options.report_time = true;
        } else if (name == "-Z") {
            check_unstable_flag(value(name));
        } else if (name.rfind("-Z", 0) == 0) {
            check_unstable_flag(name.substr(2));
        } else if (name == "--logfile") {
            options.logfile = take();
            // An empty inline value, as in "--logfile=", reaches this line and is refused.
            if (options.logfile->empty()) throw UsageError("argument for --logfile must be a path");
        } else if (name == "--skip") {
            options.skip.push_back(take());
        } else if (name == "--test-threads") {
            options.threads = parse_threads(take());
        } else if (name == "--timeout") {
            options.timeout = parse_timeout(take());
        } else {
            throw UsageError("unrecognized option: '" + arg + "'");
        }
    }
    // Checked after the loop, so the two options clash in either order.
    if (options.ignored && options.include_ignored)
        throw UsageError("--ignored and --include-ignored cannot be used together");
    // -q picks terse only when no --format was given, so "--format pretty -q" stays pretty.
    options.format = format ? *format : quiet ? Format::Terse : Format::Pretty;
    return options;
}

// program_lines is inserted as it is, so each of its lines must carry its own indent and line end.
std::string usage(const std::string& program, const std::string& program_lines) {
    return "Usage: " + program + R"( [OPTIONS] [NAME...]

Runs the cases whose names contain any NAME (all cases when none is given).

Options:
    --exact             NAME must equal a case's name instead of occurring in it
    --skip NAME         leave out cases whose names contain NAME (repeatable;
                        with --exact, equal NAME)
    --ignored           run only the ignored cases
    --include-ignored   run the ignored cases too
    --list              print the selected cases and run none (with the terse
                        format only their "NAME: test" lines)
    --test-threads N    run N cases at once (default: one per hardware thread;
                        1 runs them one after the other)
    --timeout SECONDS   limit for each child process a case runs (default 60;
                        0 turns the limit off)
    --format FORMAT     pretty (default), terse (one character per case),
                        json (one JSON event per line, as libtest writes
                        them) or junit (a JUnit XML report on standard output)
    --logfile PATH      also write a JUnit XML report to PATH
    --show-output       show what passed cases did and what their runs printed
                        too, in a successes: section
    --nocapture         print each run's output as soon as the run ends, each
                        line after the case's name (also --no-capture)
    --keep-homes        keep the home of every failed case and show its path
    -q, --quiet         the terse format, unless --format says otherwise
    --color WHEN        auto (default: colour on a terminal, unless NO_COLOR
                        is set and not empty), always or never
    --report-time       show how long each case took
    -Z unstable-options accepted for libtest's sake; changes nothing
)" + program_lines + R"(    -h, --help          print this text
)";
}

}  // namespace harness
