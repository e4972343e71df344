// A deferred send must leave an idle poll asleep; the next normal send must
// wake it, and the woken poll must hand over both messages and end well.
#include "cases.h"

#include <system_error>

#include "fixture/line_capture.h"
#include "fixture/pipe_drain.h"
#include "fixture/text.h"

using namespace fixture;
using namespace std::chrono_literals;

namespace {

constexpr auto settling_pause = 500ms;
constexpr auto idle_window = 1500ms;
constexpr auto wake_deadline = 2s;
constexpr auto status_interval = 100ms;
// Once the poll has ended, its output ends with it; only something it left
// behind could hold the pipe longer.
constexpr auto reader_grace = 500ms;

std::optional<process::ExitStatus> query(PollChild& poll) {
    try {
        return poll.try_wait();
    } catch (const process::Error& error) {
        harness::fail(std::string("try_wait failed: ") + error.what());
    }
}

}  // namespace

HARNESS_CASE(deferred_send_does_not_wake_idle_poll) {
    auto home = setup_home();
    auto poll = PollChild::start(home, {"poll", "parent", "--setup", "--once"}, "failed to spawn poll parent");
    auto pipe = poll.take_stdout();
    if (!pipe.valid()) harness::fail("poll stdout missing");
    std::optional<LineCapture> capture;
    try {
        capture.emplace(std::move(pipe));
        // Nothing here looks at the poll's standard error, but a poll that
        // writes much there must not stall on a full pipe.
        drain_in_background(poll.take_stderr());
    } catch (const std::system_error& error) {
        harness::fail(std::string("failed to spawn thread: ") + error.what());
    }
    harness::pause_for(settling_pause);

    auto deferred = named_run(
        vesk_command(home).args({"send", "parent", "notifier", "--deferred"}).stdin_bytes("DEFERRED_NOTICE\n"),
        "vesk send --deferred failed");
    check_exit(deferred.code, 0, with_text("vesk send --deferred should exit 0; stderr: {stderr}", deferred.stderr_text()));
    harness::pause_for(idle_window);

    if (auto status = query(poll))
        harness::fail("poll child exited early after deferred send (status: " + status->describe() +
                      "); stdout captured: " + quote_text(capture->excerpt()));
    if (capture->contains("DEFERRED_NOTICE"))
        harness::fail("deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: " +
                      quote_text(capture->excerpt()));

    auto normal = named_run(vesk_command(home).args({"send", "parent", "notifier"}).stdin_bytes("REAL_MESSAGE\n"),
                            "vesk send failed");
    check_exit(normal.code, 0, with_text("vesk send (normal) should exit 0; stderr: {stderr}", normal.stderr_text()));

    auto deadline = std::chrono::steady_clock::now() + wake_deadline;
    bool woken = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = query(poll)) {
            if (!status->success()) harness::fail("poll should exit successfully; got: " + status->describe());
            woken = true;
            break;
        }
        harness::pause_for(status_interval);
    }
    if (!woken) {
        poll.terminate();
        try {
            // Ended by SIGKILL it is gone at once, unless stuck in the
            // kernel: the case does not wait for that.
            poll.wait_until(process::Clock::now() + process::Child::reap_limit);
        } catch (const process::Error&) {
            // It was forced to end; how it ended does not matter here.
        }
        harness::fail("normal send did not wake poll within 2 s; captured stdout: " + quote_text(capture->excerpt()));
    }

    if (!capture->wait_for_end(reader_grace))
        harness::note("the poll ended, but its output stayed open; its capture is taken as it is");
    if (!capture->contains("REAL_MESSAGE"))
        harness::fail("poll must deliver REAL_MESSAGE on normal send; got: " + quote_text(capture->excerpt()));
    if (!capture->contains("DEFERRED_NOTICE"))
        harness::fail("on wake, poll should drain all messages incl. deferred; got: " + quote_text(capture->excerpt()));
}
