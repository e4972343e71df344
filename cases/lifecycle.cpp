// Listing, setting up and stopping perches, and the two session commands,
// each in a fresh home where no perch exists yet.
#include "cases.h"

using namespace fixture;

// In a fresh home, list must print nothing on stdout and put its "No vesks." message on stderr.
HARNESS_CASE(native_list_empty) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"list"}), "failed to run vesk list");
    check_exit(out.code, 0, "list empty should exit 0");
    check_empty(out.out, "list empty stdout should be empty");
    check_contains(out.stderr_text(), "No vesks.", "list_empty stderr should contain 'No vesks.', got: {stderr}");
}

HARNESS_CASE(native_setup) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"setup", "testid"}), "failed to run vesk setup testid");
    check_exit(out.code, 0, "setup should exit 0");
    check_contains(out.stderr_text(), "READY:testid", "setup stderr should contain 'READY:testid', got: {stderr}");
    // Setup leaves a ready file under .qbx/veskery/<id>; the wake benchmark's start_poll waits for
    // the same kind of file.
    check_exists(home.path() / ".qbx/veskery/testid/ready",
                 R"(assertion failed: home.path().join(".qbx/veskery/testid/ready").exists())");
}

// Stopping a perch that was never set up still reports STOPPED with its id; the exit code is not
// checked here.
HARNESS_CASE(native_stop_nonexistent) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"stop", "nosuchid"}), "failed to run vesk stop nosuchid");
    check_contains(out.stderr_text(), "STOPPED:nosuchid",
                   "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: {stderr}");
}

// Stop --all in a home with no perches must still exit 0 and report STOPPED:all.
HARNESS_CASE(native_stop_all) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"stop", "--all"}), "failed to run vesk stop --all");
    check_exit(out.code, 0, "stop --all should exit 0");
    check_contains(out.stderr_text(), "STOPPED:all", "stop_all stderr should contain 'STOPPED:all', got: {stderr}");
}

// Only the exit code is checked: with no session state, cleanup-session must still succeed.
HARNESS_CASE(native_cleanup_session_empty) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"cleanup-session"}), "failed to run vesk cleanup-session");
    check_exit(out.code, 0, "cleanup-session empty should exit 0");
}

// As with cleanup-session, resuming with nothing to resume must exit 0; its output is not checked.
HARNESS_CASE(native_session_resume_empty) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"session-resume"}), "failed to run vesk session-resume");
    check_exit(out.code, 0, "session-resume empty should exit 0");
}
