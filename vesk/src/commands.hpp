// The vesk commands. Each takes the words after its own name, reports on
// standard error (markers such as "SENT:<id>" that scripts look for), prints
// data on standard output, and returns the exit code. Errors are thrown as
// CommandFailure or UsageError (output.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "perch_store.hpp"

namespace vesk {

using Words = std::vector<std::string>;

int run_list(const Words& words);
int run_setup(const Words& words);
int run_stop(const Words& words);
int run_cleanup_session(const Words& words);
int run_session_resume(const Words& words);
int run_reboot(const Words& words);

// `command` is "send" or "deliver"; the two differ only in name.
int run_send(const Words& words, std::string_view command);
int run_reply(const Words& words);

int run_poll(const Words& words);

int run_live(const Words& words);

// Shared by the commands that leave a message: stores it in `to`'s inbox and
// notes `from` as a perch that `to` may reply to. Throws CommandFailure with
// "NO_PERCH:<to>" when `to` is not set up.
void leave_message(const PerchStore& store, const std::string& to, const std::string& from, std::string_view body,
                   bool deferred);

// The "NO_PERCH:<id>" failure for a perch that is not set up.
[[noreturn]] void fail_no_perch(const std::string& id);

}  // namespace vesk
