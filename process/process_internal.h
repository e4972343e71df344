// Shared by the platform files, not part of the interface: the registry of
// live children that an interruption ends. Each platform's Child::Impl knows
// how to end its own process group or job.
#pragma once

#include "process.h"

namespace process::live {

// Kills the child itself and its process group or job; defined beside each
// Child::Impl.
void kill_group(Child::Impl& child);

// The child's process id; defined beside each Child::Impl.
long id_of(const Child::Impl& child);

// The ids of every registered child.
std::vector<long> ids();

// True from the first terminate_all_children() on: no new child may start.
bool refusing_spawns();

// Registers a child that has just started. When an interruption came while
// it started, the child is killed at once (it missed terminate_all_children).
void add(Child::Impl& child);

// Forgets a child that is about to be ended and reaped.
void remove(Child::Impl& child);

}  // namespace process::live
