#pragma once

#include <span>

#include "harness/harness.h"

// The suite's 22 cases, sorted by name.
std::span<const harness::CaseEntry* const> case_registry();
