// Telling whether the process that made a claim is still running.
//
// A process id alone cannot say so: once the process has ended, the system
// may give its id to a new process. So a claim records the id together with
// the process's start time, and a process counts as the same only when both
// match.
#pragma once

#include <cstdint>

namespace vesk {

struct ProcessMark {
    std::uint64_t id = 0;
    // Linux: clock ticks from boot to the start (/proc/<id>/stat); Windows:
    // the creation time in 100 ns units since 1601; 0 where it is unknown.
    std::uint64_t started = 0;
};

// This process's mark.
ProcessMark own_process_mark();

// True when the marked process has ended: no process has its id, the one
// with its id started at another time (the id was reused), or it is a
// zombie that only waits to be reaped. False when it runs, and also when
// that cannot be told (a process of another user on Windows, say): a claim
// of a live process must never be taken from it.
bool process_has_ended(const ProcessMark& mark);

}  // namespace vesk
