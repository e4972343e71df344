// A running poll receives a direct delivery; a delivery made while no poll
// runs is kept and handed to the next poll.
#include "cases.h"

using namespace fixture;
using namespace std::chrono_literals;

// A poll with --setup and --once is started first, then the case pauses 500 ms so that the poll is
// running when the delivery below arrives; that delivery should then reach it directly rather than
// be kept.
HARNESS_CASE(native_poll_and_deliver) {
    auto home = setup_home();
    auto poll = PollChild::start(home, {"poll", "p2ptest", "--setup", "--once"}, "failed to spawn poll");
    harness::pause_for(500ms);
    auto sent = named_run(vesk_command(home).args({"deliver", "p2ptest", "sender"}).stdin_bytes("hello via tcp\n"),
                          "deliver failed");
    check_contains(sent.stderr_text(), "SENT:p2ptest", "deliver should confirm SENT:p2ptest, got: {stderr}");
    // wait_and_collect takes the poll as an rvalue, so the poll object is not used after this
    // line; its standard output is then checked for the delivered text.
    auto received = std::move(poll).wait_and_collect("failed to wait for poll");
    check_contains(received.stdout_text(), "hello via tcp", "poll should have received the message, got stdout: {stdout}");
}

HARNESS_CASE(native_spool_fallback) {
    auto home = setup_home();
    named_run(vesk_command(home).args({"setup", "spooltest"}), "setup spooltest failed");
    auto sent = named_run(vesk_command(home).args({"deliver", "spooltest", "sender2"}).stdin_bytes("spooled message\n"),
                          "deliver to spooltest failed");
    check_exit(sent.code, 0, "");
    auto poll = PollChild::start(home, {"poll", "spooltest", "--once"}, "failed to spawn poll for spool test");
    auto received = std::move(poll).wait_and_collect("failed to wait for poll spool");
    auto text = received.stdout_text();
    // Either the message body or the reply-to line naming sender2 counts as proof that the kept
    // delivery reached the poll; the second check runs only when the body is absent.
    if (!text.contains("spooled message"))
        check_contains(text, "__REPLY_TO__:sender2", "poll should have received the spooled message, got stdout: {stdout}");
}
