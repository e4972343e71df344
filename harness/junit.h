// The run as a JUnit XML report, for CI systems that read one.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace harness {

// Text made safe for XML character data and attribute values: markup
// characters escaped, invalid UTF-8 replaced, and characters XML 1.0 cannot
// hold (control characters) shown as \u{..}.
std::string xml_escape(std::string_view text);

void write_junit(std::ostream& out, std::string_view suite_name, const std::vector<Outcome>& outcomes,
                 const Summary& summary);

}  // namespace harness
