// Clock readings in the two forms vesk stores: an RFC 3339 UTC stamp of the
// wall clock for perch records, and the steady clock's nanosecond count that
// orders message names (see Inbox: the wall clock may be stepped back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// For example "2026-01-01T00:00:00Z".
std::string utc_timestamp_now();

// Nanoseconds on the steady clock, which never goes back while the machine
// runs and is the same for every process (it starts anew at boot).
std::uint64_t steady_nanoseconds();

// Decimal digits, left-padded with zeros to at least `width` characters.
std::string zero_padded(std::uint64_t value, std::size_t width);

}  // namespace vesk
