// Finding the caller's own perch: the one set up under the caller's
// VESK_SESSION_ID.
#pragma once

#include <string>
#include <string_view>

#include "perch_store.hpp"

namespace vesk {

// The id of the caller's perch. When it cannot be found, throws
// CommandFailure (exit 1) with "Could not determine your perch", the reason,
// and `hint`, which tells how to name the perch instead.
std::string resolve_caller_perch(const PerchStore& store, std::string_view hint);

}  // namespace vesk
