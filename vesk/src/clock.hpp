// Wall-clock readings in the two forms vesk stores: an RFC 3339 UTC stamp for
// perch records and a fixed-width nanosecond count that sorts message names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// For example "2026-01-01T00:00:00Z".
std::string utc_timestamp_now();

std::uint64_t nanoseconds_since_epoch();

// Decimal digits, left-padded with zeros to at least `width` characters.
std::string zero_padded(std::uint64_t value, std::size_t width);

}  // namespace vesk
