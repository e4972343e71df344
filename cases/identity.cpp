// Commands that act for the caller must fail cleanly when the caller's perch
// cannot be determined: no session id reaches them.
#include "cases.h"

using namespace fixture;

namespace {

// One row per case: the command's arguments, its optional input, and the three failure messages
// used when the run fails, when the exit code is wrong and when the resolution marker is missing.
struct ResolutionRun {
    std::vector<std::string_view> args;
    std::string_view input;  // empty: none
    std::string_view run_failure;
    std::string_view exit_message;
    std::string_view resolution_message;
};

// Runs the command without VESK_SESSION_ID and requires exit code 1 and the
// resolution marker; gives the run.
Captured resolution_run(Home& home, const ResolutionRun& row,
                        std::source_location where = std::source_location::current()) {
    // The string_view arguments are copied into strings one at a time, because the command takes
    // strings.
    auto command = vesk_command(home);
    for (auto arg : row.args) command.arg(std::string(arg));
    // With the session id removed, the caller's perch cannot come from the environment, so
    // commands that act for the caller must hit the resolution error.
    command.remove_env("VESK_SESSION_ID");
    // An empty input sends nothing on stdin; the reboot row uses this.
    if (!row.input.empty()) command.stdin_bytes(std::string(row.input));
    // The where argument defaults to the caller's location, so a failing check points at the
    // case's line, not this helper's.
    auto out = named_run(std::move(command), row.run_failure, where);
    check_exit(out.code, 1, row.exit_message, where);
    check_contains(out.stderr_text(), "Could not determine your perch", row.resolution_message, where);
    // The run is returned so that a case can check more; the deliver case checks for the "vesk
    // send" hint.
    return out;
}

}  // namespace

HARNESS_CASE(native_deliver_without_from_arg_resolution_error) {
    auto home = setup_home();
    // With targetid set up, the recipient exists, so the exit 1 can only come from resolving the
    // sender.
    named_run(vesk_command(home).args({"setup", "targetid"}), "setup failed");
    auto out = resolution_run(home, {{"deliver", "targetid"}, "test message\n", "deliver without from failed",
                                     "deliver without from should exit 1 when resolution fails",
                                     "deliver without from stderr should contain resolution error, got: {stderr}"});
    check_contains(out.stderr_text(), "vesk send", "error should contain command hint, got: {stderr}");
    cleanup_run(vesk_command(home).args({"stop", "targetid"}));
}

HARNESS_CASE(native_send_without_from_resolution_error) {
    auto home = setup_home();
    // No target perch is made: the resolution error is expected before any target would be looked
    // up.
    resolution_run(home, {{"send", "sometarget"}, "send body\n", "send without from failed",
                          "send without from should exit 1 when resolution fails",
                          "send without from should show resolution error, got: {stderr}"});
}

HARNESS_CASE(native_reply_without_my_id_resolution_error) {
    auto home = setup_home();
    resolution_run(home, {{"reply", "sometarget"}, "reply body\n", "reply without my_id failed",
                          "reply without my_id should exit 1 when resolution fails",
                          "reply without my_id should show resolution error, got: {stderr}"});
}

HARNESS_CASE(native_reboot_without_id_resolution_error) {
    auto home = setup_home();
    // Reboot has no arguments and no input; the empty string means no stdin at all.
    resolution_run(home, {{"reboot"}, "", "reboot without id failed",
                          "reboot without id should exit 1 when resolution fails",
                          "reboot without id should show resolution error, got: {stderr}"});
}
