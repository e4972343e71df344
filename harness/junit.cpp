#include "junit.h"

#include <chrono>
#include <cstdio>

#include "utf8.h"

namespace harness {

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string failure_body(const Outcome& outcome) {
    std::string body = outcome.message;
    if (!outcome.location.empty()) body += "\n  at " + outcome.location;
    if (!outcome.notes.empty()) {
        body += "\n  what the case did:";
        for (const auto& line : outcome.notes) body += "\n    " + line;
    }
    return body;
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
        << summary.failed_count << "\" errors=\"0\" skipped=\"" << summary.ignored << "\" time=\""
        << seconds_text(summary.elapsed, 3) << "\">\n";
    for (const Outcome& outcome : outcomes) {
        out << "    <testcase classname=\"" << name << "\" name=\"" << xml_escape(outcome.entry->name)
            << "\" time=\"" << seconds_text(outcome.duration, 3) << "\"";
        if (outcome.result == Result::Passed) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (outcome.result == Result::Failed) {
            out << "      <failure type=\"failure\" message=\"" << xml_escape(first_line(outcome.message)) << "\">"
                << xml_escape(failure_body(outcome)) << "</failure>\n";
        } else {
            out << "      <skipped";
            if (outcome.entry->ignore_reason) out << " message=\"" << xml_escape(*outcome.entry->ignore_reason) << "\"";
            out << "/>\n";
        }
        out << "    </testcase>\n";
    }
    if (!summary.warnings.empty()) {
        out << "    <system-err>";
        for (const auto& line : summary.warnings) out << xml_escape(line) << "&#10;";
        out << "</system-err>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace harness
