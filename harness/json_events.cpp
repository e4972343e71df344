/*
 * Builds each of libtest's JSON events as one line of text ending in a line feed. Names and other
 * text go through json_string, which first makes the text valid UTF-8 and then escapes it;
 * durations go through json_seconds. field appends an already formatted value after a comma.
 * result_fields maps each case result onto libtest's event words, so a case's closing line depends
 * on its Outcome and on the report_time and show_output flags.
 */
#include "json_events.h"

#include <charconv>
#include <cstdio>

#include "utf8.h"

namespace harness {

namespace {

// The value is inserted raw, so callers pass JSON text: a quoted json_string, a number, or a word
// such as ok already in quotes.
std::string field(std::string_view name, const std::string& value) {
    return ", \"" + std::string(name) + "\": " + value;
}

std::string count(std::size_t value) { return std::to_string(value); }

// The message tools show for a case the interruption cut off.
constexpr std::string_view interrupted_output = "the run was interrupted while the case ran\n";
constexpr std::string_view not_started_message = "not started: the run was interrupted";

// exec_time is added only for results of cases that ran; ignored and not-started cases get none,
// even with report_time.
std::string result_fields(const Outcome& outcome, bool report_time, bool show_output) {
    const std::string time = report_time ? field("exec_time", json_seconds(outcome.duration)) : "";
    switch (outcome.result) {
        case Result::Passed:
            // A passed case gets a stdout field only when show_output is on and it left notes;
            // otherwise its line carries just the event.
            if (show_output && !outcome.notes.empty())
                return field("event", "\"ok\"") + time + field("stdout", json_string(what_it_did_text(outcome)));
            return field("event", "\"ok\"") + time;
        case Result::Failed: return field("event", "\"failed\"") + time + field("stdout", json_string(failure_text(outcome)));
        case Result::Interrupted:
            return field("event", "\"failed\"") + time + field("stdout", json_string(interrupted_output));
        case Result::Ignored: {
            std::string fields = field("event", "\"ignored\"");
            if (outcome.entry->ignore_reason) fields += field("message", json_string(*outcome.entry->ignore_reason));
            return fields;
        }
        // A case the interruption kept from starting is reported as ignored with a fixed message,
        // so it is counted among the ignored.
        case Result::NotStarted: return field("event", "\"ignored\"") + field("message", json_string(not_started_message));
    }
    return {};
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::string out = "\"";
    out.reserve(valid.size() + 2);
    for (char ch : valid) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (is_control(c)) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string json_seconds(std::chrono::nanoseconds duration) {
    // Whole seconds and the nanoseconds beyond them, added as doubles: the
    // same double libtest prints for the same duration.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // For 1.5 s, whole is 1 s and the rest is 500000000 ns, so 1 + 0.5 gives 1.5, which fixed
    // to_chars without a precision prints as "1.5".
    double seconds = static_cast<double>(whole.count()) + static_cast<double>((duration - whole).count()) / 1e9;
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    // Falls back to "0" when the text does not fit the buffer.
    return error == std::errc() ? std::string(text, end) : "0";
}

std::string suite_started_event(std::size_t test_count) {
    return "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " + count(test_count) + " }\n";
}

std::string test_started_event(std::string_view name) {
    return "{ \"type\": \"test\", \"event\": \"started\", \"name\": " + json_string(name) + " }\n";
}

std::string test_result_event(const Outcome& outcome, bool report_time, bool show_output) {
    return "{ \"type\": \"test\", \"name\": " + json_string(outcome.entry->name) +
           result_fields(outcome, report_time, show_output) + " }\n";
}

std::string suite_result_event(bool ok, std::size_t passed, std::size_t failed, std::size_t ignored,
                               std::size_t filtered_out, std::chrono::nanoseconds elapsed) {
    // measured is written as 0 in every closing event.
    return "{ \"type\": \"suite\", \"event\": " + std::string(ok ? "\"ok\"" : "\"failed\"") +
           field("passed", count(passed)) + field("failed", count(failed)) + field("ignored", count(ignored)) +
           field("measured", "0") + field("filtered_out", count(filtered_out)) +
           field("exec_time", json_seconds(elapsed)) + " }\n";
}

std::string discovery_started_event() { return "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"; }

std::string test_discovered_event(const CaseEntry& entry, bool ignore) {
    const SourceSpan& at = entry.source;
    // A case without an ignore reason gets an empty ignore_message string, not a missing field.
    return "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": " + json_string(entry.name) +
           field("ignore", ignore ? "true" : "false") +
           field("ignore_message", json_string(entry.ignore_reason.value_or(""))) +
           field("source_path", json_string(at.file)) + field("start_line", count(at.start_line)) +
           field("start_col", count(at.start_column)) + field("end_line", count(at.end_line)) +
           field("end_col", count(at.end_column)) + " }\n";
}

std::string discovery_completed_event(std::size_t tests, std::size_t ignored) {
    // benchmarks is fixed at 0, so total repeats the tests count.
    return "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " + count(tests) +
           ", \"benchmarks\": 0, \"total\": " + count(tests) + field("ignored", count(ignored)) + " }\n";
}

}  // namespace harness
