/*
 * Writes a JUnit XML report: one testsuite holding a testcase for each outcome, in the order
 * given. The suite's counts come from the Summary: failed cases become failures, interrupted ones
 * errors, and ignored plus not-started ones skipped. Text reaches the XML only through xml_escape,
 * which repairs the UTF-8 and escapes markup and line breaks, so the same text fits both
 * attributes and element bodies.
 */
#include "junit.h"

#include <chrono>
#include <cstdio>

#include "utf8.h"

namespace harness {

namespace {

// Text before the first line feed, or all of it when there is none; used for the failure's message
// attribute.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The report's text without its last line end.
std::string failure_body(const Outcome& outcome) {
    std::string body = failure_text(outcome);
    body.pop_back();
    return body;
}


// All lines go inside one element, each followed by an escaped line feed, so the element stays on
// a single line of XML; with no lines, no element is written.
void write_lines(std::ostream& out, const char* element, const std::vector<std::string>& lines,
                 const char* indent) {
    if (lines.empty()) return;
    out << indent << "<" << element << ">";
    for (const auto& line : lines) out << xml_escape(line) << "&#10;";
    out << "</" << element << ">\n";
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (char ch : valid) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Line feed, carriage return and tab become character references so they survive in
            // attribute values, where XML would otherwise turn them into spaces.
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            default:
                if (is_control(c))
                    out += control_escape(c);
                else
                    out += ch;
        }
    }
    return out;
}

void write_junit(std::ostream& out, std::string_view suite_name, const std::vector<Outcome>& outcomes,
                 const Summary& summary) {
    std::string name = xml_escape(suite_name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    out << "  <testsuite name=\"" << name << "\" tests=\"" << outcomes.size() << "\" failures=\""
        << summary.failed_count << "\" errors=\"" << summary.interrupted_count << "\" skipped=\""
        << summary.ignored + summary.not_started << "\" time=\"" << seconds_text(summary.elapsed, 3) << "\">\n";
    if (summary.interrupted)
        out << "    <properties>\n      <property name=\"interrupted\" value=\"true\"/>\n    </properties>\n";
    for (const Outcome& outcome : outcomes) {
        out << "    <testcase classname=\"" << name << "\" name=\"" << xml_escape(outcome.entry->name)
            << "\" time=\"" << seconds_text(outcome.duration, 3) << "\"";
        // A passed case with no warnings and no captured output is written as a self-closing
        // element; anything else opens the element for its children.
        if (outcome.result == Result::Passed && outcome.warnings.empty() && outcome.stdout_lines.empty() &&
            outcome.stderr_lines.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (outcome.result == Result::Failed) {
            out << "      <failure type=\"failure\" message=\"" << xml_escape(first_line(outcome.message)) << "\">"
                << xml_escape(failure_body(outcome)) << "</failure>\n";
        } else if (outcome.result == Result::Interrupted) {
            out << "      <error type=\"interrupted\" message=\"the run was interrupted while the case ran\"/>\n";
        } else if (outcome.result == Result::NotStarted) {
            out << "      <skipped message=\"not started: the run was interrupted\"/>\n";
        } else if (outcome.result == Result::Ignored) {
            out << "      <skipped";
            if (outcome.entry->ignore_reason) out << " message=\"" << xml_escape(*outcome.entry->ignore_reason) << "\"";
            out << "/>\n";
        }
        write_lines(out, "system-out", outcome.stdout_lines, "      ");
        // Warnings come first, then the captured stderr, both in one system-err element.
        std::vector<std::string> err_lines = outcome.warnings;
        err_lines.insert(err_lines.end(), outcome.stderr_lines.begin(), outcome.stderr_lines.end());
        write_lines(out, "system-err", err_lines, "      ");
        out << "    </testcase>\n";
    }
    std::vector<std::string> suite_lines = summary.warnings;
    // An interrupted run adds a line with its cut-off and not-started counts to the suite's
    // system-err, after the summary's warnings.
    if (summary.interrupted)
        suite_lines.push_back("interrupted: the run was stopped by the user; " +
                              std::to_string(summary.interrupted_count) + " cut off, " +
                              std::to_string(summary.not_started) + " not started");
    write_lines(out, "system-err", suite_lines, "    ");
    out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace harness
