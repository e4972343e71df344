// Handing a message to a perch, to a perch that does not exist, and replying.
#include "cases.h"

using namespace fixture;

// The perch recvr is set up first so that the deliver has a target, and the sender id is given as
// the second argument, so nothing has to be resolved from the session.
HARNESS_CASE(native_deliver) {
    auto home = setup_home();
    named_run(vesk_command(home).args({"setup", "recvr"}), "setup recvr failed");
    auto out = named_run(vesk_command(home).args({"deliver", "recvr", "senderid"}).stdin_bytes("hello world\n"),
                         "deliver failed");
    check_exit(out.code, 0, "deliver should exit 0");
    check_contains(out.stderr_text(), "SENT:recvr", "deliver stderr should contain 'SENT:recvr', got: {stderr}");
    // The perch made above is stopped again once the checks have passed.
    cleanup_run(vesk_command(home).args({"stop", "recvr"}));
}

// No setup is run, so nosuchid has no perch: the deliver must exit 1 and name the missing perch in
// its stderr.
HARNESS_CASE(native_deliver_no_target) {
    auto home = setup_home();
    auto out = named_run(vesk_command(home).args({"deliver", "nosuchid", "fromid"}).stdin_bytes("msg\n"),
                         "deliver_no_target failed");
    check_exit(out.code, 1, "deliver to nonexistent should exit 1");
    check_contains(out.stderr_text(), "NO_PERCH:nosuchid",
                   "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: {stderr}");
}

HARNESS_CASE(native_reply) {
    auto home = setup_home();
    // Both perches are made, and one message from target is put into replier's perch, before the
    // reply is run.
    plain_run(vesk_command(home).args({"setup", "replier"}));
    plain_run(vesk_command(home).args({"setup", "target"}));
    plain_run(vesk_command(home).args({"deliver", "replier", "target"}).stdin_bytes("original message\n"));
    auto out = named_run(vesk_command(home).args({"reply", "target", "replier"}).stdin_bytes("reply body\n"),
                         "reply failed");
    auto err = out.stderr_text();
    // Either marker is accepted: check_contains runs only when "REPLIED:" is absent, so a reply
    // that found nothing to answer still passes if it reports NO_MESSAGES.
    if (!err.contains("REPLIED:"))
        check_contains(err, "NO_MESSAGES:", "reply stderr should contain REPLIED or NO_MESSAGES, got: {stderr}");
    cleanup_run(vesk_command(home).args({"stop", "replier"}));
    cleanup_run(vesk_command(home).args({"stop", "target"}));
}

// The same command shape as native_deliver, with its own perch names, checked for the same exit
// code and SENT marker.
HARNESS_CASE(native_deliver_with_both_args_backward_compat) {
    auto home = setup_home();
    named_run(vesk_command(home).args({"setup", "recvbc"}), "setup failed");
    auto out = named_run(vesk_command(home).args({"deliver", "recvbc", "frombc"}).stdin_bytes("compat test\n"),
                         "deliver with both args failed");
    check_exit(out.code, 0, "deliver with both args should exit 0");
    check_contains(out.stderr_text(), "SENT:recvbc", "deliver with both args should succeed, got: {stderr}");
    cleanup_run(vesk_command(home).args({"stop", "recvbc"}));
}
