// The suite against injected faults: each row makes one vesk command
// misbehave (everything else goes to the bundled vesk) and names the case
// that must fail and what its report must say. The positive control runs
// every case with an empty script, so that a row's fault is the only
// difference between its run and a passing one.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

#include "runs.h"

using namespace suite_test;

namespace {

// How a row's message is compared with the case's failure section in FailsItsCaseWithTheMessage.
enum class Match {
    Whole,  // the case's entire failure message
    Part,   // some text of the case's failure section
};

// One injected fault: the script that makes the fake misbehave, the single case the suite runs
// against it, and the failure text that case must report. Most rows leave match at Whole and
// options empty; hangs() and the rows that quote a time limit set both.
struct Fault {
    // Becomes the test instance's name, so labels must be unique and use only letters, digits and
    // underscores.
    const char* label;
    // Must name one of case_names(); HasARowForEveryCase checks that in both directions.
    const char* case_name;
    // A std::string because hangs() builds the script from the command it is given.
    std::string script;
    // Several rows build it by concatenation, with replacement or a run of 63 x's, so it is a
    // std::string too.
    std::string message;
    Match match = Match::Whole;
    // Split by split_options and passed to the suite after the case name; the rows that wait for a
    // hang use --timeout 1 or 2, and their messages quote that limit.
    const char* options = "";  // more arguments for the suite, split at blanks
};

// Rows whose fake writes bytes that are not valid UTF-8 expect each bad byte or cut sequence to
// appear in the report as this character: the \xff\xfe...\xc3( row expects two of them before
// NO_PERCH and one before the '('.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A command that never ends: the case stops at its run with the run's
// failure message (a plain run has none) and the time limit's error.
Fault hangs(const char* label, const char* case_name, const std::string& command, const std::string& failure) {
    // For command "list" this is "`vesk list` did not end within 1 s (the --timeout limit) and was
    // terminated"; the 1 s matches the "--timeout 1" option the row passes.
    std::string error = "`vesk " + command + "` did not end within 1 s (the --timeout limit) and was terminated";
    // The rule's words are the command as written, so "setup testid" matches only that exact call.
    // With a failure prefix the message reads "failed to run vesk list: `vesk list` did not end
    // ..."; an empty prefix, as in the reply rows whose first runs are plain, leaves the error
    // alone. The whole message must match.
    return {label, case_name, "rule " + command + "\n  hang\n", failure.empty() ? error : failure + ": " + error,
            Match::Whole, "--timeout 1"};
}

// Where a row scripts the poll, the poll sets its perch up through the
// bundled vesk (`call setup ...`) and waits for a file that a scripted send
// touches, so that the two meet at the point the row needs.
const Fault faults[] = {
    // ---- lifecycle ----
    {"list_writes_no_vesks_on_stdout", "native_list_empty", R"(
rule list
  out No vesks.\n
)", "list empty stdout should be empty"},
    {"list_writes_a_lone_line_break_on_stdout", "native_list_empty", R"(
rule list
  out \n
  err No vesks.\n
)", "list empty stdout should be empty"},
    {"list_exits_1_with_the_right_text", "native_list_empty", R"(
rule list
  call
  exit 1
)", "assertion `left == right` failed: list empty should exit 0\n  left: 1\n right: 0"},
    {"list_marker_in_lower_case", "native_list_empty", R"(
rule list
  err no vesks.\n
)", "list_empty stderr should contain 'No vesks.', got: no vesks.\n"},
    {"setup_leaves_no_ready_file", "native_setup", R"(
rule setup testid
  err READY:testid\n
)", R"(assertion failed: home.path().join(".qbx/veskery/testid/ready").exists())"},
    {"setup_exits_1_with_the_right_text", "native_setup", R"(
rule setup testid
  call
  exit 1
)", "assertion `left == right` failed: setup should exit 0\n  left: 1\n right: 0"},
    {"setup_marker_on_stdout", "native_setup", R"(
rule setup testid
  out READY:testid\n
)", "setup stderr should contain 'READY:testid', got: "},
    {"stop_marker_on_stdout_only", "native_stop_nonexistent", R"(
rule stop nosuchid
  out STOPPED:nosuchid\n
)", "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "},
    {"stop_marker_in_lower_case", "native_stop_nonexistent", R"(
rule stop nosuchid
  err stopped:nosuchid\n
)", "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: stopped:nosuchid\n"},
    {"stop_marker_names_a_shorter_id", "native_stop_nonexistent", R"(
rule stop nosuchid
  err STOPPED:nosuch\n
)", "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: STOPPED:nosuch\n"},
    {"stop_all_exits_1_with_the_right_text", "native_stop_all", R"(
rule stop --all
  err STOPPED:all\n
  exit 1
)", "assertion `left == right` failed: stop --all should exit 0\n  left: 1\n right: 0"},
    {"stop_all_floods_stderr_without_the_marker", "native_stop_all", R"(
rule stop --all
  flood err 200000
)", "stop_all stderr should contain 'STOPPED:all', got: " + std::string(63, 'x') + "\n", Match::Part},
    {"stop_all_marker_in_lower_case", "native_stop_all", R"(
rule stop --all
  err stopped:all\n
)", "stop_all stderr should contain 'STOPPED:all', got: stopped:all\n"},
    {"cleanup_session_exits_3", "native_cleanup_session_empty", R"(
rule cleanup-session
  exit 3
)", "assertion `left == right` failed: cleanup-session empty should exit 0\n  left: 3\n right: 0"},
#ifndef _WIN32
    {"cleanup_session_dies_by_a_signal", "native_cleanup_session_empty", R"(
rule cleanup-session
  kill
)", "assertion `left == right` failed: cleanup-session empty should exit 0\n  left: -1\n right: 0"},
#endif
    {"session_resume_exits_2", "native_session_resume_empty", R"(
rule session-resume
  err Usage: vesk session-resume\n
  exit 2
)", "assertion `left == right` failed: session-resume empty should exit 0\n  left: 2\n right: 0"},
    {"session_resume_hangs", "native_session_resume_empty", R"(
rule session-resume
  hang
)", "failed to run vesk session-resume: `vesk session-resume` did not end within 1 s (the --timeout limit) and was "
    "terminated", Match::Whole, "--timeout 1"},
    hangs("list_hangs", "native_list_empty", "list", "failed to run vesk list"),
    hangs("setup_hangs", "native_setup", "setup testid", "failed to run vesk setup testid"),
    hangs("stop_hangs", "native_stop_nonexistent", "stop nosuchid", "failed to run vesk stop nosuchid"),
    hangs("stop_all_hangs", "native_stop_all", "stop --all", "failed to run vesk stop --all"),
    hangs("cleanup_session_hangs", "native_cleanup_session_empty", "cleanup-session",
          "failed to run vesk cleanup-session"),

    // ---- delivery and reply ----
    {"deliver_exits_1_with_the_sent_marker", "native_deliver", R"(
rule deliver recvr senderid
  call
  exit 1
)", "assertion `left == right` failed: deliver should exit 0\n  left: 1\n right: 0"},
    {"deliver_marker_in_lower_case", "native_deliver", R"(
rule deliver recvr senderid
  err sent:recvr\n
)", "deliver stderr should contain 'SENT:recvr', got: sent:recvr\n"},
    {"deliver_to_missing_perch_exits_0", "native_deliver_no_target", R"(
rule deliver nosuchid fromid
  err NO_PERCH:nosuchid\n
)", "assertion `left == right` failed: deliver to nonexistent should exit 1\n  left: 0\n right: 1"},
    {"deliver_to_missing_perch_writes_invalid_utf8", "native_deliver_no_target", R"(
rule deliver nosuchid fromid
  err \xff\xfeNO_PERCH:nosuch\xc3(id\n
  exit 1
)", "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: " + replacement + replacement +
        "NO_PERCH:nosuch" + replacement + "(id\n"},
    {"reply_writes_replied_without_the_colon", "native_reply", R"(
rule reply target replier
  err REPLIED target\n
)", "reply stderr should contain REPLIED or NO_MESSAGES, got: REPLIED target\n"},
    {"reply_markers_on_stdout_only", "native_reply", R"(
rule reply target replier
  out REPLIED:target\nNO_MESSAGES:replier\n
)", "reply stderr should contain REPLIED or NO_MESSAGES, got: "},
    {"backward_compat_deliver_exits_2_with_the_marker", "native_deliver_with_both_args_backward_compat", R"(
rule deliver recvbc frombc
  call
  exit 2
)", "assertion `left == right` failed: deliver with both args should exit 0\n  left: 2\n right: 0"},
    {"backward_compat_marker_on_stdout_only", "native_deliver_with_both_args_backward_compat", R"(
rule deliver recvbc frombc
  out SENT:recvbc\n
)", "deliver with both args should succeed, got: "},
    hangs("deliver_setup_hangs", "native_deliver", "setup recvr", "setup recvr failed"),
    hangs("deliver_hangs", "native_deliver", "deliver recvr senderid", "deliver failed"),
    hangs("deliver_to_missing_perch_hangs", "native_deliver_no_target", "deliver nosuchid fromid",
          "deliver_no_target failed"),
    // The reply case's first three runs are plain: the error alone.
    hangs("reply_setup_of_the_replier_hangs", "native_reply", "setup replier", ""),
    hangs("reply_setup_of_the_target_hangs", "native_reply", "setup target", ""),
    hangs("reply_first_deliver_hangs", "native_reply", "deliver replier target", ""),
    hangs("reply_hangs", "native_reply", "reply target replier", "reply failed"),
    hangs("backward_compat_setup_hangs", "native_deliver_with_both_args_backward_compat", "setup recvbc",
          "setup failed"),
    hangs("backward_compat_deliver_hangs", "native_deliver_with_both_args_backward_compat", "deliver recvbc frombc",
          "deliver with both args failed"),

    // ---- session resume ----
    {"session_resume_lists_the_worker_too", "native_session_resume_skip_worker", R"(
rule session-resume
  out testbird\ntestbird-w1\n
)", "session-resume should NOT include worker perch 'testbird-w1', got: testbird\ntestbird-w1\n"},
    {"session_resume_lists_only_the_worker", "native_session_resume_skip_worker", R"(
rule session-resume
  out testbird-w1\n
)", "session-resume should NOT include worker perch 'testbird-w1', got: testbird-w1\n"},
    {"session_resume_lists_a_longer_worker_id", "native_session_resume_skip_worker", R"(
rule session-resume
  out testbird\ntestbird-w12\n
)", "session-resume should NOT include worker perch 'testbird-w1', got: testbird\ntestbird-w12\n"},
    {"session_resume_lists_on_stderr", "native_session_resume_skip_worker", R"(
rule session-resume
  err testbird\n
)", "session-resume should include normal perch 'testbird', got: "},
    hangs("session_resume_of_planted_perches_hangs", "native_session_resume_skip_worker", "session-resume",
          "failed to run vesk session-resume"),

    // ---- poll receives a direct delivery ----
    {"poll_prints_the_message_on_stderr", "native_poll_and_deliver", R"(
rule deliver p2ptest sender
  touch $QBX_HOME/delivered
  delegate
rule poll p2ptest --setup --once
  call setup p2ptest
  wait-for $QBX_HOME/delivered
  err hello via tcp\n
)", "poll should have received the message, got stdout: "},
    {"deliver_confirms_on_stdout_only", "native_poll_and_deliver", R"(
rule deliver p2ptest sender
  out SENT:p2ptest\n
)", "deliver should confirm SENT:p2ptest, got: "},
    {"deliver_confirms_but_the_poll_never_receives", "native_poll_and_deliver", R"(
rule deliver p2ptest sender
  err SENT:p2ptest\n
)", "failed to wait for poll: `vesk poll p2ptest --setup --once` did not end within 2 s (the --timeout limit) and "
    "was terminated", Match::Whole, "--timeout 2"},
    hangs("direct_deliver_hangs", "native_poll_and_deliver", "deliver p2ptest sender", "deliver failed"),

    // ---- spool fallback ----
    {"spooled_message_capitalised", "native_spool_fallback", R"(
rule poll spooltest --once
  out Spooled message\n
)", "poll should have received the spooled message, got stdout: Spooled message\n"},
    {"spool_deliver_exits_1", "native_spool_fallback", R"(
rule deliver spooltest sender2
  call
  exit 1
)", "assertion `left == right` failed\n  left: 1\n right: 0"},
    {"spool_deliver_keeps_nothing", "native_spool_fallback", R"(
rule deliver spooltest sender2
  err SENT:spooltest\n
)", "failed to wait for poll spool: `vesk poll spooltest --once` did not end within 2 s (the --timeout limit) and "
    "was terminated", Match::Whole, "--timeout 2"},
    hangs("spool_setup_hangs", "native_spool_fallback", "setup spooltest", "setup spooltest failed"),
    hangs("spool_deliver_hangs", "native_spool_fallback", "deliver spooltest sender2", "deliver to spooltest failed"),

    // ---- deferred send ----
    {"poll_prints_the_deferred_message_while_idle", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier --deferred
  touch $QBX_HOME/deferred-sent
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/deferred-sent
  out DEFERRED_NOTICE\n
  hang
)", "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: \"DEFERRED_NOTICE\\n\""},
    // The line being read counts: a poll that prints the notice and no
    // line end has printed it.
    {"poll_prints_the_deferred_message_without_a_line_end", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier --deferred
  touch $QBX_HOME/deferred-sent
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/deferred-sent
  out DEFERRED_NOTICE
  hang
)", "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: \"DEFERRED_NOTICE\""},
    {"poll_ends_the_deferred_line_only_when_woken", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier --deferred
  touch $QBX_HOME/deferred-sent
  delegate
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/deferred-sent
  out polling\r\nDEFERRED_NOTICE\r
  wait-for $QBX_HOME/woken
  out \nREAL_MESSAGE\n
)", "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: \"polling\\nDEFERRED_NOTICE\""},
    {"deferred_send_wakes_the_poll", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier --deferred
  delegate send parent notifier
)", "poll child exited early after deferred send (status: exit status: 0); stdout captured: \"", Match::Part},
    {"poll_ends_during_the_idle_window", "deferred_send_does_not_wake_idle_poll", R"(
rule poll *
  call setup parent
  out bye\n
  exit 3
)", "poll child exited early after deferred send (status: exit status: 3); stdout captured: \"bye\\n\""},
    {"poll_stays_asleep_after_the_normal_send", "deferred_send_does_not_wake_idle_poll", R"(
rule poll *
  call setup parent
  hang
)", "normal send did not wake poll within 2 s; captured stdout: \"\""},
    {"poll_exits_1_after_waking", "deferred_send_does_not_wake_idle_poll", R"(
rule poll *
  call
  exit 1
)", "poll should exit successfully; got: exit status: 1"},
    {"poll_drains_only_the_normal_message", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/woken
  out REAL_MESSAGE\n
)", "on wake, poll should drain all messages incl. deferred; got: \"REAL_MESSAGE\\n\""},
    {"woken_poll_output_captured_line_by_line", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/woken
  out REAL_MESSAGE\r\nno line end
)", "on wake, poll should drain all messages incl. deferred; got: \"REAL_MESSAGE\\nno line end\\n\""},
    {"poll_output_not_utf8_ends_the_capture", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/woken
  out \xff\nREAL_MESSAGE\nDEFERRED_NOTICE\n
)", "poll must deliver REAL_MESSAGE on normal send; got: \"\""},
    {"deferred_send_exits_2", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier --deferred
  err deferred refused\n
  exit 2
)", "assertion `left == right` failed: vesk send --deferred should exit 0; stderr: deferred refused\n\n"
    "  left: 2\n right: 0"},
    {"normal_send_exits_1_after_sending", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  call
  exit 1
)", "assertion `left == right` failed: vesk send (normal) should exit 0; stderr: SENT:parent\n\n"
    "  left: 1\n right: 0"},
    hangs("deferred_send_hangs", "deferred_send_does_not_wake_idle_poll", "send parent notifier --deferred",
          "vesk send --deferred failed"),
    hangs("normal_send_hangs", "deferred_send_does_not_wake_idle_poll", "send parent notifier", "vesk send failed"),

    // ---- identity resolution ----
    {"deliver_without_from_lacks_the_hint", "native_deliver_without_from_arg_resolution_error", R"(
rule deliver targetid
  err Could not determine your perch.\n
  exit 1
)", "error should contain command hint, got: Could not determine your perch.\n"},
    {"deliver_without_from_succeeds", "native_deliver_without_from_arg_resolution_error", R"(
rule deliver targetid
  err SENT:targetid\n
)", "assertion `left == right` failed: deliver without from should exit 1 when resolution fails\n"
    "  left: 0\n right: 1"},
    {"send_reports_only_the_missing_target", "native_send_without_from_resolution_error", R"(
rule send sometarget
  err NO_PERCH:sometarget\n
  exit 1
)", "send without from should show resolution error, got: NO_PERCH:sometarget\n"},
    {"send_exits_2_with_the_marker", "native_send_without_from_resolution_error", R"(
rule send sometarget
  err Could not determine your perch\n
  exit 2
)", "assertion `left == right` failed: send without from should exit 1 when resolution fails\n"
    "  left: 2\n right: 1"},
    {"reply_marker_in_lower_case", "native_reply_without_my_id_resolution_error", R"(
rule reply sometarget
  err could not determine your perch\n
  exit 1
)", "reply without my_id should show resolution error, got: could not determine your perch\n"},
    {"reply_marker_on_stdout_only", "native_reply_without_my_id_resolution_error", R"(
rule reply sometarget
  out Could not determine your perch\n
  exit 1
)", "reply without my_id should show resolution error, got: "},
    {"reboot_exits_0", "native_reboot_without_id_resolution_error", R"(
rule reboot
  err REBOOTED\n
)", "assertion `left == right` failed: reboot without id should exit 1 when resolution fails\n"
    "  left: 0\n right: 1"},
    {"reboot_marker_broken_by_invalid_utf8", "native_reboot_without_id_resolution_error", R"(
rule reboot
  err Could not determin\xe9 your perch\n
  exit 1
)", "reboot without id should show resolution error, got: Could not determin" + replacement + " your perch\n"},
    {"deliver_without_from_gives_only_the_hint", "native_deliver_without_from_arg_resolution_error", R"(
rule deliver targetid
  err Use vesk send to send as yourself.\n
  exit 1
)", "deliver without from stderr should contain resolution error, got: Use vesk send to send as yourself.\n"},
    {"reply_exits_2_with_the_marker", "native_reply_without_my_id_resolution_error", R"(
rule reply sometarget
  err Could not determine your perch\n
  exit 2
)", "assertion `left == right` failed: reply without my_id should exit 1 when resolution fails\n"
    "  left: 2\n right: 1"},
    hangs("deliver_without_from_setup_hangs", "native_deliver_without_from_arg_resolution_error", "setup targetid",
          "setup failed"),
    hangs("deliver_without_from_hangs", "native_deliver_without_from_arg_resolution_error", "deliver targetid",
          "deliver without from failed"),
    hangs("send_without_from_hangs", "native_send_without_from_resolution_error", "send sometarget",
          "send without from failed"),
    hangs("reply_without_id_hangs", "native_reply_without_my_id_resolution_error", "reply sometarget",
          "reply without my_id failed"),
    hangs("reboot_hangs", "native_reboot_without_id_resolution_error", "reboot", "reboot without id failed"),

    // ---- live group ----
    {"commune_with_id_prints_usage", "native_live_commune_with_explicit_id", R"(
rule live commune communer
  err Usage: vesk live commune <to> [<from>]\n
  exit 2
)", "commune with explicit id should not produce usage error, got: Usage: vesk live commune <to> [<from>]\n"},
    {"commune_without_id_prints_both_usage_texts", "native_live_commune_without_self_id_resolution_error", R"(
rule live commune hello
  err Usage: vesk live commune\nusage: see vesk help\n
  exit 2
)", "commune without self_id should not produce the argument parser's usage error, got: "
    "Usage: vesk live commune\nusage: see vesk help\n"},
    {"commune_without_id_prints_lower_case_usage", "native_live_commune_without_self_id_resolution_error", R"(
rule live commune hello
  err usage: vesk live commune <to>\n
)", "commune without self_id should not produce the argument parser's usage error, got: "
    "usage: vesk live commune <to>\n"},
    {"commune_without_id_usage_inside_a_word", "native_live_commune_without_self_id_resolution_error", R"(
rule live commune hello
  err Misusage: hello\n
)", "commune without self_id should not produce the argument parser's usage error, got: Misusage: hello\n"},
    {"psyche_download_exits_2", "native_live_psyche_download_without_self_id_resolution_error", R"(
rule live psyche-download
  err Could not determine your perch\n
  exit 2
)", "assertion `left == right` failed: psyche-download without self_id should exit 1 when resolution fails\n"
    "  left: 2\n right: 1"},
    {"psyche_download_adds_usage", "native_live_psyche_download_without_self_id_resolution_error", R"(
rule live psyche-download
  err Could not determine your perch\nUsage: vesk live psyche-download [<id>]\n
  exit 1
)", "psyche-download without self_id should not show the argument parser's usage error, got: "
    "Could not determine your perch\nUsage: vesk live psyche-download [<id>]\n"},
    {"signoff_takes_true_as_a_perch_id", "native_live_signoff_with_true_as_first_arg", R"(
rule live signoff true
  call setup true
  err SIGNED_OFF:true\n
)", "assertion `left == right` failed: signoff true should exit 1 when resolution fails\n  left: 0\n right: 1"},
    {"signoff_without_the_marker", "native_live_signoff_with_true_as_first_arg", R"(
rule live signoff true
  err Error: no perch\n
  exit 1
)", "signoff true should attempt resolution and show error, got: Error: no perch\n"},
    {"signoff_prints_usage", "native_live_signoff_with_true_as_first_arg", R"(
rule live signoff true
  err Could not determine your perch\nUsage: vesk live signoff [true|false] [<id>]\n
  exit 1
)", "signoff true should not show the argument parser's usage error, got: "
    "Could not determine your perch\nUsage: vesk live signoff [true|false] [<id>]\n"},
    {"psyche_download_without_the_marker", "native_live_psyche_download_without_self_id_resolution_error", R"(
rule live psyche-download
  err Error: no perch\n
  exit 1
)", "psyche-download without self_id should show resolution error, got: Error: no perch\n"},
    hangs("commune_with_id_setup_hangs", "native_live_commune_with_explicit_id", "setup communer", "setup failed"),
    hangs("commune_with_id_hangs", "native_live_commune_with_explicit_id", "live commune communer",
          "commune with explicit id failed"),
    hangs("commune_without_id_hangs", "native_live_commune_without_self_id_resolution_error", "live commune hello",
          "commune without self_id failed"),
    hangs("psyche_download_hangs", "native_live_psyche_download_without_self_id_resolution_error",
          "live psyche-download", "psyche-download without self_id failed"),
    hangs("signoff_hangs", "native_live_signoff_with_true_as_first_arg", "live signoff true", "signoff true failed"),
};

// Splits at any run of whitespace, with no quoting: "" gives no arguments and "--timeout 1" gives
// {"--timeout", "1"}.
std::vector<std::string> split_options(const char* options) {
    std::istringstream words(options);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The row's label names the instance in test output and in filters.
std::string row_name(const testing::TestParamInfo<Fault>& info) { return info.param.label; }

// Takes its rows from faults; there is no fixture state, and each test makes its own Scratch.
class InjectedFault : public testing::TestWithParam<Fault> {};

TEST_P(InjectedFault, FailsItsCaseWithTheMessage) {
    const Fault& fault = GetParam();
    Scratch scratch;
    // Runs the one case the row names against the fake, which reads the script written here, with
    // the row's options after the case name.
    auto result = run_case_on_fake(fault.case_name, scratch.write("script", fault.script), split_options(fault.options));
    // A timed-out run leaves no complete report to check, so the test stops here rather than
    // compare text that is not there.
    ASSERT_FALSE(result.timed_out) << result.out;
    // 101 is the exit every row expects for a failed case; the allowed and control tests expect 0
    // for a pass.
    EXPECT_EQ(result.status.code, 101) << result.out << result.err;
    // Exactly one case must have run, and it must have failed; a fault that broke a different
    // case, or none, does not count.
    EXPECT_NE(result.out.find("test result: FAILED. 0 passed; 1 failed;"), std::string::npos) << result.out;
    // failure_section takes the part of the report that holds the failed cases' headings and
    // messages.
    std::string failures = failure_section(result.out);
    // Each failed case's message is headed by its name between dashes.
    std::string heading = "---- " + std::string(fault.case_name) + " ----\n";
    const std::string& message = fault.message;
    if (fault.match == Match::Whole) {
        // Whole: the message must follow the heading directly and end right before the line
        // starting "  at ", so the row pins the full text; for list_exits_1_with_the_right_text
        // that is the heading, the three assertion lines, then the location line.
        EXPECT_NE(failures.find(heading + message + "\n  at "), std::string::npos)
            << "expected the whole message:\n" << message << "\nreport:\n" << result.out;
    } else {
        // Part: the heading and the message are sought separately anywhere in the section, which
        // lets a row give only the opening of a long report, such as the flooded stderr or the
        // stdout capture left open-ended.
        EXPECT_NE(failures.find(heading), std::string::npos) << result.out;
        EXPECT_NE(failures.find(message), std::string::npos)
            << "expected in the failure section:\n" << message << "\nreport:\n" << result.out;
    }
}

// One instance per row, named by its label.
INSTANTIATE_TEST_SUITE_P(Table, InjectedFault, testing::ValuesIn(faults), row_name);

// Guards the table itself: every case the suite has must be failed by at least one row.
TEST(InjectedFaultTable, HasARowForEveryCase) {
    std::set<std::string> covered;
    // A set, so several rows for one case count once.
    for (const Fault& fault : faults) covered.insert(fault.case_name);
    // count() on a set is 0 or 1, so this flags each case that no row names.
    for (const auto& name : case_names()) EXPECT_EQ(covered.count(name), 1u) << "no fault row fails " << name;
    // With every case present, a larger set can only mean a row whose case_name is not one of the
    // suite's cases, such as a misspelt one.
    EXPECT_EQ(covered.size(), case_names().size()) << "a row names a case the suite does not have";
}

// ---- deviations the contract allows: the case must still pass ----

struct Allowed {
    // The instance name, under the same naming rules as a fault's label.
    const char* label;
    // The case that must still pass with the deviation in place.
    const char* case_name;
    // A plain literal is enough, since no row builds its script.
    const char* script;
    // Extra suite arguments split at blanks; only the row whose cleanup stop hangs uses one,
    // --timeout 1, so that stop is cut off quickly.
    const char* options = "";
};

// Each row bends the contract in a way its case tolerates: markers amid other text, exit codes the
// case does not check, outputs held open by linger or flooded, invalid UTF-8 around a marker. Rows
// that script the poll meet the send at the same delivered or woken files as the fault rows, so
// the two still interleave as the case expects.
const Allowed allowed[] = {
    {"setup_makes_ready_a_directory", "native_setup", R"(
rule setup testid
  mkdir $QBX_HOME/veskery/testid/ready
  err READY:testid\n
)"},
    {"stop_of_missing_perch_exits_1", "native_stop_nonexistent", R"(
rule stop nosuchid
  err STOPPED:nosuchid\n
  exit 1
)"},
    {"stop_all_marker_amid_other_text", "native_stop_all", R"(
rule stop --all
  err stopping: STOPPED:all (none were running)\n
)"},
    {"cleanup_session_writes_anything", "native_cleanup_session_empty", R"(
rule cleanup-session
  out Usage: whatever\n
  err \xff usage: Usage:\n
)"},
    {"session_resume_leaves_its_outputs_open", "native_session_resume_empty", R"(
rule session-resume
  linger 3000
)"},
    {"session_resume_floods_both_streams", "native_session_resume_empty", R"(
rule session-resume
  flood out 1000000
  flood err 1000000
)"},
    {"deliver_marker_amid_other_text", "native_deliver", R"(
rule deliver recvr senderid
  call
  err (delivered: SENT:recvr, 1 message)\n
)"},
    {"deliver_closes_its_input_unread", "native_deliver", R"(
rule deliver recvr senderid
  close-stdin
  err SENT:recvr\n
)"},
    {"deliver_cleanup_stop_fails", "native_deliver", R"(
rule stop recvr
  err Usage: vesk stop <id>\n
  exit 2
)"},
    {"deliver_cleanup_stop_hangs_past_the_limit", "native_deliver", R"(
rule stop recvr
  hang
)", "--timeout 1"},
    {"reply_with_no_messages_and_exit_4", "native_reply", R"(
rule reply target replier
  err NO_MESSAGES:replier\n
  exit 4
)"},
    {"reply_after_a_deliver_that_exits_1", "native_reply", R"(
rule deliver replier target
  exit 1
)"},
    {"session_resume_listing_right_exit_1", "native_session_resume_skip_worker", R"(
rule session-resume
  out testbird\n
  exit 1
)"},
    {"poll_exits_1_after_printing_the_message", "native_poll_and_deliver", R"(
rule poll *
  call
  exit 1
)"},
    {"direct_deliver_exits_3_with_the_marker", "native_poll_and_deliver", R"(
rule deliver p2ptest sender
  call
  exit 3
)"},
    {"poll_prints_the_message_without_a_line_end", "native_poll_and_deliver", R"(
rule deliver p2ptest sender
  touch $QBX_HOME/delivered
  delegate
rule poll p2ptest --setup --once
  call setup p2ptest
  wait-for $QBX_HOME/delivered
  out hello via tcp
)"},
    {"poll_floods_stderr_before_it_polls", "native_poll_and_deliver", R"(
rule poll p2ptest --setup --once
  call setup p2ptest
  flood err 300000
  delegate
)"},
    // The deferred case never looks at the poll's standard error, but a poll
    // that writes more there than a pipe holds must not stall on it.
    {"deferred_poll_floods_stderr_before_it_polls", "deferred_send_does_not_wake_idle_poll", R"(
rule poll parent --setup --once
  call setup parent
  flood err 1048576
  delegate
)"},
    {"spool_poll_prints_only_the_reply_to_marker", "native_spool_fallback", R"(
rule poll spooltest --once
  out __REPLY_TO__:sender2\n
)"},
    {"spool_setup_exits_1", "native_spool_fallback", R"(
rule setup spooltest
  call
  exit 1
)"},
    {"spool_poll_exits_2_after_printing", "native_spool_fallback", R"(
rule poll *
  call
  exit 2
)"},
    {"spool_poll_leaves_its_outputs_open", "native_spool_fallback", R"(
rule poll spooltest --once
  linger 5000
  delegate
)"},
    {"woken_poll_leaves_its_output_open", "deferred_send_does_not_wake_idle_poll", R"(
rule poll *
  linger 4000
  delegate
)"},
    {"poll_writes_the_deferred_notice_on_stderr", "deferred_send_does_not_wake_idle_poll", R"(
rule poll *
  err DEFERRED_NOTICE\n
  delegate
)"},
    {"woken_poll_prints_crlf_lines_in_reverse_order", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/woken
  out REAL_MESSAGE\r\nDEFERRED_NOTICE
)"},
    // Its output held open by what it left, the woken poll's last line
    // never ends: the capture is taken with that line as it is.
    {"woken_poll_leaves_its_last_line_unfinished_and_its_output_open", "deferred_send_does_not_wake_idle_poll", R"(
rule send parent notifier
  touch $QBX_HOME/woken
  delegate
rule poll *
  call setup parent
  wait-for $QBX_HOME/woken
  linger 3000
  out REAL_MESSAGE\nDEFERRED_NOTICE
)"},
    {"resolution_marker_amid_invalid_utf8", "native_reboot_without_id_resolution_error", R"(
rule reboot
  err \xff\xfeCould not determine your perch\xc3\n
  exit 1
)"},
    {"deliver_without_from_setup_exits_1", "native_deliver_without_from_arg_resolution_error", R"(
rule setup targetid
  exit 1
)"},
    {"commune_with_id_lower_case_usage_and_exit_9", "native_live_commune_with_explicit_id", R"(
rule live commune communer
  err usage: fine in lower case\n
  exit 9
)"},
    {"commune_without_id_usage_on_stdout", "native_live_commune_without_self_id_resolution_error", R"(
rule live commune hello
  out Usage: vesk live commune <to>\n
  exit 2
)"},
};

// Names each instance by its label.
std::string allowed_name(const testing::TestParamInfo<Allowed>& info) { return info.param.label; }

// Takes its rows from allowed; each test makes its own Scratch.
class AllowedDeviation : public testing::TestWithParam<Allowed> {};

TEST_P(AllowedDeviation, LeavesItsCasePassing) {
    const Allowed& row = GetParam();
    Scratch scratch;
    // The same run as for a fault row; only the expectations differ.
    auto result = run_case_on_fake(row.case_name, scratch.write("script", row.script), split_options(row.options));
    ASSERT_FALSE(result.timed_out) << result.out;
    EXPECT_EQ(result.status.code, 0) << result.out << result.err;
    // The case's own result line must read ok, not just the summary.
    EXPECT_NE(result.out.find("test " + std::string(row.case_name) + " ... ok\n"), std::string::npos) << result.out;
    // Exactly one case ran and passed, so a pass cannot come from the case being filtered away.
    EXPECT_NE(result.out.find("test result: ok. 1 passed; 0 failed;"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Table, AllowedDeviation, testing::ValuesIn(allowed), allowed_name);

// ---- the positive control ----

class EmptyScript : public testing::TestWithParam<std::string> {};

// The script is only a comment, so no rule matches any call and every call reaches the bundled
// vesk.
TEST_P(EmptyScript, EveryCallDelegatedAndTheCasePasses) {
    Scratch scratch;
    // Called without extra suite options, unlike the rows that shorten the time limit.
    auto result = run_case_on_fake(GetParam(), scratch.write("script", "# nothing scripted\n"));
    ASSERT_FALSE(result.timed_out) << result.out;
    EXPECT_EQ(result.status.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("test " + GetParam() + " ... ok\n"), std::string::npos) << result.out;
    // The whole summary is matched: one pass and 21 filtered out means the run's binary holds 22
    // tests in all, so adding or removing a case changes this expected text.
    EXPECT_NE(result.out.find("test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 21 filtered out"),
              std::string::npos)
        << result.out;
}

// One instance per name in case_names(), named by the case itself, so case names must also be
// valid gtest parameter names.
INSTANTIATE_TEST_SUITE_P(EachCase, EmptyScript, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

}  // namespace
