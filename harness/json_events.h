// The run as libtest's JSON events, one object a line, written the way
// libtest writes them (field order, spacing, escaping), so that tools that
// read libtest's stream read this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "harness.h"
#include "report.h"

namespace harness {

// A JSON string, quotes included: invalid UTF-8 replaced by U+FFFD, `"` and
// `\` escaped, \b \f \n \r \t by name, other control characters and DEL as
// \u00XX; everything else as it is.
std::string json_string(std::string_view text);

// Seconds as libtest writes a duration: the shortest decimal that reads
// back as the same double, without an exponent ("0.000001683", "2").
std::string json_seconds(std::chrono::nanoseconds duration);

std::string suite_started_event(std::size_t test_count);
std::string test_started_event(std::string_view name);

// The end of one case. An interrupted case is "failed" (it did not pass, and
// tools know no other word for it), with the interruption as its output.
// `report_time` adds the case's "exec_time", for cases that ran;
// `show_output` what a passed case did, as its "stdout".
std::string test_result_event(const Outcome& outcome, bool report_time, bool show_output = false);

// The closing event, "ok" or "failed" as the run's verdict. Interrupted
// cases count as failed and not-started ones as ignored, as their own events
// say, so the counts add up to test_count.
std::string suite_result_event(bool ok, std::size_t passed, std::size_t failed, std::size_t ignored,
                               std::size_t filtered_out, std::chrono::nanoseconds elapsed);

// The list (--list): one "discovered" event per case between two of the suite.
std::string discovery_started_event();
std::string test_discovered_event(const CaseEntry& entry, bool ignore);
std::string discovery_completed_event(std::size_t tests, std::size_t ignored);

}  // namespace harness
