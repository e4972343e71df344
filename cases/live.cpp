// The live command group, run with no session id: the argument parser must
// accept each command line, and psyche-download and signoff must fail with
// the resolution message.
#include "cases.h"

using namespace fixture;

namespace {

// A live command without VESK_SESSION_ID; empty input means none.
Captured live_run(Home& home, std::initializer_list<std::string_view> args, std::string_view input,
                  std::string_view run_failure, std::source_location where = std::source_location::current()) {
    // Unlike resolution_run, this helper checks neither the exit code nor any marker, so each case
    // chooses its own checks.
    auto command = vesk_command(home).args(args);
    command.remove_env("VESK_SESSION_ID");
    // An empty input means no stdin_bytes call, as psyche-download and signoff use.
    if (!input.empty()) command.stdin_bytes(std::string(input));
    return named_run(std::move(command), run_failure, where);
}

}  // namespace

// Communer is set up first, so the commune names a perch that exists; the case requires only that
// the parser accepted the line.
HARNESS_CASE(native_live_commune_with_explicit_id) {
    auto home = setup_home();
    named_run(vesk_command(home).args({"setup", "communer"}), "setup failed");
    auto out = live_run(home, {"live", "commune", "communer"}, "my commune message", "commune with explicit id failed");
    check_not_contains(out.stderr_text(), "Usage:",
                       "commune with explicit id should not produce usage error, got: {stderr}");
    cleanup_run(vesk_command(home).args({"stop", "communer"}));
}

// Here "hello" is the only positional argument after commune; the parser must still accept it,
// whatever happens next.
HARNESS_CASE(native_live_commune_without_self_id_resolution_error) {
    auto home = setup_home();
    auto out = live_run(home, {"live", "commune", "hello"}, "world", "commune without self_id failed");
    auto err = out.stderr_text();
    constexpr std::string_view message =
        "commune without self_id should not produce the argument parser's usage error, got: {stderr}";
    // The same message serves both checks, since a usage error could be printed with either
    // capital or small u.
    check_not_contains(err, "Usage:", message);
    check_not_contains(err, "usage:", message);
}

HARNESS_CASE(native_live_psyche_download_without_self_id_resolution_error) {
    auto home = setup_home();
    // Psyche-download gets no arguments and no input, so it must try to resolve the caller, fail
    // with exit 1 and print the resolution message instead of usage.
    auto out = live_run(home, {"live", "psyche-download"}, "", "psyche-download without self_id failed");
    check_exit(out.code, 1, "psyche-download without self_id should exit 1 when resolution fails");
    auto err = out.stderr_text();
    check_contains(err, "Could not determine your perch",
                   "psyche-download without self_id should show resolution error, got: {stderr}");
    check_not_contains(err, "Usage:",
                       "psyche-download without self_id should not show the argument parser's usage error, got: {stderr}");
}

HARNESS_CASE(native_live_signoff_with_true_as_first_arg) {
    auto home = setup_home();
    // "true" as signoff's first argument must be taken by the parser, so that the run reaches
    // resolution and fails there with exit 1.
    auto out = live_run(home, {"live", "signoff", "true"}, "", "signoff true failed");
    check_exit(out.code, 1, "signoff true should exit 1 when resolution fails");
    auto err = out.stderr_text();
    check_contains(err, "Could not determine your perch", "signoff true should attempt resolution and show error, got: {stderr}");
    check_not_contains(err, "Usage:", "signoff true should not show the argument parser's usage error, got: {stderr}");
}
